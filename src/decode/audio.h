// Audio tracks: ring buffers, decoding each frame's chunks into them.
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

// Sets up and opens track n (record allocated in tracks[n]); true when it
// will be played.
bool OpenTrack(Movra* movra, int n);
// Closes every played track of the file (MovraClose), freeing rings and
// records, and frees the work buffer once no track of the library is open.
// Call it for every file closed, with or without tracks.
void CloseTracks(Movra* movra);
// Moves the current record's audio into the rings (MovraFrameDecode).
void DecodeFrameAudio(Movra* movra);
// Decodes one compressed chunk's bit stream [source, sourceEnd) into the
// ring from writePos on, wrapping at ringEnd. work: kAudioWorkSize bytes,
// 4-byte aligned. Writes whole sample frames only, at most n bytes and at
// most one ring's worth, and returns the bytes written: 0 when the present
// bit is 0 or the chunk's trees are malformed; fewer than n when n is not
// a whole number of frames or the stream ends early. Moves no counter.
uint32_t DecompressAudio(const uint8_t* source, const uint8_t* sourceEnd, uint32_t n, uint8_t* work,
                         uint8_t* ringStart, uint8_t* ringEnd, uint8_t* writePos);

// Bytes of sound the current record gives played track n, whole sample
// frames, as DecodeFrameAudio counts them with room in the ring (0 when the
// master track has none in it).
uint32_t RecordSoundBytes(const Movra* movra, int track);
// Those n bytes as DecodeFrameAudio writes them (silence where the chunk
// does not decode), into out.
void RecordSound(const Movra* movra, int track, uint8_t* out, uint32_t n);

// The library-wide work buffer (null while no file has opened a track).
uint8_t* AudioWorkBuffer();

}  // namespace movra::decode
