// Shared pieces of the stream tests: pattern records, the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/clock.h"
#include "support/file_builder.h"

namespace movra::test {

// Video data of record `frame`: its number in the first 4 bytes, then a
// pattern that depends on the frame and the offset (size >= 4).
Bytes PatternVideo(uint32_t frame, size_t size);
// Byte at offset `at` of PatternVideo(frame, ...).
uint8_t PatternByte(uint32_t frame, size_t at);
// The frame number stored at the start of a pattern record.
uint32_t PatternFrameOf(const uint8_t* video);

// A file of `frames` pattern records of `recordSize` bytes each (plus the
// ring frame when ring is set), period field 100 ms.
FileSpec PatternFile(uint32_t frames, size_t recordSize, bool ring = false);

// The directory of the profile that turns the diagnostic lines on.
std::string DebugProfileDir();
// Rewrites the profile's Debug key.
void WriteDebugProfile(int value);

// Runs a test on the virtual clock, starting at 1000 ms (0 would read as
// "timer not running" in the statistics).
class VirtualClockTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::UseVirtualClock(true);
        platform::SetVirtualTime(1000);
    }
    void TearDown() override { platform::UseVirtualClock(false); }
};

}  // namespace movra::test

namespace movra::test {

// The test program's sound driver: accepts tracks (unless told not to) and
// reports FakePlayedBytes() as the played count of every track.
uint32_t& FakePlayedBytes();
bool& FakeDriverAcceptsTracks();

// Number of open file descriptors of the process.
int OpenDescriptorCount();

}  // namespace movra::test
