// A long playback: a conformance file looped 1000 times through the
// decoding loop, its track played by a driver on the virtual clock. Memory
// and open descriptors must stay where they were after the first loops.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "fuzz/sound_driver.h"
#include "movra/movra.h"
#include "platform/clock.h"

namespace {

struct Usage {
    uint32_t memInUse, memPeak;
    size_t heapInUse;  // the C heap's bytes in use
    long residentPages;
    size_t descriptors;
};

size_t OpenDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

long ResidentPages() {
    long size = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &size, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident;
}

Usage Measure(const Movra* m) {
    return Usage{m->memInUse, m->memPeak, mallinfo2().uordblks, ResidentPages(), OpenDescriptors()};
}

// One frame as the player's loop runs it: decode, hand out the changed
// rectangles, advance, wait for the sound clock.
void PlayFrame(Movra* m) {
    MovraFrameDecode(m);
    while (MovraNextChangedRect(m, 0) != 0) {
    }
    MovraAdvance(m);
    for (int w = 0; w < 1000 && MovraFramePending(m) != 0; ++w) movra::platform::StepVirtualTime(5);
}

TEST(Soak, ThousandLoopsKeepMemoryAndDescriptorsFlat) {
    ASSERT_TRUE(movra::fuzz::InstallFuzzDriver());
    movra::fuzz::ResetFuzzDriver();
    movra::platform::UseVirtualClock(true);
    movra::platform::SetVirtualTime(1000);
    const size_t descriptorsBefore = OpenDescriptors();

    // The ring-frame file, streamed through the smallest ring, so every loop
    // seeks back and refills it; its raw 8-bit track plays throughout.
    const std::string path = std::string(MOVRA_TEST_DATA) + "/conformance/ring_raw8.mvr";
    Movra* m = MovraOpen(path.c_str(), MOVRA_OPT_TRACK0, 0);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->options & MOVRA_OPT_PRELOAD, 0u);
    ASSERT_EQ(m->masterTrack, 0);
    std::vector<uint8_t> pixels(size_t{m->header.width} * m->header.height, 0);
    MovraSetOutputBuffer(m, 0, 0, m->header.width, m->header.height, pixels.data(), 0);
    const uint32_t frames = m->header.frameCount;

    Usage atTen{};
    for (uint32_t loop = 1; loop <= 1000; ++loop) {
        for (uint32_t f = 0; f < frames; ++f) PlayFrame(m);
        // Focus lost and regained now and then, as a player sees it.
        if (loop % 97 == 0) {
            MovraSetSound(m, 0);
            MovraSetSound(m, 1);
        }
        if (loop == 10) atTen = Measure(m);
    }
    const Usage atEnd = Measure(m);
    EXPECT_EQ(m->readFailed, 0u);
    EXPECT_EQ(atEnd.memInUse, atTen.memInUse);
    EXPECT_EQ(atEnd.memPeak, atTen.memPeak);
    EXPECT_LE(atEnd.heapInUse, atTen.heapInUse + 4096);
    EXPECT_LE(atEnd.residentPages, atTen.residentPages + 256);  // 1 MB of slack for the allocator
    EXPECT_EQ(atEnd.descriptors, atTen.descriptors);
    MovraStatistics s{};
    MovraGetStatistics(m, &s);
    EXPECT_GE(s.framesDecoded, 1000u * frames);
    EXPECT_EQ(s.framesSkipped, 0u);
    MovraClose(m);
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
    EXPECT_EQ(movra::fuzz::FuzzDriverOpenTracks(), 0u);
    movra::platform::UseVirtualClock(false);
}

}  // namespace
