// A Movra structure set up by hand around the audio code: tracks opened
// with OpenTrack, records made of chunks given by the test. No file.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "movra/movra.h"

namespace sound_test {

class HandMovra {
public:
    explicit HandMovra(uint32_t period = 7100);
    ~HandMovra();
    HandMovra(const HandMovra&) = delete;
    HandMovra& operator=(const HandMovra&) = delete;

    // Allocates track n's record and opens it; false (slot left null) when
    // OpenTrack refuses.
    bool AddTrack(int n, uint32_t format, uint32_t lead);
    // Makes the current record: the chunks of the given tracks (in track
    // order), then a few bytes of video data.
    void SetRecord(const std::vector<std::pair<int, std::vector<uint8_t>>>& chunks);
    // One frame's audio.
    void Decode();

    Movra* movra = nullptr;
    MovraTrack* Track(int n) const { return movra->tracks[n]; }

private:
    std::vector<uint8_t> record_;
};

// Ring bytes [from, from + count) of a track, unwrapped.
std::vector<uint8_t> RingBytes(const MovraTrack* t, const uint8_t* from, uint32_t count);

}  // namespace sound_test
