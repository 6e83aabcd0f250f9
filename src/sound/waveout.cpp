#include "sound/waveout.h"

#include <algorithm>
#include <memory>
#include <new>
#include <thread>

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

using platform::WaveBlock;
using platform::WaveOut;

// The track's fields in its driver areas.
enum Field : int {
    kNext,         // next track in the list
    kDevice,       // WaveOut*, null while closed
    kBlockSize,    // bytes in each block
    kPlayedBase,   // bytes of earlier timing spans, all played (64-bit)
    kBlockA,       // the allocation; block A at its start
    kBlockB,       // block A + header + block size
    kSpanStart,    // time the current span began
    kSpanDuration, // its playing time in ms
    kSpanBytes,    // its bytes
    kSpanRunning,  // 1 while a span runs: a span may start at time 0
    kFieldCount
};
static_assert(kFieldCount <= kAreaWords);

// Each block is the platform's wave header followed by its data.
constexpr uint32_t kHeaderSize = 32;
static_assert(sizeof(WaveBlock) <= kHeaderSize && alignof(WaveBlock) <= 16);
constexpr uint32_t kProbeMs = 1000;
// A span that sound queued without a break keeps running; after this long
// what it has played joins the base, so that its bytes and its time stay
// far from 2^32 (a span of 192 kHz 16-bit stereo passes 2^32 bytes in 93
// minutes, the millisecond clock 2^32 in 49 days).
constexpr uint32_t kLongSpanMs = 3600 * 1000;

TrackList g_tracks(kNext);

WaveOut* Device(MovraTrack* t) { return Pointer<WaveOut>(t, kDevice); }

// Bytes of the running span played by now: in proportion to its time.
uint32_t SpanPlayed(MovraTrack* t, uint32_t now) {
    const uint32_t elapsed = now - Word(t, kSpanStart);
    const uint32_t duration = Word(t, kSpanDuration);
    const uint32_t bytes = Word(t, kSpanBytes);
    return elapsed < duration ? static_cast<uint32_t>(uint64_t{bytes} * elapsed / duration) : bytes;
}
WaveBlock* BlockA(MovraTrack* t) { return Pointer<WaveBlock>(t, kBlockA); }
WaveBlock* BlockB(MovraTrack* t) { return Pointer<WaveBlock>(t, kBlockB); }
uint8_t* DataOf(WaveBlock* block) { return reinterpret_cast<uint8_t*>(block) + kHeaderSize; }

void CloseDevice(MovraTrack* t) {
    WaveOut* device = Device(t);
    if (device == nullptr) return;
    device->Reset();
    while (!device->Done(*BlockA(t)) || !device->Done(*BlockB(t))) std::this_thread::yield();
    delete device;
    SetPointer<WaveOut>(t, kDevice, nullptr);
}

bool OpenDevice(MovraTrack* t) {
    platform::DebugLine("Using standard waveOut");
    const platform::AudioFormat format = TrackFormat(t);
    platform::Backend* backend = platform::SoundBackend();
    std::unique_ptr<WaveOut> device;
    int32_t error = platform::kAudioUnknownError;
    if (backend != nullptr && backend->audio != nullptr) {
        device = backend->audio->OpenWaveOut(format);
        error = platform::AudioLastError();
        if (device == nullptr && error == platform::kAudioOk) error = platform::kAudioUnknownError;
    }
    if (device == nullptr) {
        platform::DebugLine("WaveOut open failed - error #: ", error);
        return false;
    }

    const uint32_t size = Word(t, kBlockSize);
    WaveBlock* a = BlockA(t);
    WaveBlock* b = BlockB(t);
    for (WaveBlock* block : {a, b}) {
        block->data = DataOf(block);
        block->length = size;
        block->done.store(0, std::memory_order_relaxed);
    }
    b->done.store(1, std::memory_order_release);  // free for the first service

    // Probe: a device that takes data but never plays them is no device.
    a->length = 4;
    std::memset(DataOf(a), SilenceByte(t), 4);
    const uint32_t start = platform::TimeGetTime();
    bool played = device->Write(*a);
    while (played && !device->Done(*a)) {
        if (platform::TimeGetTime() - start >= kProbeMs) {
            played = false;
            break;
        }
        // Nothing plays on the virtual clock until it moves.
        if (platform::VirtualClockInUse())
            platform::StepVirtualTime(1);
        else
            std::this_thread::yield();
    }
    SetPointer(t, kDevice, device.release());
    if (!played) {
        a->done.store(1, std::memory_order_release);
        CloseDevice(t);
        return false;
    }
    return true;
}

