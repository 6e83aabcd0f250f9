#include "stream/tracks.h"

#include <algorithm>
#include <cstring>

#include "decode/audio.h"
#include "platform/accounted_alloc.h"
#include "sound/driver_table.h"
#include "sound/track_sync.h"
#include "sound/waveout.h"
#include "stream/sound_clock.h"

namespace movra::stream {
namespace {

uint8_t* g_work = nullptr;

}  // namespace

uint8_t* AudioWorkBuffer() { return g_work; }

bool OpenTrack(Movra* movra, int n) {
    if (movra == nullptr || n < 0 || n >= MOVRA_MAX_TRACKS || movra->tracks[n] == nullptr) return false;
    if (!sound::DriverInstalled()) sound::InstallWaveOutDriver();
    const uint32_t format = movra->header.audioFormat[n];
    const uint32_t rate = format & MVR_AUDIO_RATE_MASK;
    if ((format & MVR_AUDIO_PRESENT) == 0 || rate == 0) return false;
    if (!decode::SampleRatePlayable(rate)) return false;
    const uint32_t sixteen = (format & MVR_AUDIO_16BIT) != 0 ? 1 : 0;
    const uint32_t stereo = (format & MVR_AUDIO_STEREO) != 0 ? 1 : 0;
    const uint32_t bytesPerSecond = rate << (sixteen + stereo);

    if (g_work == nullptr) {
        g_work = static_cast<uint8_t*>(platform::AccountedAlloc(movra, decode::kAudioWorkSize));
        if (g_work == nullptr) return false;
    }

    MovraTrack* t = movra->tracks[n];
    std::memset(t, 0, sizeof(*t));
    t->bytesPerSecond = bytesPerSecond;
    t->frameBytes1024 =
        static_cast<uint32_t>(uint64_t{bytesPerSecond * 1024u} * movra->period / 100000u);
    t->lateFraction = bytesPerSecond * 512u;
    uint32_t ringSize = bytesPerSecond + (t->frameBytes1024 >> 9);
    ringSize = std::max<uint32_t>((ringSize + 4095u) & ~4095u, 8192u);
    auto* ring = static_cast<uint8_t*>(platform::AccountedAlloc(movra, ringSize));
    if (ring == nullptr) return false;
    t->ringSize = ringSize;
    t->ringStart = ring;
    t->ringEnd = ring + ringSize;
    t->readPos = ring;
    t->writePos = ring;
    t->sampleRate = rate;
    t->sixteenBit = sixteen;
    t->stereo = stereo;
    // The ring starts as silence: switching the sound on at a frame before
    // a whole lead was written replays nothing undefined.
    std::memset(ring, sixteen != 0 ? 0 : 0x80, ringSize);

    const SoundDriver& d = sound::Driver();
    if (d.SoundOpenTrack == nullptr || d.SoundOpenTrack(t, movra->options) == 0) {
        platform::AccountedFree(movra, ring, ringSize);
        t->ringStart = t->ringEnd = t->readPos = t->writePos = nullptr;
        return false;
    }
    // A lead longer than the ring could never be buffered; keeping it
    // within the ring keeps the restart of MovraSetSound inside it.
    t->leadBytes = std::min(movra->header.leadSize[n] & ~3u, ringSize);
    if (movra->masterTrack == -1) movra->masterTrack = n;
    sound::AddOpenTrack();
    return true;
}

void CloseTracks(Movra* movra) {
    if (movra != nullptr) {
        const SoundDriver& d = sound::Driver();
        for (MovraTrack*& t : movra->tracks) {
            if (t == nullptr) continue;
            if (d.SoundCloseTrack != nullptr) d.SoundCloseTrack(t);
            platform::AccountedFree(movra, t->ringStart, t->ringSize);
            platform::AccountedFree(movra, t, sizeof(MovraTrack));
            t = nullptr;
            sound::RemoveOpenTrack();
        }
        movra->masterTrack = -1;
    }
    if (sound::OpenTrackCount() == 0 && g_work != nullptr) {
        AlignedFree(g_work);
        g_work = nullptr;
    }
}

namespace {

// After the sound ran dry, silence up to the lead (whole sample frames, within
// the room left after n bytes) so that playing resumes with its lead again.
uint32_t RefillLead(MovraTrack* t, uint32_t n, uint32_t room, uint32_t frameSize) {
    if (t->ranDrySeen != 0) {
        sound::StoreRanDry(t, 0);
        t->ranDrySeen = 0;
    }
    if (sound::LoadRanDry(t) == 0) return 0;
    t->ranDrySeen = 1;
    if (n >= t->leadBytes || t->totalWritten == 0) return 0;
    uint32_t fill = std::min(t->leadBytes - n, room - n);
    fill -= fill % frameSize;
    if (fill != 0) {
        t->silenceInserts += 1;
        t->writePos = decode::WriteSilence(t, t->writePos, fill);
        t->dueBase += fill;
    }
    return fill;
}

// Copies this frame's chunk of track k into its ring, as much as fits.
void FeedTrack(Movra* movra, int k) {
    MovraTrack* t = movra->tracks[k];
    const decode::AudioChunk c = decode::FindAudioChunk(movra, k);
    const uint32_t frameSize = decode::FrameSize(t);
    const uint32_t available = sound::LoadAvailable(t);
    const uint32_t room = t->ringSize - std::min(available, t->ringSize);
    // Whole sample frames only, so that the ring stays aligned.
    uint32_t n = std::min(c.n, room);
    n -= n % frameSize;

    const uint32_t fill = RefillLead(t, n, room, frameSize);
    decode::WriteChunk(t, c, n, g_work);
    t->totalWritten += fill + n;
    t->writePos = decode::RingAdvance(t, t->writePos, n);
    sound::AddAvailable(t, fill + n);
}

}  // namespace

void DecodeFrameAudio(Movra* movra) {
    if (movra == nullptr || movra->masterTrack < 0 || movra->masterTrack >= MOVRA_MAX_TRACKS) return;
    if (movra->soundOff != 0 || movra->tracks[movra->masterTrack] == nullptr || g_work == nullptr) return;
    MovraTrack* master = movra->tracks[movra->masterTrack];
    SoundClockAdvance(movra);

    master->emptyFrame = decode::FindAudioChunk(movra, movra->masterTrack).n == 0 ? 1 : 0;
    if (master->emptyFrame == 0) {
        SoundPoll();
        for (int k = movra->masterTrack; k < MOVRA_MAX_TRACKS; ++k)
            if (movra->tracks[k] != nullptr) FeedTrack(movra, k);
    }
    SoundClockResync(movra);
}

}  // namespace movra::stream
