#include "sound/buffer_driver.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/audio.h"
#include "platform/backend.h"
#include "platform/clock.h"
#include "platform/debug_lines.h"
#include "sound/driver_areas.h"
#include "sound/driver_common.h"
#include "sound/driver_table.h"
#include "sound/ring_copy.h"
#include "sound/track_sync.h"

namespace movra::sound {
namespace {

using platform::AudioOutput;
using platform::SoundBuffer;

// Creation flags kept per track, with the values the format's tools know.
constexpr uint32_t kCapsCtrlPan = 0x40;
constexpr uint32_t kCapsCtrlVolume = 0x80;
constexpr uint32_t kCapsGlobalFocus = 0x8000;
constexpr uint32_t kCapsGetCurrentPosition2 = 0x10000;

constexpr uint32_t kNone = 0xFFFFFFFFu;  // no silence tail pending
constexpr uint32_t kTimerPeriodMs = 75;
constexpr uint32_t kThrottleMs = 10;

// The track's fields in its driver areas.
enum Field : int {
    kNext,              // next track in the list
    kBufferSize,        // bytes in the sound buffer
    kPanHundredths,     // the last pan set, in hundredths of a dB
    kSoundBuffer,       // SoundBuffer*, null while suspended or when creation failed
    kWriteOffset,       // where the next data go
    kStopped,           // 1: stopped, to be filled from offset 0 and started
    kTotalWritten,      // track bytes written since open or reset (64-bit)
    kFreeBytes,         // bytes that may be overwritten
    kLastPlayCursor,    // play cursor seen at the previous service
    kDataEnd,           // just past the last data before a silence tail, or kNone
    kSilenceEnd,        // just past that silence tail
    kLastPosition,      // played-byte value last derived from the cursor (64-bit)
    kLastPositionTime,  // when it was derived
    kHighestPosition,   // highest played-byte value returned (64-bit)
    kBufferFlags,       // creation flags
    kVolumeHundredths,  // the last volume set, in hundredths of a dB
    kFieldCount
};
static_assert(kFieldCount <= kAreaWords);

// Process-wide state. The lock stands for the busy count: the service only
// tries it (and does nothing when another operation holds it), every other
// operation takes it, so that none frees a buffer or unlinks a track while
// a service on the timer's thread is using it.
std::mutex g_lock;
bool g_installed = false;
AudioOutput* g_object = nullptr;
bool g_createdHere = false;
uintptr_t g_window = 0;
uint32_t g_liveBuffers = 0;
TrackList g_tracks(kNext);
uint32_t g_nextService = 0;
bool g_nextServiceSet = false;
platform::TimerId g_timer = 0;

SoundBuffer* Buffer(MovraTrack* t) { return Pointer<SoundBuffer>(t, kSoundBuffer); }

// The cooperative level has no counterpart here: the platform mixes for
// every window, so setting it cannot fail and only the window is reported.
void SetWindowLocked(uintptr_t window) {
    g_window = window;
    if (g_object != nullptr) platform::DebugLine("DirectSound using HWND: ", static_cast<int64_t>(window));
}

bool CreateObjectLocked() {
    if (g_object != nullptr) return true;
    platform::Backend* backend = platform::SoundBackend();
    if (backend == nullptr || backend->audio == nullptr) {
        platform::DebugLine("Unable to create DirectSound object - error #: ", platform::kAudioUnknownError);
        return false;
    }
    g_object = backend->audio;
    g_createdHere = true;
    // The window last given, else none (0): the platform lists no windows
    // to find one of this process by.
    SetWindowLocked(g_window);
    return true;
}

void ReleaseObjectLocked() {
    if (g_createdHere && g_object != nullptr) g_object = nullptr;
}

bool CreateBufferLocked(MovraTrack* t) {
    const platform::AudioFormat format = TrackFormat(t);
    const uint32_t size = Word(t, kBufferSize);
    const uint32_t flags = Word(t, kBufferFlags);
    std::unique_ptr<SoundBuffer> buffer;
    if ((flags & kCapsGlobalFocus) != 0)
        buffer = g_object->CreateSoundBufferWithFlags(format, size, platform::kBufferGlobalFocus);
    if (buffer == nullptr) buffer = g_object->CreateSoundBufferWithFlags(format, size, 0);
    if (buffer == nullptr) {
        int32_t error = platform::AudioLastError();
        if (error == platform::kAudioOk) error = platform::kAudioUnknownError;
        platform::DebugLine("Unable to create sound buffer - Error #: ", error);
        return false;
    }
    SetPointer(t, kSoundBuffer, buffer.release());
    ++g_liveBuffers;
    SetWord64(t, kLastPosition, 0);
    SetWord(t, kStopped, 1);
    SetWord(t, kDataEnd, kNone);
    SetWord64(t, kHighestPosition, 0);
    return true;
}

void ReleaseBufferLocked(MovraTrack* t) {
    SoundBuffer* buffer = Buffer(t);
    if (buffer == nullptr) return;
    buffer->Stop();
    delete buffer;
    SetPointer<SoundBuffer>(t, kSoundBuffer, nullptr);
    --g_liveBuffers;
}

// Copies up to n bytes of the ring into dest; gives the bytes copied.
uint32_t TakeFromRing(MovraTrack* t, uint8_t* dest, uint32_t n) {
    if (dest == nullptr || n == 0) return 0;
    StoreReadPos(t, RingCopy(dest, LoadReadPos(t), t->ringStart, t->ringEnd, n));
    SubtractAvailable(t, n);
    return n;
}

// One track's share of the service (f: the space that may be written, w:
// where to write).
void ServiceTrack(MovraTrack* t) {
    SoundBuffer* buffer = Buffer(t);
    const uint32_t size = Word(t, kBufferSize);
    uint32_t f = size;
    uint32_t w = 0;
    bool runOut = false;
    if (Word(t, kStopped) != 0) {
        SetWord(t, kDataEnd, kNone);
    } else {
        const uint32_t p = buffer->PlayCursor();
        const uint32_t d = Word(t, kDataEnd);
        if (d != kNone) runOut = BufferDriverTailReached(d, Word(t, kSilenceEnd), p);
        if (!runOut) {
            const uint32_t last = Word(t, kLastPlayCursor);
            const uint32_t consumed = p >= last ? p - last : size - last + p;
            SetWord(t, kLastPlayCursor, p);
            f = consumed + Word(t, kFreeBytes);
            // Everything written has played, or the cursor lapped the data.
            runOut = f >= size;
            w = Word(t, kWriteOffset);
        }
        if (runOut) {
            StoreRanDry(t, 1);
            buffer->Stop();
            buffer->SetPlayCursor(0);
            SetWord(t, kStopped, 1);
            w = 0;
            SetWord(t, kDataEnd, kNone);
            f = size;
        }
    }

    SetWord(t, kFreeBytes, f);
    if (f > size / 4 && Word(t, kDataEnd) == kNone) {
        const uint32_t available = LoadAvailable(t);
        platform::BufferRegions r;
        if (available > 3) {
            // Whole 16-bit stereo frames, so that a frame never splits.
            const uint32_t n = std::min(f, available) & ~3u;
            if (buffer->Lock(w, n, r)) {
                TakeFromRing(t, r.first, r.firstLength);
                TakeFromRing(t, r.second, r.secondLength);
                buffer->Unlock();
                SetWord(t, kWriteOffset, (w + n) % size);
                SetWord64(t, kTotalWritten, Word64(t, kTotalWritten) + n);
                SetWord(t, kFreeBytes, f - n);
            }
        } else {
            if (Word(t, kStopped) != 0) return;  // nothing to start with
            if (f > 4u * size / 5u) {
                // The ring ran dry: let the buffer play out into silence.
                const uint32_t length = ((size / 4) & ~3u) + available;
                if (buffer->Lock(w, length, r)) {
                    const uint32_t first = TakeFromRing(t, r.first, std::min(available, r.firstLength));
                    const uint32_t second = TakeFromRing(t, r.second, std::min(available - first, r.secondLength));
                    const uint8_t silence = SilenceByte(t);
                    std::memset(r.first + first, silence, r.firstLength - first);
                    if (r.second != nullptr) std::memset(r.second + second, silence, r.secondLength - second);
                    buffer->Unlock();
                    const uint32_t copied = first + second;
                    SetWord(t, kDataEnd, (w + copied) % size);
                    SetWord(t, kSilenceEnd, (w + length) % size);
                    SetWord(t, kWriteOffset, (w + length) % size);
                    SetWord64(t, kTotalWritten, Word64(t, kTotalWritten) + copied);
                    SetWord(t, kFreeBytes, f - copied);
                    StoreRanDry(t, 1);
                }
            }
        }
    }

    if (Word(t, kStopped) != 0) {
        // The platform mixes at its own rate: the first track's format
        // needs no primary buffer.
        SetWord(t, kStopped, 0);
        buffer->Play();
        SetWord(t, kLastPlayCursor, 0);
    }
}

void Service() {
    std::unique_lock lock(g_lock, std::try_to_lock);
    if (!lock.owns_lock()) return;
    const uint32_t now = platform::TimeGetTime();
    if (!g_nextServiceSet) {
        g_nextServiceSet = true;
        g_nextService = now;
    }
    // Differences, not values: the clock wraps, and may read 0. A time
    // further ahead than the throttle means the clock was set back.
    const auto ahead = static_cast<int32_t>(g_nextService - now);
    if (ahead > 0 && ahead <= static_cast<int32_t>(kThrottleMs)) return;
    g_nextService = now + kThrottleMs;
    for (MovraTrack* t = g_tracks.Head(); t != nullptr; t = g_tracks.Next(t))
        if (Buffer(t) != nullptr) ServiceTrack(t);
}

void TimerTick() { Driver().SoundService(); }

uint32_t OpenTrack(MovraTrack* t, uint32_t openFlags) {
    if (t == nullptr || t->bytesPerSecond == 0) return 0;
    platform::DebugLine("Using DirectSound");
    std::lock_guard lock(g_lock);
    ClearAreas(t);
    SetWord(t, kBufferSize, BufferDriverSize(t->bytesPerSecond));
    if (!CreateObjectLocked()) return 0;
    uint32_t flags = kCapsGetCurrentPosition2 | kCapsGlobalFocus;
    if ((openFlags & MOVRA_OPT_SOUND_PAN) != 0) flags |= kCapsCtrlPan;
    if ((openFlags & MOVRA_OPT_SOUND_VOLUME) != 0) flags |= kCapsCtrlVolume;
    SetWord(t, kBufferFlags, flags);
    SetWord64(t, kTotalWritten, 0);
    if (!CreateBufferLocked(t)) {
        if (g_liveBuffers == 0) ReleaseObjectLocked();
        return 0;
    }
    if (g_tracks.Empty()) {
        // Without a timer the decoder's own service calls still feed the
        // track, so a failed start only costs smoothness.
        platform::Backend* backend = platform::SoundBackend();
        if (backend != nullptr && backend->timers != nullptr)
            g_timer = backend->timers->StartTimer(kTimerPeriodMs, TimerTick);
    }
    g_tracks.Push(t);
    return 1;
}

void CloseTrack(MovraTrack* t) {
    if (t == nullptr) return;
    platform::TimerId stop = 0;
    {
        std::lock_guard lock(g_lock);
        if (g_tracks.Empty()) return;
        g_tracks.Remove(t);
        if (g_tracks.Empty()) std::swap(stop, g_timer);
    }
    // Stopping waits for a running tick, which may be waiting to try the lock.
    if (stop != 0) {
        platform::Backend* backend = platform::SoundBackend();
        if (backend != nullptr && backend->timers != nullptr) backend->timers->StopTimer(stop);
    }
    std::lock_guard lock(g_lock);
    ReleaseBufferLocked(t);
    if (g_tracks.Empty()) ReleaseObjectLocked();
}

uint32_t PlayedBytes(MovraTrack* t) {
    Driver().SoundService();
    if (t == nullptr) return 0;
    std::lock_guard lock(g_lock);
    // Counted in 64 bits, so that the count never returns below its peak
    // when it passes 2^32; the table's 32-bit count wraps with it.
    const uint64_t total = Word64(t, kTotalWritten);
    auto signedPos = static_cast<int64_t>(total);
    if (Buffer(t) != nullptr) signedPos -= int64_t{Word(t, kBufferSize)} - Word(t, kFreeBytes);
    auto pos = static_cast<uint64_t>(std::max<int64_t>(signedPos, 0));
    const uint32_t now = platform::TimeGetTime();
    const uint64_t last = Word64(t, kLastPosition);
    if (pos == last && last != 0) {
        // The cursor has not moved since: go on at the nominal rate.
        const uint64_t extra = uint64_t{now - Word(t, kLastPositionTime)} * t->bytesPerSecond / 1000u;
        pos = std::min(last + extra, total);
    } else {
        SetWord64(t, kLastPosition, pos);
        SetWord(t, kLastPositionTime, now);
    }
    const uint64_t highest = Word64(t, kHighestPosition);
    if (pos < highest) return static_cast<uint32_t>(highest);
    SetWord64(t, kHighestPosition, pos);
    return static_cast<uint32_t>(pos);
}

void ResetTrack(MovraTrack* t) {
    if (t == nullptr) return;
    std::lock_guard lock(g_lock);
    if (SoundBuffer* buffer = Buffer(t)) {
        buffer->Stop();
        buffer->SetPlayCursor(0);
    }
    SetWord(t, kStopped, 1);
    SetWord(t, kDataEnd, kNone);
    SetWord64(t, kLastPosition, 0);
    SetWord64(t, kHighestPosition, 0);
    SetWord64(t, kTotalWritten, 0);
    // Emptied here, under the lock, so that no service on the timer's
    // thread takes the old bytes before the decoder empties it too.
    StoreAvailable(t, 0);
    StoreReadPos(t, t->writePos);
}

// A track without a buffer is left alone by the service, so the decoder
// can empty the ring after this returns.
void SuspendTrack(MovraTrack* t) {
    if (t == nullptr) return;
    std::lock_guard lock(g_lock);
    ReleaseBufferLocked(t);
    if (g_liveBuffers == 0) ReleaseObjectLocked();
}

uint32_t ResumeTrack(MovraTrack* t) {
    if (t == nullptr) return 0;
    std::lock_guard lock(g_lock);
    if (Buffer(t) != nullptr) return 1;
    if (g_liveBuffers == 0 && !CreateObjectLocked()) return 0;
    if (!CreateBufferLocked(t)) {
        if (g_liveBuffers == 0) ReleaseObjectLocked();
        return 0;
    }
    return 1;
}

uint32_t SetVolumePan(MovraTrack* t, uint32_t volume, uint32_t pan) {
    if (t == nullptr) return 0;
    std::lock_guard lock(g_lock);
    SoundBuffer* buffer = Buffer(t);
    if (buffer == nullptr) return 0;
    const uint32_t flags = Word(t, kBufferFlags);
    // Each takes effect only on a buffer made for it.
    if ((flags & kCapsCtrlPan) != 0) SetWord(t, kPanHundredths, static_cast<uint32_t>(BufferDriverPan(pan)));
    if ((flags & kCapsCtrlVolume) != 0)
        SetWord(t, kVolumeHundredths, static_cast<uint32_t>(BufferDriverVolume(volume)));
    uint16_t left = 0, right = 0;
    BufferDriverGains(static_cast<int32_t>(Word(t, kVolumeHundredths)), static_cast<int32_t>(Word(t, kPanHundredths)),
                      left, right);
    buffer->SetVolume(left, right);
    return 0;
}

}  // namespace

uint32_t BufferDriverSize(uint32_t bytesPerSecond) { return (bytesPerSecond / 2 + 4095u) & ~4095u; }

bool BufferDriverTailReached(uint32_t dataEnd, uint32_t silenceEnd, uint32_t cursor) {
    if (dataEnd <= silenceEnd) return dataEnd <= cursor && cursor < silenceEnd;
    return cursor >= dataEnd || cursor < silenceEnd;
}

int32_t BufferDriverPan(uint32_t pan) { return static_cast<int32_t>(uint64_t{pan} * 20000u / 65536u) - 10000; }

int32_t BufferDriverVolume(uint32_t volume) {
    const uint64_t v = std::min<uint32_t>(volume, 32768u);
    return static_cast<int32_t>((v * 100000u / 32768u + 5u) / 10u) - 10000;
}

void BufferDriverGains(int32_t volume, int32_t pan, uint16_t& left, uint16_t& right) {
    // Hundredths of a decibel of attenuation to linear gain; a pan
    // attenuates the channel on the far side only.
    const auto gain = [](int32_t hundredths) {
        const double g = std::pow(10.0, std::min(hundredths, 0) / 2000.0);
        return static_cast<uint16_t>(std::lround(g * 65535.0));
    };
    left = gain(volume + std::min(-pan, 0));
    right = gain(volume + std::min(pan, 0));
}

bool InstallDirectSoundDriver(void* object) {
    {
        std::lock_guard lock(g_lock);
        // Remembered before the answer, as a repeated call always did.
        g_object = static_cast<AudioOutput*>(object);
        g_createdHere = false;
        if (DriverInstalled()) return g_installed;
    }
    platform::Backend* backend = platform::SoundBackend();
    if (backend == nullptr || backend->audio == nullptr || backend->timers == nullptr) {
        std::lock_guard lock(g_lock);
        g_object = nullptr;
        return false;
    }
    const SoundDriver table = {Service, OpenTrack, CloseTrack, PlayedBytes, ResetTrack, SuspendTrack, ResumeTrack,
                               SetVolumePan};
    std::lock_guard lock(g_lock);
    g_installed = MovraInstallSoundDriver(&table) != 0;
    if (!g_installed) g_object = nullptr;
    return g_installed;
}

void BufferDriverShiftPlayedCount(MovraTrack* t, uint64_t bytes) {
    std::lock_guard lock(g_lock);
    for (int f : {kTotalWritten, kLastPosition, kHighestPosition}) SetWord64(t, f, Word64(t, f) + bytes);
    SetWord(t, kLastPositionTime, platform::TimeGetTime());
}

void SetDirectSoundWindow(uintptr_t window) {
    std::lock_guard lock(g_lock);
    SetWindowLocked(window);
}

}  // namespace movra::sound
