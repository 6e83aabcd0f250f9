// The headless recorder's audio files: one pair per device opened, in open
// order, whatever address the device's record happens to get.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/headless/headless.h"

namespace {

using namespace movra::platform;

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(HeadlessRecorder, EveryDeviceOpenedGetsItsOwnFiles) {
    Backend* backend = headless::Start(false);  // as a batch run: only the files keep what played
    UseVirtualClock(true);
    SetVirtualTime(1000);
    const auto dir = std::filesystem::temp_directory_path() / ("movra_recorder_" + std::to_string(::getpid()));
    std::string error;
    ASSERT_TRUE(headless::StartRecording(dir.string(), error)) << error;
    constexpr int kDevices = 5;
    for (int k = 0; k < kDevices; ++k) {
        // One device at a time, each closed and its record drained before
        // the next is made, so that a new record may take the old one's address.
        auto device = backend->audio->OpenWaveOut({11025, 8, 1});
        ASSERT_NE(device, nullptr);
        const std::vector<uint8_t> data(100, static_cast<uint8_t>(k + 1));
        WaveBlock block;
        block.data = data.data();
        block.length = static_cast<uint32_t>(data.size());
        ASSERT_TRUE(device->Write(block));
        StepVirtualTime(20);
        EXPECT_TRUE(device->Done(block));
        device.reset();
        headless::FlushRecording();
    }
    for (int k = 0; k < kDevices; ++k) {
        const std::string base = "audio-" + std::to_string(k);
        EXPECT_EQ(ReadFile(dir / (base + ".pcm")), std::vector<uint8_t>(100, static_cast<uint8_t>(k + 1))) << base;
        const std::vector<uint8_t> txt = ReadFile(dir / (base + ".txt"));
        EXPECT_EQ(std::string(txt.begin(), txt.end()), "11025 8 1\n") << base;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / ("audio-" + std::to_string(kDevices) + ".pcm")));
    EXPECT_TRUE(headless::AudioRecords().empty()) << "closed and written out: nothing stays in memory";
    UseVirtualClock(false);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

}  // namespace
