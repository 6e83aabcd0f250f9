/*
 * Works out waiting times and byte counts from two clocks: the played bytes of the master track,
 * and a system clock scaled to hundredths of a millisecond. Both are 32-bit counts that wrap, so a
 * distance is taken unsigned and read as signed; zero or less means due or already played. The
 * byte questions build on BytesToPlay, and the millisecond ones convert its result. FrameTimer
 * keeps a schedule of its own, which Start must set before it is asked.
 */
#include "stream/frame_clock.h"

#include <algorithm>

#include "platform/clock.h"
#include "stream/sound_clock.h"

namespace movra::stream {
namespace {

// Multiplied in 64 bits, as bytes times 1000 can pass 32. Rounds up: 1 byte at 22050 a second
// gives 1 ms.
uint32_t BytesToMs(const MovraTrack* track, uint32_t bytes) {
    if (track->bytesPerSecond == 0) return 0;
    return static_cast<uint32_t>((uint64_t{bytes} * 1000 + track->bytesPerSecond - 1) / track->bytesPerSecond);
}

// Hundredths of a millisecond, the unit of the frame period.
uint32_t Now() { return platform::TimeGetTime() * 100; }

uint32_t HundredthsToMs(int32_t ahead) { return ahead <= 0 ? 0 : (static_cast<uint32_t>(ahead) + 99) / 100; }

}  // namespace

MovraTrack* PaceTrack(const Movra* movra) { return movra->soundOff == 0 ? MasterTrack(movra) : nullptr; }

uint32_t TimerTimeUntilDue(const Movra* movra) {
    if (movra->period == 0) return 0;
    return HundredthsToMs(static_cast<int32_t>(movra->nextDue - Now()));
}

uint32_t TimeUntilDue(const Movra* movra) {
    if (!HasMasterTrack(movra)) return HundredthsToMs(static_cast<int32_t>(movra->nextDue - Now()));
    MovraTrack* track = MasterTrack(movra);
    if (track == nullptr) return 0;
    // The slack makes a frame due slightly before the sound reaches its position.
    const auto ahead = static_cast<int32_t>(DuePosition(track) - (PlayedBytes(track) + kDueSlackBytes));
    return ahead <= 0 ? 0 : BytesToMs(track, static_cast<uint32_t>(ahead));
}

uint32_t BytesToPlay(const Movra* movra, uint32_t position) {
    MovraTrack* track = MasterTrack(movra);
    if (track == nullptr) return 0;
    const auto left = static_cast<int32_t>(position - PlayedBytes(track));
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

uint32_t MsToPlay(const Movra* movra, uint32_t position) {
    const MovraTrack* track = MasterTrack(movra);
    return track ? BytesToMs(track, BytesToPlay(movra, position)) : 0;
}

uint32_t QueuedSoundBytes(const Movra* movra) {
    const MovraTrack* track = MasterTrack(movra);
    return track ? BytesToPlay(movra, track->totalWritten) : 0;
}

uint32_t AudibleSoundEnd(const Movra* movra) {
    const MovraTrack* t = MasterTrack(movra);
    if (t == nullptr) return 0;
    const uint32_t queued = std::min(QueuedSoundBytes(movra), t->ringSize);
    const uint8_t silence = t->sixteenBit != 0 ? 0 : 0x80;
    const uint8_t* p = t->writePos;
    uint32_t silent = 0;
    for (; silent < queued; ++silent) {
        // writePos is one past the newest byte, so the byte before ringStart is the ring's last.
        if (p == t->ringStart) p = t->ringEnd;
        if (*--p != silence) break;
    }
    const uint32_t sampleBytes = (t->sixteenBit != 0 ? 2u : 1u) * (t->stereo != 0 ? 2u : 1u);
    // Cuts whole samples only: 7 silent bytes of 16-bit stereo take off 4.
    return t->totalWritten - (silent - silent % sampleBytes);
}

uint32_t SoundRingMs(const Movra* movra) {
    const MovraTrack* track = MasterTrack(movra);
    return track && track->bytesPerSecond ? static_cast<uint32_t>(uint64_t{track->ringSize} * 1000 / track->bytesPerSecond)
                                          : 0;
}

void FrameTimer::Start(const Movra* movra) {
    running_ = true;
    period_ = movra->period;
    due_ = Now() + period_;
}

uint32_t FrameTimer::TimeUntilDue() const { return HundredthsToMs(static_cast<int32_t>(due_ - Now())); }

void FrameTimer::FrameShown() {
    const uint32_t now = Now();
    // With period 4000 and due 10000, a frame shown at 10500 makes the next due at 14500; shown at
    // 15000, it stays 14000, already due.
    due_ += period_;
    // Unsigned, as the timer clock's own rule: found early or more than a
    // period late, the schedule restarts from now; a period late, it catches up.
    if (now - due_ > period_) due_ = now + period_;
}

}  // namespace movra::stream
