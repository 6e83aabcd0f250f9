#include "stream/sound_clock.h"

#include "decode/audio.h"
#include "sound/driver_table.h"
#include "sound/track_sync.h"
#include "stream/reader.h"
#include "stream/seek.h"

namespace movra::stream {
namespace {

// 256000 bytes in 1/1024 units: taken out of both fractions together so
// that they never overflow during a long file.
constexpr uint32_t kFoldFraction = 0x0FA00000u;
// Must stay equal to kFoldFraction / 1024, or a fold would shift the due position.
constexpr uint32_t kFoldBytes = 256000u;

// Gives null both for an index out of range, such as the -1 of a file without a master track, and
// for an empty slot; callers treat the two alike.
MovraTrack* Master(Movra* movra) {
    if (movra->masterTrack < 0 || movra->masterTrack >= MOVRA_MAX_TRACKS) return nullptr;
    return movra->tracks[movra->masterTrack];
}

// Byte positions are 32-bit and wrap after 2^32 bytes (93 minutes of
// 192 kHz 16-bit stereo; a looped file goes on for days): they are
// compared by their difference, never by value.
uint32_t DuePosition(const MovraTrack* t) { return t->dueBase + (t->dueFraction >> 10); }
uint32_t LatePosition(const MovraTrack* t) { return t->dueBase + (t->lateFraction >> 10); }
// Whether byte position a comes after b (they lie within 2 GB of each other).
bool After(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

uint32_t PlayedBytes(MovraTrack* t) {
    const SoundDriver& d = sound::Driver();
    return d.SoundPlayedBytes != nullptr ? d.SoundPlayedBytes(t) : 0;
}

}  // namespace

uint8_t VideoIsLate(Movra* movra) {
    MovraTrack* t = Master(movra);
    if (t == nullptr || movra->soundOff != 0) return 0;
    if (t->emptyFrame != 0) return 0;
    const uint32_t played = PlayedBytes(t);
    if (After(LatePosition(t), played)) return 0;
    movra->audioPending = 0;
    return 1;
}

uint32_t SoundFramePending(Movra* movra) {
    MovraTrack* t = Master(movra);
    if (t == nullptr || movra->audioPending == 0 || movra->soundOff != 0) return 0;
    const uint32_t played = PlayedBytes(t) + 8;
    if (After(DuePosition(t), played)) {
        ReadAheadBlock(movra);
        return 1;
    }
    movra->audioPending = 0;
    return 0;
}

void SoundClockAdvance(Movra* movra) {
    MovraTrack* t = Master(movra);
    if (t == nullptr) return;
    if (movra->period != 0) movra->audioPending = 1;
    t->dueFraction += t->frameBytes1024;
    t->lateFraction += t->frameBytes1024;
    if (t->dueFraction > kFoldFraction && t->lateFraction > 0x02000000u) {
        // The 256000 bytes taken from dueFraction go into dueBase, so DuePosition gives the same
        // result before and after.
        t->dueFraction -= kFoldFraction;
        t->lateFraction -= kFoldFraction;
        t->dueBase += kFoldBytes;
    }
}

void SoundClockResync(Movra* movra) {
    MovraTrack* t = Master(movra);
    if (t == nullptr) return;
    if (After(DuePosition(t), t->totalWritten)) SoundClockRestart(t, t->totalWritten);
}

// Moves the due position to base while keeping the distance between the two fractions: due 5000
// and late 9000 become 0 and 4000.
void SoundClockRestart(MovraTrack* track, uint32_t base) {
    track->lateFraction -= track->dueFraction;
    track->dueFraction = 0;
    track->dueBase = base;
}

void ResetTracksForSeek(Movra* movra) {
    MovraTrack* master = Master(movra);
    if (master == nullptr || master->totalWritten == 0) return;
    uint32_t played = 0;
    for (MovraTrack* t : movra->tracks)
        if (t != nullptr) ++played;
    // Another file's tracks share the device: leave everything as it is.
    if (sound::OpenTrackCount() != played) return;
    const SoundDriver& d = sound::Driver();
    for (MovraTrack* t : movra->tracks) {
        if (t == nullptr) continue;
        if (d.SoundResetTrack != nullptr) d.SoundResetTrack(t);
        sound::StoreAvailable(t, 0);
        // Dropping the unread bytes means moving the read position up to writePos as well as
        // clearing the count; the two must agree.
        sound::StoreReadPos(t, t->writePos);
        SoundClockRestart(t, 0);
        t->totalWritten = 0;
    }
}

}  // namespace movra::stream

extern "C" uint32_t MovraSetSound(Movra* movra, int32_t on) {
    using namespace movra;
    if (movra == nullptr) return 0;
    if (movra->masterTrack == -1) return 1;
    const SoundDriver& d = sound::Driver();
    if (on == 0) {
        if (movra->soundOff == 0) {
            movra->soundOffFrame = movra->currentFrame;
            movra->soundOff = 1;
            for (MovraTrack* t : movra->tracks) {
                if (t == nullptr) continue;
                if (d.SoundSuspendTrack != nullptr) d.SoundSuspendTrack(t);
                t->totalWritten -= sound::LoadAvailable(t);
                sound::StoreAvailable(t, 0);
                sound::StoreReadPos(t, t->writePos);
            }
        }
    } else if (movra->soundOff != 0) {
        // After a seek made while off, that restarts the tracks instead.
        const int32_t resumed = stream::ResumeSoundAfterSeek(movra, on);
        if (resumed == 0) return 0;
        for (MovraTrack* t : movra->tracks) {
            if (resumed > 0) break;
            if (t == nullptr) continue;
            const uint32_t played = stream::PlayedBytes(t);
            if (movra->currentFrame != 0) {
                const uint32_t old = sound::LoadAvailable(t);
                const auto offset = static_cast<uint32_t>(t->writePos - t->ringStart);
                uint8_t* readPos = offset >= t->leadBytes ? t->writePos - t->leadBytes
                                                          : t->writePos + (t->ringSize - t->leadBytes);
                // The bytes before writePos are the last ones decoded; they
                // are still the right sound only if no frame went by.
                if (movra->currentFrame != movra->soundOffFrame || on < 0)
                    decode::WriteSilence(t, readPos, t->leadBytes);
                sound::StoreReadPos(t, readPos);
                sound::StoreAvailable(t, t->leadBytes);
                stream::SoundClockRestart(t, played);
                t->totalWritten += t->leadBytes - old;
            }
            if (d.SoundResumeTrack == nullptr || d.SoundResumeTrack(t) == 0) return 0;
            SoundPoll();
            sound::StoreRanDry(t, 0);
        }
        movra->soundOff = 0;
    }
    if (d.SoundService != nullptr) d.SoundService();
    return 1;
}
