// End-to-end checks that both drivers must pass on the headless backend.
#pragma once

#include <string>

namespace sound_test {

// Each wave-out device plays a 4-byte probe of silence when it opens.
enum class Driver { WaveOut, Buffer };

// The file played once with the decoder's own loop: the devices play the
// file's expected track PCM byte for byte, and every picture is decoded
// while the sound of its own frame period plays (within one frame).
void ExpectConformancePlay(const std::string& name, Driver driver);

// Sound off and on again in mid-file (a pause), then a resume that fails
// and is retried until it works: one new device per successful resume.
void ExpectPauseAndFailedResume(Driver driver);

// Two tracks, the second of which cannot be resumed while the first holds
// the only free device: the play loop's retries resume the first track
// again each time, which must keep its device rather than open another.
void ExpectRetriedResumesKeepTheirDevices();

}  // namespace sound_test
