/*
 * Builds a zeroed Movra in memory without opening a file, attaches tracks to it and feeds them
 * hand-made audio chunks. SetRecord points movra into record_, which owns the bytes, so those
 * pointers hold only until the next SetRecord; Decode then works from them.
 */
#include "hand_movra.h"

#include <cstring>

#include "decode/audio.h"
#include "stream/reader.h"
#include "stream/tracks.h"

namespace sound_test {

HandMovra::HandMovra(uint32_t period) {
    movra = static_cast<Movra*>(AlignedAlloc(sizeof(Movra)));
    std::memset(movra, 0, sizeof(Movra));
    std::memcpy(movra->header.magic, "MVR2", 4);
    // Allocated outside AccountedAlloc, so its size is entered by hand.
    movra->memInUse = sizeof(Movra);
    movra->memPeak = sizeof(Movra);
    movra->period = period;
    // Zero is a valid track index and descriptor, so -1 stands for none.
    movra->masterTrack = -1;
    movra->file = -1;
}

HandMovra::~HandMovra() {
    movra::stream::CloseTracks(movra);
    AlignedFree(movra);
}

bool HandMovra::AddTrack(int n, uint32_t format, uint32_t lead) {
    movra->header.audioFormat[n] = format;
    movra->header.leadSize[n] = lead;
    movra->tracks[n] = static_cast<MovraTrack*>(movra::stream::AccountedAlloc(movra, sizeof(MovraTrack)));
    if (movra::stream::OpenTrack(movra, n)) {
        movra->options |= MOVRA_OPT_TRACK(n);
        return true;
    }
    movra::stream::AccountedFree(movra, movra->tracks[n], sizeof(MovraTrack));
    // Cleared so that CloseTracks in the destructor does not meet the freed block.
    movra->tracks[n] = nullptr;
    return false;
}

void HandMovra::SetRecord(const std::vector<std::pair<int, std::vector<uint8_t>>>& chunks) {
    record_.clear();
    // Offsets, not pointers, because a later insert may reallocate record_. A track listed twice
    // keeps its last chunk.
    std::vector<size_t> offsets(MOVRA_MAX_TRACKS, SIZE_MAX);
    for (const auto& [track, bytes] : chunks) {
        offsets[static_cast<size_t>(track)] = record_.size();
        record_.insert(record_.end(), bytes.begin(), bytes.end());
    }
    const size_t video = record_.size();
    // With 100 chunk bytes, record_ holds 132 and recordEnd is at 116, leaving 16 zero bytes
    // beyond it.
    record_.resize(video + 32, 0);
    movra->record = record_.data();
    movra->recordEnd = record_.data() + video + 16;
    for (int n = 0; n < MOVRA_MAX_TRACKS; ++n)
        movra->audioChunk[n] = offsets[static_cast<size_t>(n)] == SIZE_MAX
                                   ? nullptr
                                   : record_.data() + offsets[static_cast<size_t>(n)];
    movra->videoData = record_.data() + video;
}

void HandMovra::Decode() { movra::stream::DecodeFrameAudio(movra); }

std::vector<uint8_t> RingBytes(const MovraTrack* t, const uint8_t* from, uint32_t count) {
    std::vector<uint8_t> out;
    const uint8_t* p = from;
    for (uint32_t i = 0; i < count; ++i) {
        out.push_back(*p);
        // Wraps before the next read, so ringEnd is never dereferenced if from lies inside the
        // ring.
        if (++p == t->ringEnd) p = t->ringStart;
    }
    return out;
}

}  // namespace sound_test
