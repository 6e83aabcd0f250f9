/*
 * Decodes one sound track of a movie into a flat byte vector. ExtractTrackPcm opens the file and
 * steps through its records in order; at each one ViewAudioChunk finds and bounds the track's
 * chunk, and DecodeAudioChunk appends its sound to the output. The view has to come first, because
 * its size is tested against the track limit before the output grows. The current record lives in
 * the Movra object, so a chunk must be decoded before the next MovraAdvance.
 */
#include "common/track_audio.h"

#include <algorithm>
#include <cstring>

#include "common/frame_player.h"
#include "decode/audio.h"
#include "decode/trees.h"

namespace movra::tools {
// The byte rate is that of the decoded sound, so compression does not enter it: 22050 Hz, 16-bit
// stereo gives 22050 * 2 * 2 = 88200.
TrackFormat DescribeTrackFormat(uint32_t formatWord) {
    TrackFormat f;
    f.present = (formatWord & MVR_AUDIO_PRESENT) != 0;
    f.compressed = (formatWord & MVR_AUDIO_COMPRESSED) != 0;
    f.sixteenBit = (formatWord & MVR_AUDIO_16BIT) != 0;
    f.stereo = (formatWord & MVR_AUDIO_STEREO) != 0;
    f.sampleRate = formatWord & MVR_AUDIO_RATE_MASK;
    if (f.present && f.sampleRate != 0)
        f.bytesPerSecond = f.sampleRate * (f.sixteenBit ? 2u : 1u) * (f.stereo ? 2u : 1u);
    return f;
}

bool ViewAudioChunk(const Movra* movra, int track, ChunkView& view) {
    view = ChunkView{};
    const uint8_t* chunk = movra->audioChunk[track];
    if (chunk == nullptr) return false;
    const uint8_t* recordEnd = movra->recordEnd;
    const bool compressed = (movra->header.audioFormat[track] & MVR_AUDIO_COMPRESSED) != 0;
    const uint32_t fields = compressed ? 8u : 4u;
    // The pointer order is tested first, since a negative difference cast to size_t would pass as
    // a huge size.
    if (recordEnd < chunk || static_cast<size_t>(recordEnd - chunk) < fields) return false;
    const uint32_t length = decode::LoadWord(chunk);
    if (length < fields) return false;
    // A length running past the record is cut to it: a raw chunk that claims 100 bytes with 60
    // left yields 56 bytes of sound. A compressed chunk's decoded size is read as stored and is
    // not reduced by this cut.
    view.end = chunk + std::min<size_t>(length, static_cast<size_t>(recordEnd - chunk));
    view.data = chunk + fields;
    if (compressed)
        view.decodedSize = decode::LoadWord(chunk + 4);
    else
        view.decodedSize = static_cast<uint32_t>(view.end - view.data);
    return true;
}

void DecodeAudioChunk(const Movra* movra, int track, const ChunkView& view, uint8_t* work,
                      std::vector<uint8_t>& out) {
    const size_t start = out.size();
    out.resize(start + view.decodedSize, 0);
    if (view.decodedSize == 0) return;
    // Taken after the resize, which may move the vector's storage.
    uint8_t* ring = out.data() + start;
    const uint32_t format = movra->header.audioFormat[track];
    if ((format & MVR_AUDIO_COMPRESSED) == 0) {
        std::memcpy(ring, view.data, view.decodedSize);
        return;
    }
    const uint32_t written =
        decode::DecompressAudio(view.data, view.end, view.decodedSize, work, ring, ring + view.decodedSize, ring);
    // What the chunk does not decode to is played as silence, as in the
    // decoder's own rings.
    if (written < view.decodedSize)
        std::memset(ring + written, (format & MVR_AUDIO_16BIT) != 0 ? 0 : 0x80, view.decodedSize - written);
}

bool ExtractTrackPcm(const std::string& path, int track, std::vector<uint8_t>& pcm, std::string& error) {
    pcm.clear();
    OpenSettings settings;
    Movra* movra = OpenForDecoding(path, settings, error);
    if (movra == nullptr) return false;
    bool ok = true;
    if (track < 0 || track >= MOVRA_MAX_TRACKS) {
        // Every failure after opening only clears ok, so that control still reaches MovraClose.
        // The range test comes before audioFormat is indexed.
        error = "there is no track " + std::to_string(track) + " (tracks are 0 to 6)";
        ok = false;
    } else if (!DescribeTrackFormat(movra->header.audioFormat[track]).present) {
        error = "track " + std::to_string(track) + " is not present";
        ok = false;
    }
    alignas(16) static uint8_t work[8192];
    const uint32_t frames = movra->header.frameCount;
    for (uint32_t i = 0; ok && i < frames; ++i) {
        if (movra->readFailed) {
            error = "read failed at record " + std::to_string(movra->currentFrame) +
                    " (the file is shorter than its tables say)";
            ok = false;
            break;
        }
        ChunkView view;
        if (ViewAudioChunk(movra, track, view)) {
            // Tested before decoding because DecodeAudioChunk allocates the whole decoded size at
            // once. The sum is 64-bit so that it cannot wrap where size_t is narrower.
            if (pcm.size() + uint64_t{view.decodedSize} > kMaxTrackBytes) {
                error = "track " + std::to_string(track) + " decodes to more than " +
                        std::to_string(kMaxTrackBytes) + " bytes";
                ok = false;
                break;
            }
            DecodeAudioChunk(movra, track, view, work, pcm);
        }
        // There is no advance after the last frame, which keeps a ring record out of the result.
        if (i + 1 < frames) MovraAdvance(movra);
    }
    // The loop tests the flag before it uses a record; this test covers a file with a frame count
    // of 0, where the loop body never runs.
    if (ok && movra->readFailed) {
        error = "read failed at record " + std::to_string(movra->currentFrame) +
                " (the file is shorter than its tables say)";
        ok = false;
    }
    MovraClose(movra);
    return ok;
}

}  // namespace movra::tools
