// The wave-out sound driver, the default one: every open track plays
// through a wave-out device of the platform in two alternating blocks of a
// quarter second, moved only when SoundService is called (no thread).
#pragma once

#include <cstdint>

#include "movra/movra.h"

namespace movra::sound {

// Fills the driver table with the wave-out operations when it is empty;
// true when it did. A program without a platform backend (the decoding
// tools) has no wave-out device at all: then nothing is installed, tracks
// fail to open and files play on the timer clock.
bool InstallWaveOutDriver();

// Moves the track's played-byte count on by bytes, as if they had played
// before (counts that run for days, tested in seconds).
void WaveOutShiftPlayedCount(MovraTrack* t, uint64_t bytes);

// Bytes in each of a track's two blocks: a quarter second rounded up to
// whole 4 KB.
uint32_t WaveOutBlockSize(uint32_t bytesPerSecond);

// The two channel volumes (0 to 65535) that SoundSetVolumePan gives the
// device for a volume and a pan (0 full left, 32768 centre).
void WaveOutChannelVolumes(uint32_t volume, uint32_t pan, uint16_t& left, uint16_t& right);

}  // namespace movra::sound
