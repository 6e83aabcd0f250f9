// The sdl backend's mixer on SDL's disk audio driver, which writes the mix
// to a file at the device's real pace (stereo 16-bit at 44100 Hz, as the
// driver tells no rate of its own), and the
// wave-out driver playing a whole file through it. No sound card is touched.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "common/disk_sdl.h"
#include "common/sound_fixture.h"
#include "platform/backend.h"
#include "platform/clock.h"
#include "sound/waveout.h"

namespace {

using namespace movra::platform;
using Clock = std::chrono::steady_clock;
using sound_test::DiskSdl;
using sound_test::MixFile;

// The mix written so far, as stereo float frames.
std::vector<float> Mix() {
    const auto bytes = sound_test::ReadWholeFile(MixFile());
    std::vector<int16_t> samples(bytes.size() / sizeof(int16_t));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(int16_t));
    std::vector<float> frames;
    for (int16_t v : samples) frames.push_back(static_cast<float>(v) / 32768.0f);
    return frames;
}

// How many output frames at level v the channel's sound amounts to: the
// resampler keeps the area of a band-limited step, ringing and all.
double FramesAt(const std::vector<float>& mix, int channel, float v) {
    double sum = 0;
    for (size_t i = channel; i < mix.size(); i += 2) sum += mix[i];
    return sum / v;
}

void WaitDone(WaveOut& device, WaveBlock& block) {
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (!device.Done(block) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TEST(SdlMixer, DevicesAndBuffersPlayAtTheirOwnRatesAndSplitFramesStayWhole) {
    Backend* backend = DiskSdl();
    if (!backend) GTEST_SKIP() << "this build has no sdl backend, or SDL's disk audio driver is missing";
    // 0.2 s of each: 22050 Hz 16-bit stereo at (+0.25, 0), in blocks that
    // split sample frames; 11025 Hz 8-bit mono at 0.125 on both channels.
    std::vector<uint8_t> wide;
    for (int i = 0; i < 4410; ++i) {
        const uint8_t frame[4] = {0x00, 0x20, 0x00, 0x00};
        wide.insert(wide.end(), frame, frame + 4);
    }
    const std::vector<uint8_t> narrow(2205, 144);
    auto a = backend->audio->OpenWaveOut({22050, 16, 2});
    auto b = backend->audio->OpenWaveOut({11025, 8, 1});
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::vector<WaveBlock> blocks(5);
    const uint32_t cuts[] = {0, 4099, 8201, 8202, 17640};  // 3, 1 and 2 bytes into a frame
    for (int i = 0; i < 4; ++i) {
        blocks[i].data = wide.data() + cuts[i];
        blocks[i].length = cuts[i + 1] - cuts[i];
    }
    blocks[4].data = narrow.data();
    blocks[4].length = static_cast<uint32_t>(narrow.size());
    // The first block runs dry 3 bytes into a frame: those wait for the rest.
    ASSERT_TRUE(a->Write(blocks[0]));
    const auto deadline = Clock::now() + std::chrono::seconds(3);
    while (a->Position() < 4096 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(a->Position(), 4096u);
    EXPECT_FALSE(a->Done(blocks[0]));
    for (int i = 1; i < 4; ++i) ASSERT_TRUE(a->Write(blocks[i]));
    ASSERT_TRUE(b->Write(blocks[4]));
    WaitDone(*a, blocks[3]);
    WaitDone(*b, blocks[4]);
    for (auto& block : blocks) EXPECT_EQ(block.done.load(), 1u);
    EXPECT_EQ(a->Position(), 17640u);
    EXPECT_EQ(b->Position(), 2205u);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last buffers reach the file

    const auto mix = Mix();
    // Each lasts 0.2 s of output, 8820 frames, whatever its own rate; the
    // wide one's frames (left minus right 0.25) all stay whole.
    std::vector<float> difference;
    for (size_t i = 0; i + 1 < mix.size(); i += 2) {
        difference.push_back(mix[i] - mix[i + 1]);
        difference.push_back(0);
    }
    EXPECT_NEAR(FramesAt(difference, 0, 0.25f), 8820.0, 8.0);
    EXPECT_NEAR(FramesAt(mix, 1, 0.125f), 8820.0, 8.0);

    // A looping sound buffer at 11025 Hz: 1000 frames at 0.125, then 1000
    // of silence, round and round, each run 4000 output frames long.
    const size_t from = mix.size();
    auto buffer = backend->audio->CreateSoundBuffer({11025, 8, 1}, 2000);
    ASSERT_NE(buffer, nullptr);
    BufferRegions r;
    ASSERT_TRUE(buffer->Lock(0, 2000, r));
    std::memset(r.first, 144, 1000);
    std::memset(r.first + 1000, 128, 1000);
    buffer->Unlock();
    buffer->Play();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    buffer->Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto looped = Mix();
    std::vector<size_t> runs;  // lengths of the whole runs above half the level on the right
    size_t up = 0;
    bool above = false;
    for (size_t i = from + 1; i < looped.size(); i += 2) {
        const bool now = looped[i] > 0.0625f;
        if (now && !above) up = i;
        if (!now && above && up != 0) runs.push_back((i - up) / 2);
        above = now;
    }
    ASSERT_GE(runs.size(), 2u) << "the buffer played round";
    for (size_t i = 1; i + 1 < runs.size(); ++i) EXPECT_NEAR(static_cast<double>(runs[i]), 4000.0, 4.0);
    EXPECT_NEAR(static_cast<double>(runs[0]), 4000.0, 4.0);
    std::filesystem::remove(MixFile());
}

TEST(SdlMixer, TheWaveOutDriverPlaysAFileOnTheSoundClock) {
    Backend* backend = DiskSdl();
    if (!backend) GTEST_SKIP() << "this build has no sdl backend, or SDL's disk audio driver is missing";
    ASSERT_TRUE(movra::sound::InstallWaveOutDriver());
    Movra* m = MovraOpen(sound_test::ConformanceFile("ring_raw8.mvr").c_str(), MOVRA_OPT_TRACK0, MOVRA_AUTO_BUFFER);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->masterTrack, 0) << "the track plays";
    MovraTrack* t = m->tracks[0];
    const uint32_t frames = m->header.frameCount;
    const std::vector<uint32_t> shown = sound_test::PlayOnTheRealClock(m, std::chrono::milliseconds(1));
    // Frames of 80 ms, timed by what the device has played.
    // Never ahead of the sound; late only as far as a loaded machine makes it.
    const double span = shown.back() - shown.front();
    EXPECT_GE(span, 80.0 * (frames - 1) - 80.0);
    EXPECT_LE(span, 80.0 * (frames - 1) + 2000.0);
    EXPECT_GT(MovraSoundDriverTable()->SoundPlayedBytes(t), 0u);
    MovraStatistics stats{};
    MovraGetStatistics(m, &stats);
    // On the real clock a heavily loaded machine may hold the feeding thread
    // back once for longer than the queued sound lasts.
    EXPECT_LE(stats.soundSkips, 1u);
    MovraClose(m);
}

}  // namespace
