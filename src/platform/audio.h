// Sound output devices: the wave-out device (blocks queued and marked done
// when played) and looping sound buffers with a play cursor.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace movra::platform {

struct Backend;

// A PCM format: 8-bit samples are unsigned, 16-bit samples signed little-endian.
struct AudioFormat {
    uint32_t sampleRate = 0;  // frames per second
    uint32_t bitsPerSample = 8;  // 8 or 16
    uint32_t channels = 1;       // 1 or 2

    uint32_t BlockAlign() const { return channels * bitsPerSample / 8; }
    uint32_t BytesPerSecond() const { return BlockAlign() * sampleRate; }
    uint8_t SilenceByte() const { return bitsPerSample == 8 ? 0x80 : 0x00; }
    bool Valid() const;
};

// One block handed to a wave-out device. The caller owns the memory and
// keeps it unchanged until the device has marked the block done.
struct WaveBlock {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    std::atomic<uint32_t> done{1};  // 1 when played or dropped; set by the device
};

// The wave-out device of one track. Destroying it drops everything queued
// (the blocks become done) and closes it.
class WaveOut {
public:
    virtual ~WaveOut() = default;
    // Queues the block behind those already queued; false when it can't
    // (empty block). The device clears the done flag and sets it once the
    // last byte has been played.
    virtual bool Write(WaveBlock& block) = 0;
    // Reads the block's done flag, after bringing the device up to date.
    virtual bool Done(const WaveBlock& block) = 0;
    // Bytes played since open or the last reset (wraps at 2^32).
    virtual uint32_t Position() = 0;
    // Bytes the listener has heard since open or the last reset: Position
    // less what the output still holds (its buffers, a sound server's
    // latency), going on smoothly between the output's pulls. False when
    // the device plays each byte the moment it takes it (no output
    // latency): then the bytes played so far are what was heard.
    virtual bool Heard(uint32_t& bytes) {
        (void)bytes;
        return false;
    }
    // Stops at once: every queued block becomes done and the position 0.
    // A paused device stays paused.
    virtual void Reset() = 0;
    virtual void Pause() = 0;
    virtual void Restart() = 0;
    // Linear gain per channel, 0 to 65535 (65535 = unchanged).
    virtual void SetVolume(uint16_t left, uint16_t right) = 0;
};

// Where a locked part of a sound buffer lies: up to two pieces, the second
// one at the buffer's start when the locked span wraps.
struct BufferRegions {
    uint8_t* first = nullptr;
    uint32_t firstLength = 0;
    uint8_t* second = nullptr;
    uint32_t secondLength = 0;
};

// A looping sound buffer: the device plays it round and round from the play
// cursor while it plays; the caller writes ahead of the cursor. It starts
// stopped, cursor 0, filled with silence.
class SoundBuffer {
public:
    virtual ~SoundBuffer() = default;
    virtual uint32_t Size() const = 0;
    // Gives direct access to bytes [offset, offset + bytes) (wrapping). The
    // device does not play while a buffer is locked, so keep the span between
    // Lock and Unlock short and make no other audio call in it. False (and
    // nothing locked) when offset or bytes lie outside the buffer.
    virtual bool Lock(uint32_t offset, uint32_t bytes, BufferRegions& regions) = 0;
    virtual void Unlock() = 0;
    virtual void Play() = 0;  // looping, from the play cursor
    virtual void Stop() = 0;  // the cursor stays where it is
    virtual uint32_t PlayCursor() = 0;
    virtual void SetPlayCursor(uint32_t offset) = 0;
    // Bytes behind the play cursor that the listener has not heard yet (the
    // output's buffers, a sound server's latency); 0 while stopped.
    virtual uint32_t Unheard() { return 0; }
    virtual void SetVolume(uint16_t left, uint16_t right) = 0;
};

// How a sound buffer is to behave; a backend that cannot honour one refuses
// the buffer, and the caller may ask again without it.
enum SoundBufferFlags : uint32_t {
    kBufferGlobalFocus = 1u,  // keeps playing while another program has the focus
};

// Why the last open or creation on this thread failed: one of these, or a
// backend's own positive code. Success sets kAudioOk.
constexpr int32_t kAudioOk = 0;
constexpr int32_t kAudioUnknownError = -1;  // the backend gives no code (SDL gives only text)
constexpr int32_t kAudioNoDevice = 1;       // no device free, or the device refused
constexpr int32_t kAudioBadFormat = 2;      // the format is not one of AudioFormat::Valid
int32_t AudioLastError();
void SetAudioLastError(int32_t code);

// The audio half of a backend. Opening gives null when no device can be had
// for the format, which callers treat as "no sound for this track"; then
// AudioLastError says why.
class AudioOutput {
public:
    virtual ~AudioOutput() = default;
    virtual std::unique_ptr<WaveOut> OpenWaveOut(const AudioFormat& format) = 0;
    virtual std::unique_ptr<SoundBuffer> CreateSoundBuffer(const AudioFormat& format, uint32_t bytes) = 0;
    // With SoundBufferFlags. The platform mixes for every window, so a
    // backend plays a global-focus buffer like any other unless told not to.
    virtual std::unique_ptr<SoundBuffer> CreateSoundBufferWithFlags(const AudioFormat& format, uint32_t bytes,
                                                                    uint32_t flags) {
        (void)flags;
        return CreateSoundBuffer(format, bytes);
    }
};

// The backend the sound drivers play through and take their timers from.
// Each backend registers itself when it starts (the first one stays); the
// dispatch library also registers a starter, so that a driver that needs
// sound before anyone chose a backend gets the default one. Null when this
// program has no backend at all (the decoding tools): then there is no
// sound device, as on a machine without one.
void SetSoundBackend(Backend* backend);

// Called once, the first time a backend finds that there is no sound device
// at all (not a refused format), with the output's own reason; the program
// says so in its own words. The audio library's own messages are kept off
// the terminal.
void SetNoSoundDeviceReport(void (*report)(const char* why));
void ReportNoSoundDevice(const char* why);
void SetSoundBackendStarter(Backend* (*starter)());
Backend* SoundBackend();

}  // namespace movra::platform
