// Random access: MovraSeek and the memory it may keep.
#include <algorithm>
#include <cstring>
#include <vector>

#include "decode/audio.h"
#include "movra/movra.h"
#include "sound/driver_table.h"
#include "sound/track_sync.h"
#include "stream/reader.h"
#include "stream/seek.h"
#include "stream/seek_points.h"
#include "stream/sequence.h"
#include "stream/sound_clock.h"
#include "stream/statistics.h"
#include "stream/tracks.h"

namespace movra::stream {
namespace {

// A chunk that claims more sound than this before the part a seek needs
// is outside any real file: its sound is left out.
constexpr uint64_t kMaxChunkDecode = uint64_t{1} << 26;

// Makes record frame current and parsed (palette applied); reads on from
// the current record when frame follows it.
bool VisitRecord(Movra* movra, uint32_t frame, bool next) {
    if (next) {
        movra->record += movra->sizeTable[movra->currentFrame];
        movra->currentFrame = frame;
        ReadFrameRecord(movra);
    } else {
        movra->currentFrame = frame;
        SeekToRecord(movra);
    }
    if (movra->readFailed != 0) return false;
    ParseFrameRecord(movra);
    return true;
}

}  // namespace

uint32_t RecordSoundBytes(const Movra* movra, int track) {
    const MovraTrack* t = movra->tracks[track];
    if (t == nullptr || movra->masterTrack < 0 || decode::FindAudioChunk(movra, movra->masterTrack).n == 0) return 0;
    const uint32_t n = decode::FindAudioChunk(movra, track).n;
    return n - n % decode::FrameSize(t);
}

namespace {

// Track k's n bytes of sound in the current record as the ring would get
// them (silence where the chunk does not decode), into out.
void RecordSound(const Movra* movra, int k, uint8_t* out, uint32_t n) {
    MovraTrack linear{};
    linear.sixteenBit = movra->tracks[k]->sixteenBit;
    linear.stereo = movra->tracks[k]->stereo;
    linear.ringStart = linear.writePos = out;
    linear.ringEnd = out + n;
    linear.ringSize = n;
    decode::WriteChunk(&linear, decode::FindAudioChunk(movra, k), n, AudioWorkBuffer());
}

uint32_t FrameBytes(const MovraTrack* t) { return decode::FrameSize(t); }

// The byte of track k's sound that plays when frame shows: the clock's
// position, or without frame timing the file's lead before the end of the
// frame's sound.
uint64_t SoundAtFrame(const Movra* movra, const MovraSeekPoints* s, int k, uint32_t frame) {
    const MovraTrack* t = movra->tracks[k];
    uint64_t at;
    if (movra->period != 0) {
        at = uint64_t{frame} * t->frameBytes1024 >> 10;
    } else {
        const uint64_t end = s->sound[k][frame + 1];
        at = end > t->leadBytes ? end - t->leadBytes : 0;
    }
    return at - at % FrameBytes(t);
}

// Copies bytes into track t's ring at writePos (the track is suspended).
void PutSound(MovraTrack* t, const uint8_t* from, uint32_t count) {
    const uint32_t room = t->ringSize - std::min(sound::LoadAvailable(t), t->ringSize);
    count = std::min(count, room);
    count -= count % FrameBytes(t);
    const uint32_t written = count;
    while (count != 0) {
        const uint32_t piece = std::min(count, static_cast<uint32_t>(t->ringEnd - t->writePos));
        std::memcpy(t->writePos, from, piece);
        from += piece;
        count -= piece;
        t->writePos += piece;
        if (t->writePos == t->ringEnd) t->writePos = t->ringStart;
    }
    sound::AddAvailable(t, written);
}

enum class Restart { ReadFailed, ResumeFailed, Done };

// Restarts every played track with the sound from frame's time up to where
// frame's own sound begins (MovraFrameDecode adds that), the clock at the
// device's position. The current record is frame's and stays so; the
// palette is parsed again on the way (the caller keeps its own).
Restart RestartSound(Movra* movra, MovraSeekPoints* s, uint32_t frame) {
    const SoundDriver& d = sound::Driver();
    uint32_t played = 0;
    for (MovraTrack* t : movra->tracks)
        if (t != nullptr) ++played;
    // Another file's tracks share the device: its count is not reset.
    const bool reset = sound::OpenTrackCount() == played;
    uint32_t first = frame;
    uint64_t from[MOVRA_MAX_TRACKS] = {};
    for (int k = 0; k < MOVRA_MAX_TRACKS; ++k) {
        MovraTrack* t = movra->tracks[k];
        if (t == nullptr) continue;
        if (d.SoundSuspendTrack != nullptr) d.SoundSuspendTrack(t);
        if (reset && d.SoundResetTrack != nullptr) d.SoundResetTrack(t);
        sound::StoreAvailable(t, 0);
        sound::StoreReadPos(t, t->writePos);
        sound::StoreRanDry(t, 0);
        t->ranDrySeen = 0;
        t->emptyFrame = 0;
        from[k] = SoundAtFrame(movra, s, k, frame);
        const std::vector<uint64_t>& starts = s->sound[k];
        // The last frame whose sound begins at or before that byte.
        const auto it = std::upper_bound(starts.begin(), starts.begin() + frame + 1, from[k]);
        const auto j = static_cast<uint32_t>(std::max<ptrdiff_t>(it - starts.begin() - 1, 0));
        first = std::min(first, j);
    }
    if (first < frame) {
        std::vector<uint8_t> chunk;
        for (uint32_t f = first; f < frame; ++f) {
            if (!VisitRecord(movra, f, f != first)) return Restart::ReadFailed;
            for (int k = 0; k < MOVRA_MAX_TRACKS; ++k) {
                MovraTrack* t = movra->tracks[k];
                if (t == nullptr) continue;
                const uint64_t start = s->sound[k][f], end = s->sound[k][f + 1];
                if (end <= from[k]) continue;
                // Only as much as the ring takes after the skipped part.
                const uint64_t skip = from[k] > start ? from[k] - start : 0;
                const uint64_t n = std::min<uint64_t>(end - start, skip + t->ringSize);
                if (n > kMaxChunkDecode) continue;
                chunk.resize(static_cast<size_t>(n));
                RecordSound(movra, k, chunk.data(), static_cast<uint32_t>(n));
                PutSound(t, chunk.data() + skip, static_cast<uint32_t>(n - skip));
            }
        }
        if (!VisitRecord(movra, frame, true)) return Restart::ReadFailed;
    }
    for (MovraTrack* t : movra->tracks) {
        if (t == nullptr) continue;
        const uint32_t position = d.SoundPlayedBytes != nullptr ? d.SoundPlayedBytes(t) : 0;
        SoundClockRestart(t, position);
        t->totalWritten = position + sound::LoadAvailable(t);
    }
    movra->audioPending = 0;
    for (MovraTrack* t : movra->tracks) {
        if (t == nullptr) continue;
        if (d.SoundResumeTrack == nullptr || d.SoundResumeTrack(t) == 0) return Restart::ResumeFailed;
        SoundPoll();
        sound::StoreRanDry(t, 0);
    }
    return Restart::Done;
}

// Makes the sound positions known through frame (walking the records not
// yet walked in order); the current record is frame's afterwards.
bool KnowSoundThrough(Movra* movra, MovraSeekPoints* s, uint32_t frame) {
    NoteRecordSound(movra, s);
    uint32_t known = frame + 1;
    for (const auto& starts : s->sound)
        if (!starts.empty()) known = std::min<uint32_t>(known, static_cast<uint32_t>(starts.size() - 1));
    for (uint32_t f = known; f <= frame && known <= frame; ++f) {
        if (!VisitRecord(movra, f, f != known)) return false;
        NoteRecordSound(movra, s);
    }
    return true;
}

// After a seek with the sound off, the sound goes off until switched on.
void SoundAfterSeekPending(Movra* movra, MovraSeekPoints* s) {
    movra->soundOff = 1;
    // Should the restart below not apply, the lead starts from silence.
    movra->soundOffFrame = 0xFFFFFFFFu;
    s->soundAfterSeek = true;
}

}  // namespace
}  // namespace movra::stream

