/*
 * Acts as a sound device whose playing speed follows the virtual clock. Service runs Take on each
 * open track, which removes from the ring the bytes due since the last call and keeps a copy for
 * the tests. Played does the same before it answers. Open and Close add and erase the per-track
 * state, while the shared configuration and call counters let a test steer the driver and see how
 * it was used.
 */
#include "test_driver.h"

#include <algorithm>
#include <map>

#include "platform/clock.h"
#include "sound/track_sync.h"

namespace sound_test {
namespace {

struct TrackState {
    uint32_t played = 0;
    uint32_t last = 0;
    uint64_t carry = 0;
    bool suspended = false;
    std::vector<uint8_t> taken;
};

DriverConfig g_config;
DriverCalls g_calls;
std::map<const MovraTrack*, TrackState> g_tracks;

void Take(MovraTrack* t, TrackState& s) {
    const uint32_t now = movra::platform::TimeGetTime();
    // Unsigned subtraction stays right when the millisecond clock wraps.
    const uint32_t elapsed = now - s.last;
    s.last = now;
    // last has already moved on, so time spent suspended is not played later.
    if (s.suspended) return;
    // The carry keeps fractions of a byte: at 88200 bytes per second and normal speed, five 1 ms
    // steps play 88 four times and then 89, 441 in all.
    const uint64_t scaled = uint64_t{elapsed} * t->bytesPerSecond * g_config.speedNum + s.carry;
    const uint64_t unit = 1000ull * g_config.speedDen;
    const uint64_t want = scaled / unit;
    s.carry = scaled % unit;
    const uint32_t available = movra::sound::LoadAvailable(t);
    const auto take = static_cast<uint32_t>(std::min<uint64_t>(want, available));
    // The shortfall is not carried over; those bytes are simply never played.
    if (want > take) movra::sound::StoreRanDry(t, 1);
    if (take == 0) return;
    uint8_t* p = movra::sound::LoadReadPos(t);
    for (uint32_t i = 0; i < take; ++i) {
        s.taken.push_back(*p);
        if (++p == t->ringEnd) p = t->ringStart;
    }
    movra::sound::StoreReadPos(t, p);
    movra::sound::SubtractAvailable(t, take);
    s.played += take;
}

void Service() {
    ++g_calls.service;
    for (auto& [track, state] : g_tracks) Take(const_cast<MovraTrack*>(track), state);
}

uint32_t Open(MovraTrack* t, uint32_t) {
    ++g_calls.open;
    // A refused open is counted but leaves no state behind.
    if (g_config.refuse) return 0;
    TrackState s;
    s.last = movra::platform::TimeGetTime();
    g_tracks[t] = s;
    return 1;
}

void Close(MovraTrack* t) {
    ++g_calls.close;
    g_tracks.erase(t);
}

uint32_t Played(MovraTrack* t) {
    ++g_calls.played;
    Service();
    auto it = g_tracks.find(t);
    return it == g_tracks.end() ? 0 : it->second.played;
}

void Reset(MovraTrack* t) {
    ++g_calls.reset;
    auto it = g_tracks.find(t);
    if (it == g_tracks.end()) return;
    it->second.played = 0;
    it->second.carry = 0;
    // Without this, time from before the reset would count as playing. The ring itself is left to
    // the caller.
    it->second.last = movra::platform::TimeGetTime();
}

void Suspend(MovraTrack* t) {
    ++g_calls.suspend;
    auto it = g_tracks.find(t);
    if (it != g_tracks.end()) it->second.suspended = true;
}

uint32_t Resume(MovraTrack* t) {
    ++g_calls.resume;
    if (g_config.resumeFails) return 0;
    auto it = g_tracks.find(t);
    if (it != g_tracks.end()) {
        it->second.suspended = false;
        it->second.last = movra::platform::TimeGetTime();
    }
    return 1;
}

uint32_t VolumePan(MovraTrack*, uint32_t, uint32_t) { return 0; }

const SoundDriver kTable = {Service, Open, Close, Played, Reset, Suspend, Resume, VolumePan};

}  // namespace

void InstallTestDriver() { MovraInstallSoundDriver(&kTable); }
const SoundDriver& TestDriverTable() { return kTable; }

// Open tracks keep their state; only Close removes it.
void ResetTestDriver() {
    g_config = DriverConfig{};
    g_calls = DriverCalls{};
}

DriverConfig& Config() { return g_config; }
DriverCalls& Calls() { return g_calls; }

// Does not run Service, so it gives the count as of the last one and leaves the call counters
// alone.
uint32_t PlayedBytes(const MovraTrack* track) {
    auto it = g_tracks.find(track);
    return it == g_tracks.end() ? 0 : it->second.played;
}

const std::vector<uint8_t>& Taken(const MovraTrack* track) {
    static const std::vector<uint8_t> kNone;
    auto it = g_tracks.find(track);
    return it == g_tracks.end() ? kNone : it->second.taken;
}

size_t OpenTracks() { return g_tracks.size(); }

}  // namespace sound_test
