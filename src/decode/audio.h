// Audio tracks: ring buffers, decoding each frame's chunks into them.
#pragma once

#include <cstdint>

#include "movra/movra.h"

namespace movra::decode {

// Sets up and opens track n (record allocated in tracks[n]); true when it
// will be played.
bool OpenTrack(Movra* movra, int n);
// Closes every played track of the file (MovraClose), freeing rings,
// records and, with the last open track of the library, the work buffer.
void CloseTracks(Movra* movra);
// Moves the current record's audio into the rings (MovraFrameDecode).
void DecodeFrameAudio(Movra* movra);
// Decodes one compressed chunk's bit stream [source, sourceEnd) into n ring
// bytes from writePos on, wrapping at ringEnd. Moves no counter.
void DecompressAudio(const uint8_t* source, const uint8_t* sourceEnd, uint32_t n, uint8_t* work,
                     uint8_t* ringStart, uint8_t* ringEnd, uint8_t* writePos);

}  // namespace movra::decode
