// What the sound-driver tests share: a track with its ring, as the decoder
// sets it up; debug output switched on for the whole program, with stderr
// captured where a test reads the lines; the headless backend on a virtual
// clock; and the decoder's own play loop over a file.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "movra/movra.h"
#include "platform/headless/headless.h"
#include "support/file_builder.h"

namespace sound_test {

// A track record with a ring of ringSize bytes, filled in like OpenTrack.
struct TestTrack {
    TestTrack(uint32_t rate, bool sixteen, bool stereo, uint32_t ringSize = 65536);
    // Closes the track on the installed driver when it was opened.
    ~TestTrack();
    TestTrack(const TestTrack&) = delete;
    TestTrack& operator=(const TestTrack&) = delete;

    // Writes bytes at writePos (wrapping) and makes them available.
    void Push(const std::vector<uint8_t>& bytes);
    void Push(uint32_t count, uint8_t value);
    uint32_t Available();
    uint32_t Offset(const uint8_t* position) const { return static_cast<uint32_t>(position - ring.data()); }

    std::vector<uint8_t> ring;
    MovraTrack track{};
    bool opened = false;
};

// count bytes counting up from start (wrapping at 256).
std::vector<uint8_t> Ramp(uint32_t count, uint8_t start = 1);

std::string ConformanceFile(const std::string& name);
using movra::test::ReadWholeFile;

// Headless backend, records cleared, virtual clock at start.
class HeadlessTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    movra::platform::Backend* backend = nullptr;
    static constexpr uint32_t kStart = 1000;
};

// The debug lines written while the captured code ran, CR LF shown as LF.
class DebugCapture {
public:
    DebugCapture();
    std::string Lines();

private:
    bool done_ = false;
    std::string text_;
};

// One pass of the decoder's own loop over a file on the virtual clock:
// decode, advance, then wait on MovraFramePending, moving the clock (and
// the timers) by 1 ms per pending answer.
struct FrameShown {
    uint32_t time = 0;         // virtual time when the frame was decoded
    uint64_t devicePlayed = 0; // bytes the master track's device had played then
};
struct PlayResult {
    std::vector<FrameShown> frames;
    MovraStatistics stats{};
    uint32_t frameBytes1024 = 0;  // the master track's sound per frame
    uint32_t bytesPerSecond = 0;
    size_t firstRecord = 0;       // index of the master track's first device record
};
using BetweenFrames = void (*)(Movra* movra, uint32_t frame);
PlayResult PlayOnce(const std::string& path, uint32_t options, BetweenFrames between = nullptr);
// All bytes played by the devices of records [first, end) one after another.
std::vector<uint8_t> PlayedFrom(size_t first);

}  // namespace sound_test