extern "C" uint32_t MovraSeek(Movra* movra, uint32_t frame) {
    using namespace movra;
    using namespace movra::stream;
    if (movra == nullptr || movra->readFailed != 0 || frame >= movra->header.frameCount) return 0;
    MovraSeekPoints* s = SeekPoints(movra);
    if (s == nullptr) return 0;
    SoundPoll();
    StopFrameTimers(movra);
    SyncSeekOutput(movra, s);

    const int32_t base = NearestSeekPoint(s, frame);
    uint32_t from = 0;
    if (base >= 0) {
        RestoreSeekPoint(movra, s, base);
        from = s->points[static_cast<size_t>(base)].frame + 1;
    } else {
        ClearPicture(movra);
        std::memset(movra->palette, 0, sizeof movra->palette);
    }
    movra->paletteFrame = -1;
    StartSeekRun(s, base, from);
    for (uint32_t f = from; f <= frame; ++f) {
        if (!VisitRecord(movra, f, f != from)) return 0;
        if (f == frame) break;
        if (movra->output != nullptr) DecodePicture(movra);
        s->expect = f + 1;
        NoteFrameInRun(movra, s);
    }
    // The walks below parse records again: the palette is the one now.
    uint8_t shown[sizeof movra->palette];
    std::memcpy(shown, movra->palette, sizeof shown);
    if (!KnowSoundThrough(movra, s, frame)) return 0;
    s->soundAfterSeek = false;
    if (movra->masterTrack != -1) {
        if (movra->soundOff != 0) {
            SoundAfterSeekPending(movra, s);
        } else {
            const Restart r = RestartSound(movra, s, frame);
            if (r == Restart::ReadFailed) return 0;
            if (r == Restart::ResumeFailed) SoundAfterSeekPending(movra, s);
        }
    }
    std::memcpy(movra->palette, shown, sizeof shown);
    movra->currentFrame = frame;
    movra->dueLatch = 0;
    movra->nextDue = 0xFFFFFFFFu;
    movra->paletteChanged = 1;
    movra->rectState = 0;
    movra->rectCount = 0;
    s->expect = frame;
    s->wholePicture = true;
    const SoundDriver& d = sound::Driver();
    if (d.SoundService != nullptr) d.SoundService();
    return 1;
}

