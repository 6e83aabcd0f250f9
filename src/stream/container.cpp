/*
 * Converts raw header fields into usable values and splits a frame record in file order: optional
 * palette chunk, optional audio chunks, then video data taking the rest. The split depends on
 * record, recordEnd, typeTable and currentFrame being set beforehand.
 */
#include "stream/container.h"

#include <cstring>

namespace movra::stream {

uint32_t RecordCount(const MovraHeader& header) {
    return header.frameCount + ((header.flags & MVR_FLAG_RING_FRAME) != 0 ? 1u : 0u);
}

uint32_t PeriodFromField(int32_t field) {
    // Negative fields already count hundredths of a millisecond, others whole milliseconds: -3336
    // gives 3336 and 40 gives 4000. Negating in 64 bits keeps the lowest int32_t value defined.
    if (field < 0) return static_cast<uint32_t>(-static_cast<int64_t>(field));
    return static_cast<uint32_t>(field) * 100u;
}

uint32_t TrackBytesPerSecond(uint32_t format) {
    const uint32_t rate = format & MVR_AUDIO_RATE_MASK;
    if ((format & MVR_AUDIO_PRESENT) == 0 || rate == 0) return 0;
    return rate * ((format & MVR_AUDIO_16BIT) != 0 ? 2u : 1u) * ((format & MVR_AUDIO_STEREO) != 0 ? 2u : 1u);
}

void LocateRecordParts(Movra* movra) {
    uint8_t* p = movra->record;
    uint8_t* const end = movra->recordEnd;
    const uint8_t type = movra->typeTable[movra->currentFrame];
    movra->paletteChunk = p;
    if ((type & MVR_FRAME_PALETTE) != 0 && p < end) {
        // The first byte counts 4-byte units including itself, so 3 skips 12 bytes.
        const size_t length = 4u * static_cast<size_t>(p[0]);
        p += length < static_cast<size_t>(end - p) ? length : static_cast<size_t>(end - p);
    }
    for (int n = 0; n < MOVRA_MAX_TRACKS; ++n) {
        movra->audioChunk[n] = nullptr;
        if ((type & (MVR_FRAME_AUDIO0 << n)) == 0) continue;
        const size_t left = static_cast<size_t>(end - p);
        if (left < 4) {
            // Not even the length field fits: the chunk is taken as absent
            // and whatever is left belongs to the video data.
            continue;
        }
        movra->audioChunk[n] = p;
        uint32_t length;
        std::memcpy(&length, p, 4);
        p += length < left ? length : left;
    }
    movra->videoData = p;
}

}  // namespace movra::stream
