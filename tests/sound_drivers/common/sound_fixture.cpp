/*
 * Prepares what the driver tests run on and plays whole files for them. A global environment
 * writes a profile with debug output on before the first test, TestTrack lets a test feed a ring
 * by hand, and PlayOnce runs the decoder's loop over a real file. The device records and the
 * virtual clock are shared by the whole process, so HeadlessTest clears and resets them around
 * each test, and callers count records from an index they noted first.
 */
#include "common/sound_fixture.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "platform/clock.h"
#include "sound/track_sync.h"

namespace sound_test {
namespace {

// Debug output on for the whole program: the profile is read once, at the
// first open, so the switch must be in place before any test runs.
class DebugOn : public ::testing::Environment {
public:
    void SetUp() override {
        // The process id in the name keeps test programs running at the same time out of each
        // other's profile.
        const auto dir = std::filesystem::temp_directory_path() / ("movra_sound_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir / "movra");
        // The unnamed stream closes at the end of this statement, so the profile is complete on
        // disk before the variable below points to it.
        std::ofstream(dir / "movra" / "movra.ini") << "[Movra]\nDebug=1\n";
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        dir_ = dir;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

private:
    std::filesystem::path dir_;
};
// Registered while globals are initialised, ahead of the test run. GoogleTest takes ownership and
// deletes the object, so nothing here may free it.
[[maybe_unused]] ::testing::Environment* const g_debugOn = ::testing::AddGlobalTestEnvironment(new DebugOn);

}  // namespace

// The track points into the ring's storage, so the ring must not be resized afterwards. Filling it
// with 0xEE makes bytes that were never pushed stand out.
TestTrack::TestTrack(uint32_t rate, bool sixteen, bool stereo, uint32_t ringSize) : ring(ringSize, 0xEE) {
    track.ringStart = ring.data();
    track.ringEnd = ring.data() + ring.size();
    track.readPos = track.writePos = ring.data();
    track.ringSize = ringSize;
    track.sampleRate = rate;
    track.sixteenBit = sixteen ? 1 : 0;
    track.stereo = stereo ? 1 : 0;
    // Each of the two flags doubles the rate: 22050 Hz in 16-bit stereo is 22050 << 2, or 88200
    // bytes a second.
    track.bytesPerSecond = rate << ((sixteen ? 1 : 0) + (stereo ? 1 : 0));
}

TestTrack::~TestTrack() {
    if (opened) MovraSoundDriverTable()->SoundCloseTrack(&track);
}

// There is no check for room, so the caller must not push more than the ring has free. In a ring
// of 8 with writePos at offset 6, four bytes land at 6, 7, 0 and 1. The available count rises only
// after the bytes are in place.
void TestTrack::Push(const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) {
        *track.writePos++ = b;
        if (track.writePos == track.ringEnd) track.writePos = track.ringStart;
    }
    movra::sound::AddAvailable(&track, static_cast<uint32_t>(bytes.size()));
}

void TestTrack::Push(uint32_t count, uint8_t value) { Push(std::vector<uint8_t>(count, value)); }

uint32_t TestTrack::Available() { return movra::sound::LoadAvailable(&track); }

std::vector<uint8_t> Ramp(uint32_t count, uint8_t start) {
    std::vector<uint8_t> v(count);
    std::iota(v.begin(), v.end(), start);
    return v;
}

std::string ConformanceFile(const std::string& name) {
    return std::string(MOVRA_TEST_DATA) + "/conformance/" + name;
}

void HeadlessTest::SetUp() {
    backend = movra::platform::headless::Start();
    movra::platform::headless::ClearRecords();
    movra::platform::UseVirtualClock(true);
    movra::platform::SetVirtualTime(kStart);
}

void HeadlessTest::TearDown() {
    movra::platform::headless::ClearRecords();
    movra::platform::UseVirtualClock(false);
}

DebugCapture::DebugCapture() { ::testing::internal::CaptureStderr(); }

std::string DebugCapture::Lines() {
    // Fetching the text ends the capture, so it can be done only once. Later calls return the same
    // text, without anything written since.
    if (!done_) {
        text_ = ::testing::internal::GetCapturedStderr();
        done_ = true;
    }
    return text_;
}

std::vector<uint8_t> PlayedFrom(size_t first) {
    std::vector<uint8_t> all;
    const auto records = movra::platform::headless::AudioRecords();
    for (size_t i = first; i < records.size(); ++i)
        all.insert(all.end(), records[i].played.begin(), records[i].played.end());
    return all;
}

namespace {

uint64_t PlayedCount(size_t first) {
    uint64_t n = 0;
    const auto records = movra::platform::headless::AudioRecords();
    // Adds up every device opened since first, so the sum is one track's count only while the file
    // has used a single device.
    for (size_t i = first; i < records.size(); ++i) n += records[i].played.size();
    return n;
}

}  // namespace

PlayResult PlayOnce(const std::string& path, uint32_t options, BetweenFrames between) {
    using movra::platform::headless::AdvanceTime;
    PlayResult result;
    result.firstRecord = movra::platform::headless::AudioRecords().size();
    Movra* m = MovraOpen(path.c_str(), options, MOVRA_AUTO_BUFFER);
    if (m == nullptr) {
        // A non-fatal failure, since the fatal macros return without a value and cannot be used in
        // a function that returns a result.
        ADD_FAILURE() << "cannot open " << path;
        return result;
    }
    // Without a master track both values stay 0, which a caller can test to learn that no track
    // was opened.
    if (m->masterTrack >= 0) {
        result.frameBytes1024 = m->tracks[m->masterTrack]->frameBytes1024;
        result.bytesPerSecond = m->tracks[m->masterTrack]->bytesPerSecond;
    }
    for (uint32_t frame = 0; frame < m->header.frameCount; ++frame) {
        // Taken before the decode, so the time and the played count belong to the moment the wait
        // ended.
        result.frames.push_back({movra::platform::TimeGetTime(), PlayedCount(result.firstRecord)});
        MovraFrameDecode(m);
        if (frame + 1 == m->header.frameCount) break;
        MovraAdvance(m);
        if (between != nullptr) between(m, frame);
        for (int guard = 0; MovraFramePending(m) != 0 && guard < 5000; ++guard) AdvanceTime(1);
    }
    // Let everything queued play out before the file closes.
    for (int i = 0; i < 600; ++i) {
        // Gives the devices 600 steps of 5 ms, 3 seconds in all, with a poll after each step so
        // the driver can keep up. Statistics are read before MovraClose ends the use of m.
        AdvanceTime(5);
        SoundPoll();
    }
    MovraGetStatistics(m, &result.stats);
    MovraClose(m);
    return result;
}

}  // namespace sound_test
