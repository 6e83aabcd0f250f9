// The process-wide driver table from its empty start. This program keeps
// its own process so that the table starts empty; the whole sequence is one
// test because the first install lasts for the life of the process.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "platform/clock.h"
#include "sound/driver_table.h"
#include "sound/waveout.h"
#include "support/file_builder.h"

namespace {

// Walks the shared driver table through its states: empty, refusing incomplete drivers, then
// filled once by a complete one. Two stub drivers with different service and open functions make
// it possible to tell whose functions the table holds. The counters record service calls, so
// polling can be checked without any audio device. The steps depend on their order, because
// nothing here empties the table again after the successful install.
int g_serviceA = 0, g_serviceB = 0;

void ServiceA() { ++g_serviceA; }
uint32_t OpenA(MovraTrack*, uint32_t) { return 1; }
void CloseA(MovraTrack*) {}
uint32_t PlayedA(MovraTrack*) { return 0; }
void ResetA(MovraTrack*) {}
void SuspendA(MovraTrack*) {}
uint32_t ResumeA(MovraTrack*) { return 1; }
uint32_t VolumePanA(MovraTrack*, uint32_t, uint32_t) { return 7; }

void ServiceB() { ++g_serviceB; }
uint32_t OpenB(MovraTrack*, uint32_t) { return 0; }

// Initialised by position, so the functions must stay in the order of the struct's slots. OpenA
// reports success, which lets a file opened later have a master track.
const SoundDriver kDriverA = {ServiceA, OpenA, CloseA, PlayedA, ResetA, SuspendA, ResumeA, VolumePanA};
// Shares six functions with the first driver. Only the service and open slots could reveal that
// this one had replaced it.
const SoundDriver kDriverB = {ServiceB, OpenB, CloseA, PlayedA, ResetA, SuspendA, ResumeA, VolumePanA};

std::string ConformanceFile(const char* name) {
    return std::string(MOVRA_TEST_DATA) + "/conformance/" + name + ".mvr";
}

// The table pointer is fetched once, before any install, and used to the end. The checks after the
// install therefore also show that the slots are filled in place.
TEST(DriverTable, FromEmptyToFirstInstallForGood) {
    movra::platform::UseVirtualClock(true);
    movra::platform::SetVirtualTime(1000);

    // Empty at start.
    const SoundDriver* table = MovraSoundDriverTable();
    EXPECT_FALSE(movra::sound::DriverInstalled());
    EXPECT_EQ(table->SoundService, nullptr);
    EXPECT_EQ(table->SoundOpenTrack, nullptr);
    EXPECT_EQ(table->SoundSetVolumePan, nullptr);

    {
        SCOPED_TRACE("no device: the wave-out installer installs nothing, the file plays on the timer clock");
        EXPECT_FALSE(movra::sound::InstallWaveOutDriver());
        Movra* m = MovraOpen(ConformanceFile("anim_160x120").c_str(), MOVRA_OPT_TRACK0, MOVRA_AUTO_BUFFER);
        ASSERT_NE(m, nullptr);
        EXPECT_FALSE(movra::sound::DriverInstalled());
        EXPECT_EQ(m->masterTrack, -1);
        // Without a driver the requested track is dropped: its option bit is cleared and there is
        // no master track, so the timer alone paces the frames.
        EXPECT_EQ(m->options & MOVRA_OPT_TRACK0, 0u);
        MovraFrameDecode(m);
        MovraAdvance(m);
        EXPECT_EQ(MovraFramePending(m), 1u);
        // Directly after the advance the next frame is still pending; 67 ms later it is due.
        movra::platform::StepVirtualTime(67);
        EXPECT_EQ(MovraFramePending(m), 0u);
        MovraClose(m);
    }

    {
        SCOPED_TRACE("a table with an empty open slot is not a driver");
        // One function per slot, each clearing just that slot. Captureless lambdas convert to
        // plain function pointers, so they can sit in an array.
        void (*const emptySlot[])(SoundDriver&) = {
            [](SoundDriver& d) { d.SoundService = nullptr; },
            [](SoundDriver& d) { d.SoundOpenTrack = nullptr; },
            [](SoundDriver& d) { d.SoundCloseTrack = nullptr; },
            [](SoundDriver& d) { d.SoundPlayedBytes = nullptr; },
            [](SoundDriver& d) { d.SoundResetTrack = nullptr; },
            [](SoundDriver& d) { d.SoundSuspendTrack = nullptr; },
            [](SoundDriver& d) { d.SoundResumeTrack = nullptr; },
            [](SoundDriver& d) { d.SoundSetVolumePan = nullptr; },
        };
        for (size_t slot = 0; slot < std::size(emptySlot); ++slot) {
            // A fresh copy for each round, so exactly one slot is empty every time and a refusal
            // can be traced to it.
            SoundDriver partial = kDriverA;
            emptySlot[slot](partial);
            EXPECT_EQ(MovraInstallSoundDriver(&partial), 0u) << "slot " << slot + 1;
        }
        EXPECT_EQ(MovraInstallSoundDriver(nullptr), 0u);
        EXPECT_FALSE(movra::sound::DriverInstalled());
    }

    {
        SCOPED_TRACE("the first install fills all eight slots and stays");
        // The first complete table is accepted with 1. Later installs return 0, and the
        // comparisons below show that none of them altered a slot.
        EXPECT_EQ(MovraInstallSoundDriver(&kDriverA), 1u);
        EXPECT_TRUE(movra::sound::DriverInstalled());
        EXPECT_EQ(MovraInstallSoundDriver(&kDriverB), 0u);
        EXPECT_FALSE(movra::sound::InstallWaveOutDriver());
        EXPECT_EQ(table->SoundService, &ServiceA);
        EXPECT_EQ(table->SoundOpenTrack, &OpenA);
        EXPECT_EQ(table->SoundCloseTrack, &CloseA);
        EXPECT_EQ(table->SoundPlayedBytes, &PlayedA);
        EXPECT_EQ(table->SoundResetTrack, &ResetA);
        EXPECT_EQ(table->SoundSuspendTrack, &SuspendA);
        EXPECT_EQ(table->SoundResumeTrack, &ResumeA);
        EXPECT_EQ(table->SoundSetVolumePan, &VolumePanA);
    }

    {
        SCOPED_TRACE("SoundPoll services the driver only while a track is open");
        SoundPoll();
        EXPECT_EQ(g_serviceA, 0);
        // Opened without the track option, so a file is open but no sound track is. Polling must
        // then leave the driver alone.
        Movra* silent = MovraOpen(ConformanceFile("anim_160x120").c_str(), 0, MOVRA_AUTO_BUFFER);
        ASSERT_NE(silent, nullptr);
        // The counter is cleared after every open and close, so service calls made inside those do
        // not count and only the poll that follows is measured.
        g_serviceA = 0;
        SoundPoll();
        EXPECT_EQ(g_serviceA, 0);
        Movra* m = MovraOpen(ConformanceFile("anim_160x120").c_str(), MOVRA_OPT_TRACK0, MOVRA_AUTO_BUFFER);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->masterTrack, 0);
        EXPECT_EQ(movra::sound::OpenTrackCount(), 1u);
        g_serviceA = 0;
        SoundPoll();
        EXPECT_EQ(g_serviceA, 1);
        MovraClose(m);
        EXPECT_EQ(movra::sound::OpenTrackCount(), 0u);
        g_serviceA = 0;
        SoundPoll();
        EXPECT_EQ(g_serviceA, 0);
        MovraClose(silent);
        // The second driver was refused, so its service function must never have run.
        EXPECT_EQ(g_serviceB, 0);
    }
    // Switches the virtual clock off again, undoing the setup at the top of the test.
    movra::platform::UseVirtualClock(false);
}

}  // namespace
