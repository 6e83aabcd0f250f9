// A sound driver for tests: it plays every open track at its byte rate on
// the virtual clock (times a speed factor), taking bytes out of the ring
// like a device would, or refuses every track.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "movra/movra.h"
#include "platform/clock.h"

namespace sound_test {

struct DriverConfig {
    bool refuse = false;       // SoundOpenTrack answers false
    bool resumeFails = false;  // SoundResumeTrack answers false
    uint32_t speedNum = 1;     // plays speedNum / speedDen times the byte rate
    uint32_t speedDen = 1;
};

struct DriverCalls {
    uint32_t service = 0, open = 0, close = 0, played = 0, reset = 0, suspend = 0, resume = 0;
};

// Installs the test driver into the process-wide table (once).
void InstallTestDriver();
const SoundDriver& TestDriverTable();
// Back to the defaults: playing at the byte rate, counters cleared.
void ResetTestDriver();
DriverConfig& Config();
DriverCalls& Calls();

// What the driver has taken from the track since it was opened or reset.
uint32_t PlayedBytes(const MovraTrack* track);
// Every byte the driver took from the track, in order.
const std::vector<uint8_t>& Taken(const MovraTrack* track);
size_t OpenTracks();

// Tests on the test driver, reset, with the virtual clock at 1000 ms.
class DriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallTestDriver();
        ResetTestDriver();
        movra::platform::UseVirtualClock(true);
        movra::platform::SetVirtualTime(1000);
    }
    void TearDown() override { movra::platform::UseVirtualClock(false); }
};

}  // namespace sound_test
