// Audio chunks: finding a track's chunk in a record and writing its sound
// into the track's ring. Opening tracks and the per-frame bookkeeping sit
// in the stream layer.
#pragma once

#include <cstdint>

#include "movra/movra.h"

namespace movra::decode {

// Size of the library-wide work buffer that holds a chunk's byte trees.
constexpr uint32_t kAudioWorkSize = 8192;

// Sample rates a track may have: no sound device plays others, and a
// hostile rate would size a huge ring.
constexpr uint32_t kMinSampleRate = 1000;
constexpr uint32_t kMaxSampleRate = 192000;
bool SampleRatePlayable(uint32_t rate);

// A track's chunk in the current record, bounded by the record's end.
struct AudioChunk {
    const uint8_t* data = nullptr;  // after the length field (and the size field when compressed)
    const uint8_t* end = nullptr;
    uint32_t n = 0;                 // bytes of sound it carries
    bool compressed = false;
};
AudioChunk FindAudioChunk(const Movra* movra, int track);

// Bytes of one sample frame of the track (1 to 4).
uint32_t FrameSize(const MovraTrack* t);
// The ring position count bytes after position (count at most ringSize).
uint8_t* RingAdvance(const MovraTrack* t, uint8_t* position, uint32_t count);
// Writes count bytes of the track's silence from position on, wrapping;
// returns the position after them.
uint8_t* WriteSilence(const MovraTrack* t, uint8_t* position, uint32_t count);
// Writes n bytes of the chunk's sound from writePos on (decoded with work
// when compressed; what does not decode becomes silence). Moves no counter.
void WriteChunk(const MovraTrack* t, const AudioChunk& c, uint32_t n, uint8_t* work);
// Decodes one compressed chunk's bit stream [source, sourceEnd) into the
// ring from writePos on, wrapping at ringEnd. work: kAudioWorkSize bytes,
// 4-byte aligned. Writes whole sample frames only, at most n bytes and at
// most one ring's worth, and returns the bytes written: 0 when the present
// bit is 0 or the chunk's trees are malformed; fewer than n when n is not
// a whole number of frames or the stream ends early. Moves no counter.
uint32_t DecompressAudio(const uint8_t* source, const uint8_t* sourceEnd, uint32_t n, uint8_t* work,
                         uint8_t* ringStart, uint8_t* ringEnd, uint8_t* writePos);

}  // namespace movra::decode
