// A file's audio tracks: opening them on the sound driver, closing them,
// and moving each frame's sound into their rings.
#pragma once

#include <cstdint>

#include "movra/movra.h"

namespace movra::stream {

// Sets up and opens track n (record allocated in tracks[n]); true when it
// will be played.
bool OpenTrack(Movra* movra, int n);
// Closes every played track of the file (MovraClose), freeing rings and
// records, and frees the work buffer once no track of the library is open.
// Call it for every file closed, with or without tracks.
void CloseTracks(Movra* movra);
// Moves the current record's audio into the rings (MovraFrameDecode).
void DecodeFrameAudio(Movra* movra);

// The library-wide work buffer of the audio decoder (null while no file
// has opened a track).
uint8_t* AudioWorkBuffer();

}  // namespace movra::stream
