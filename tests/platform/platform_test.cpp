/*
 * Checks three parts of the platform layer through their public calls: 16-byte aligned allocation,
 * the virtual clock, and integer settings read from an ini file found through XDG_CONFIG_HOME. The
 * clock is process-wide state, so its test turns virtual time off again at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "movra/movra.h"
#include "platform/clock.h"
#include "platform/profile.h"

namespace {

TEST(AlignedAlloc, AlignsAndRejectsEdgeSizes) {
    EXPECT_EQ(AlignedAlloc(0), nullptr);
    EXPECT_EQ(AlignedAlloc(0xFFFFFFFFu), nullptr);
    for (uint32_t size : {1u, 15u, 16u, 17u, 4096u}) {
        auto* p = static_cast<uint8_t*>(AlignedAlloc(size));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        EXPECT_GE(p[-1], 1);
        EXPECT_LE(p[-1], 16);
        p[size - 1] = 0xAA;
        AlignedFree(p);
    }
    AlignedFree(nullptr);
}

TEST(VirtualClock, StepsAndWaitsWithoutSleeping) {
    using namespace movra::platform;
    UseVirtualClock(true);
    SetVirtualTime(1000);
    EXPECT_EQ(TimeGetTime(), 1000u);
    StepVirtualTime(25);
    EXPECT_EQ(TimeGetTime(), 1025u);
    // The target is start plus delay, 1000 + 100 = 1100, so the clock moves 75 on from 1025, not
    // by 100.
    WaitUntil(1000, 100);
    EXPECT_EQ(TimeGetTime(), 1100u);
    WaitUntil(1000, 50);  // already passed: nothing moves
    EXPECT_EQ(TimeGetTime(), 1100u);
    UseVirtualClock(false);
}

TEST(Profile, ReadsDebugKeyFromXdgConfig) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("movra_profile_" + std::to_string(::getpid()));
    fs::create_directories(dir / "movra");
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // first lookup. A lookup that ignored sections would find 7 first.
    std::ofstream(dir / "movra" / "movra.ini") << "[Other]\nDebug=7\n[movra]\n debug = 1 \n";
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    EXPECT_EQ(movra::platform::GetProfileInt("Movra", "Debug", 0), 1);
    EXPECT_EQ(movra::platform::GetProfileInt("Movra", "Missing", 5), 5);
    EXPECT_EQ(movra::platform::GetProfileInt("None", "Debug", 3), 3);
    fs::remove_all(dir);
}

}  // namespace
