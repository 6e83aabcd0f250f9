// The clips the sound-server tests and the sync benchmark play: pictures
// with a flash and sound with a click at the same instant, or two tones a
// channel, 16-bit stereo at 22050 Hz.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sound_server_test {

constexpr uint32_t kTrackRate = 22050;
constexpr uint32_t kFrameSamples = 1764;  // 80 ms frames
constexpr uint32_t kFrames = 40;          // 3.2 s
constexpr uint32_t kFlashFrames[] = {5, 17, 30};
constexpr int kWindowX = 100, kWindowY = 100, kWidth = 160, kHeight = 120;

// Left and right of the tone clip at time t (seconds), full scale 1.
void Tone(double t, double& left, double& right);
// The clip's track, interleaved.
std::vector<int16_t> Track(bool tone);
// Writes the clip; gives the path.
std::string WriteClip(const std::string& path, bool tone);
// The times the clicks of a flash clip reached the sink (steady seconds),
// from a recording of its monitor: stereo samples at rate, and the time of
// each frame.
class MonitorRecording;
std::vector<double> Clicks(const MonitorRecording& recording);

}  // namespace sound_server_test
