// A headless run that records nothing keeps none of what its devices
// played: a long loop of a 192 kHz clip stays flat, while the count of
// bytes played still grows. Tests that read the bytes ask for them.
#include <gtest/gtest.h>

#include <vector>

#include "platform/clock.h"
#include "platform/headless/headless.h"

namespace {

using namespace movra::platform;

// Plays seconds of 192000 Hz 16-bit stereo through one device, a second a block.
headless::AudioRecord PlayFor(Backend* backend, uint32_t seconds) {
    auto device = backend->audio->OpenWaveOut({192000, 16, 2});
    EXPECT_NE(device, nullptr);
    if (!device) return {};
    const std::vector<uint8_t> second(768000, 7);
    WaveBlock block;
    block.data = second.data();
    block.length = static_cast<uint32_t>(second.size());
    for (uint32_t s = 0; s < seconds; ++s) {
        EXPECT_TRUE(device->Write(block));
        StepVirtualTime(1000);
        EXPECT_TRUE(device->Done(block));
    }
    return headless::AudioRecords().back();
}

TEST(HeadlessMemory, ARunWithoutARecordingKeepsNoPlayedBytes) {
    struct Case {
        bool keep;
        uint32_t seconds;
    };
    for (const Case c : {Case{false, 60}, Case{true, 2}}) {
        Backend* backend = headless::Start(c.keep);
        headless::ClearRecords();
        UseVirtualClock(true);
        SetVirtualTime(1000);
        const headless::AudioRecord record = PlayFor(backend, c.seconds);
        EXPECT_EQ(record.playedBytes, uint64_t{768000} * c.seconds) << "keep " << c.keep;
        EXPECT_EQ(record.played.size(), c.keep ? size_t{768000} * c.seconds : 0u) << "keep " << c.keep;
        UseVirtualClock(false);
    }
}

}  // namespace