void Service() {
    for (MovraTrack* t = g_tracks.Head(); t != nullptr; t = g_tracks.Next(t)) {
        WaveOut* device = Device(t);
        if (device == nullptr) continue;  // suspended, or a resume failed
        WaveBlock* a = BlockA(t);
        WaveBlock* b = BlockB(t);
        const bool doneA = device->Done(*a);
        const bool doneB = device->Done(*b);
        if (doneA && doneB) StoreRanDry(t, 1);
        const uint32_t available = LoadAvailable(t);
        if (available <= 3) continue;
        WaveBlock* block = doneA ? a : (doneB ? b : nullptr);
        if (block == nullptr) continue;

        const uint32_t n = std::min(available, Word(t, kBlockSize));
        StoreReadPos(t, RingCopy(DataOf(block), LoadReadPos(t), t->ringStart, t->ringEnd, n));
        SubtractAvailable(t, n);
        block->length = n;
        device->Write(*block);

        const uint32_t now = platform::TimeGetTime();
        uint32_t bytes = Word(t, kSpanBytes);
        if (Word(t, kSpanRunning) == 0) {
            SetWord(t, kSpanRunning, 1);
            SetWord(t, kSpanStart, now);
            bytes = n;
        } else if (now - Word(t, kSpanStart) > Word(t, kSpanDuration)) {
            // The running span has played out: its bytes are all played.
            SetWord64(t, kPlayedBase, Word64(t, kPlayedBase) + bytes);
            SetWord(t, kSpanStart, now);
            bytes = n;
        } else if (now - Word(t, kSpanStart) >= kLongSpanMs) {
            const uint32_t played = SpanPlayed(t, now);
            SetWord64(t, kPlayedBase, Word64(t, kPlayedBase) + played);
            SetWord(t, kSpanStart, now);
            bytes = bytes - played + n;
        } else {
            bytes += n;  // queued behind sound still playing
        }
        SetWord(t, kSpanBytes, bytes);
        SetWord(t, kSpanDuration, static_cast<uint32_t>(uint64_t{bytes} * 1000u / t->bytesPerSecond));
    }
}

// The open flags ask nothing of a wave-out device.
uint32_t OpenTrack(MovraTrack* t, uint32_t) {
    if (t == nullptr || t->bytesPerSecond == 0) return 0;
    const uint32_t size = WaveOutBlockSize(t->bytesPerSecond);
    auto* blocks = static_cast<uint8_t*>(AlignedAlloc(2 * size + 2 * kHeaderSize));
    if (blocks == nullptr) return 0;
    ClearAreas(t);
    SetWord(t, kBlockSize, size);
    SetPointer(t, kBlockA, new (blocks) WaveBlock);
    SetPointer(t, kBlockB, new (blocks + kHeaderSize + size) WaveBlock);
    if (!OpenDevice(t)) {
        AlignedFree(blocks);
        SetPointer<WaveBlock>(t, kBlockA, nullptr);
        SetPointer<WaveBlock>(t, kBlockB, nullptr);
        return 0;
    }
    g_tracks.Push(t);
    return 1;
}

void CloseTrack(MovraTrack* t) {
    if (g_tracks.Empty() || t == nullptr) return;
    CloseDevice(t);
    AlignedFree(BlockA(t));  // WaveBlock is trivially destructible
    SetPointer<WaveBlock>(t, kBlockA, nullptr);
    SetPointer<WaveBlock>(t, kBlockB, nullptr);
    // A track that is not in the list is closed and freed all the same.
    g_tracks.Remove(t);
}

uint32_t PlayedBytes(MovraTrack* t) {
    Driver().SoundService();
    if (t == nullptr) return 0;
    uint64_t played = Word64(t, kPlayedBase);
    if (Word(t, kSpanRunning) != 0) played += SpanPlayed(t, platform::TimeGetTime());
    // The table's count is 32-bit: it wraps, and the clock compares by difference.
    return static_cast<uint32_t>(played);
}

void ResetTrack(MovraTrack* t) {
    if (t == nullptr) return;
    if (WaveOut* device = Device(t)) device->Reset();
    for (int f : {kSpanBytes, kSpanDuration, kSpanStart, kPlayedBase, kSpanRunning}) SetWord(t, f, 0);
}

void SuspendTrack(MovraTrack* t) {
    if (t != nullptr) CloseDevice(t);
}

uint32_t ResumeTrack(MovraTrack* t) {
    if (t == nullptr || BlockA(t) == nullptr) return 0;
    // The play loop retries a resume on every pass: an open device stays.
    if (Device(t) != nullptr) return 1;
    return OpenDevice(t) ? 1 : 0;
}

uint32_t SetVolumePan(MovraTrack* t, uint32_t volume, uint32_t pan) {
    uint16_t left = 0, right = 0;
    WaveOutChannelVolumes(volume, pan, left, right);
    WaveOut* device = t != nullptr ? Device(t) : nullptr;
    if (device == nullptr) return static_cast<uint32_t>(platform::kAudioNoDevice);
    device->SetVolume(left, right);
    return 0;
}

}  // namespace

uint32_t WaveOutBlockSize(uint32_t bytesPerSecond) { return (bytesPerSecond / 4 + 4095u) & ~4095u; }

void WaveOutChannelVolumes(uint32_t volume, uint32_t pan, uint16_t& left, uint16_t& right) {
    volume = std::min<uint32_t>(volume, 65535u);
    uint64_t l = volume, r = volume;
    if (pan < 32768u) r = uint64_t{volume} * pan / 32768u;
    if (pan > 32768u) l = uint64_t{volume} * (65536u - std::min<uint32_t>(pan, 65536u)) / 32768u;
    left = static_cast<uint16_t>(l);
    right = static_cast<uint16_t>(r);
}

void WaveOutShiftPlayedCount(MovraTrack* t, uint64_t bytes) {
    SetWord64(t, kPlayedBase, Word64(t, kPlayedBase) + bytes);
}

bool InstallWaveOutDriver() {
    if (platform::SoundBackend() == nullptr) return false;
    const SoundDriver table = {Service, OpenTrack, CloseTrack, PlayedBytes, ResetTrack, SuspendTrack, ResumeTrack,
                               SetVolumePan};
    return MovraInstallSoundDriver(&table) != 0;
}

}  // namespace movra::sound
