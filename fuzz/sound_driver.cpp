/*
 * Stands in for a sound device: it takes bytes out of each track's ring at the track's byte rate,
 * timed by the platform clock. Nothing runs in the background; sound moves only when the player
 * calls in, and each call accounts for the time since the last one. Switches shared with the
 * harness can refuse tracks, stall playback or make resuming fail. A ring whose positions
 * disagree, or a call for a track that is not open, aborts.
 */
#include "fuzz/sound_driver.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "platform/clock.h"
#include "sound/track_sync.h"

namespace movra::fuzz {
namespace {

struct TrackState {
    uint32_t played = 0;
    uint32_t last = 0;
    // Thousandths of a byte left over from the last step, so that many short steps play as much as
    // one long one.
    uint64_t carry = 0;
    bool suspended = false;
};

DriverControl g_control;
// Keyed by the record's address, so a track must be closed before its memory is reused.
std::map<MovraTrack*, TrackState> g_tracks;
bool g_installed = false;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "movra fuzz driver check failed: %s\n", what);
    std::abort();
}

void Take(MovraTrack* t, TrackState& s) {
    const uint32_t now = platform::TimeGetTime();
    const uint32_t elapsed = now - s.last;
    // Moved on before the test below, so time spent suspended or stalled is dropped and not played
    // in a burst later.
    s.last = now;
    if (s.suspended || g_control.stalled) return;
    // At 22050 bytes a second, 7 ms make 154350: 154 bytes and a carry of 350. The next 7 ms give
    // 154 and 700, the third 155 and 50.
    const uint64_t scaled = uint64_t{elapsed} * t->bytesPerSecond + s.carry;
    const uint64_t want = scaled / 1000;
    s.carry = scaled % 1000;
    const uint32_t available = sound::LoadAvailable(t);
    const auto take = static_cast<uint32_t>(want < available ? want : available);
    // The missing bytes are not made up for later; the track is only marked as having run dry.
    if (want > take) sound::StoreRanDry(t, 1);
    if (take == 0) return;
    CheckTrack(t);
    uint8_t* p = sound::LoadReadPos(t);
    // Touch every byte taken, so that a ring smaller than it claims is caught.
    volatile uint8_t sink = 0;
    for (uint32_t i = 0; i < take; ++i) {
        sink = static_cast<uint8_t>(sink + *p);
        if (++p == t->ringEnd) p = t->ringStart;
    }
    // Position and count belong together: CheckTrack would fail between these two calls.
    sound::StoreReadPos(t, p);
    sound::SubtractAvailable(t, take);
    s.played += take;
}

void Service() {
    for (auto& [track, state] : g_tracks) Take(track, state);
}

uint32_t Open(MovraTrack* t, uint32_t) {
    if (g_control.refuse) return 0;
    if (t->ringStart == nullptr || t->ringEnd <= t->ringStart) Fail("track opened without a ring");
    TrackState s;
    s.last = platform::TimeGetTime();
    g_tracks[t] = s;
    return 1;
}

void Close(MovraTrack* t) {
    if (g_tracks.erase(t) == 0) Fail("closing a track that is not open");
}

TrackState* Find(MovraTrack* t) {
    auto it = g_tracks.find(t);
    if (it == g_tracks.end()) Fail("call for a track that is not open");
    return &it->second;
}

uint32_t Played(MovraTrack* t) {
    // Brings the ring up to the present first, so the count matches the clock at the moment of
    // asking.
    Service();
    return Find(t)->played;
}

void Reset(MovraTrack* t) {
    TrackState* s = Find(t);
    s->played = 0;
    s->carry = 0;
    s->last = platform::TimeGetTime();
}

void Suspend(MovraTrack* t) {
    // Plays the time up to now before the flag stops it.
    Service();
    Find(t)->suspended = true;
}

uint32_t Resume(MovraTrack* t) {
    TrackState* s = Find(t);
    // The track stays suspended, as after a real failure, and a later call may still succeed.
    if (g_control.resumeFails) return 0;
    s->suspended = false;
    s->last = platform::TimeGetTime();
    return 1;
}

uint32_t VolumePan(MovraTrack* t, uint32_t, uint32_t) {
    Find(t);
    return 1;
}

}  // namespace

bool InstallFuzzDriver() {
    if (!g_installed) {
        // Runs once per process after it succeeds; a failed installation is tried again on the
        // next call.
        const SoundDriver driver{Service, Open, Close, Played, Reset, Suspend, Resume, VolumePan};
        g_installed = MovraInstallSoundDriver(&driver) != 0;
    }
    return g_installed;
}

// Clears the switches only. Open tracks stay, so the leak count remains true.
void ResetFuzzDriver() { g_control = DriverControl{}; }

DriverControl& FuzzDriverControl() { return g_control; }

size_t FuzzDriverOpenTracks() { return g_tracks.size(); }

void CheckTrack(const MovraTrack* track) {
    auto* t = const_cast<MovraTrack*>(track);
    const uint8_t* read = sound::LoadReadPos(t);
    const uint32_t available = sound::LoadAvailable(t);
    if (t->ringEnd - t->ringStart != static_cast<ptrdiff_t>(t->ringSize)) Fail("ring end is not start + size");
    if (read < t->ringStart || read >= t->ringEnd) Fail("read position outside the ring");
    if (t->writePos < t->ringStart || t->writePos >= t->ringEnd) Fail("write position outside the ring");
    if (available > t->ringSize) Fail("more available than the ring holds");
    // With a ring of 8192, a read offset of 8000 and 500 available, the write offset must be 8500
    // % 8192 = 308. Full and empty rings both have equal positions; only the count tells them
    // apart.
    const auto offset = static_cast<uint64_t>(read - t->ringStart) + available;
    if (t->ringStart + offset % t->ringSize != t->writePos) Fail("read position + available is not the write position");
}

}  // namespace movra::fuzz