namespace movra::stream {

int32_t ResumeSoundAfterSeek(Movra* movra, int32_t on) {
    MovraSeekPoints* s = movra->seekPoints;
    if (s == nullptr || !s->soundAfterSeek) return -1;
    const uint32_t frame = movra->currentFrame;
    if (on < 0 || frame >= movra->header.frameCount || movra->readFailed != 0) {
        s->soundAfterSeek = false;
        return -1;
    }
    uint8_t palette[sizeof movra->palette];
    std::memcpy(palette, movra->palette, sizeof palette);
    const uint32_t changed = movra->paletteChanged;
    const Restart r = KnowSoundThrough(movra, s, frame) ? RestartSound(movra, s, frame) : Restart::ReadFailed;
    std::memcpy(movra->palette, palette, sizeof palette);
    movra->paletteChanged = changed;
    if (r != Restart::Done) return 0;
    s->soundAfterSeek = false;
    movra->soundOff = 0;
    const SoundDriver& d = sound::Driver();
    if (d.SoundService != nullptr) d.SoundService();
    return 1;
}

}  // namespace movra::stream

extern "C" void MovraSetSeekBudget(Movra* movra, uint32_t bytes) {
    using namespace movra::stream;
    if (movra == nullptr) return;
    MovraSeekPoints* s = SeekPoints(movra);
    if (s == nullptr) return;
    if (s->budget == bytes) return;
    s->budget = bytes;
    // The grid is chosen for the budget: it starts again.
    DropSeekPoints(movra, s);
}
