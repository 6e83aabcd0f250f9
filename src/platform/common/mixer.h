// The mix of every open wave-out device and sound buffer into one stereo
// 16-bit stream at the output device's own rate, resampled with
// libsamplerate (a source at that rate passes through unchanged), and what
// the listener has heard of each source so far: the output device reports
// how much it still holds ahead of the ear at every pull.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio.h"

namespace movra::platform {

class Mixer;

// Where the mix goes: a real output that pulls it from a thread of its own.
class OutputDevice {
public:
    virtual ~OutputDevice() = default;
    // Opens the device; from then on it calls mixer.Render. False, with the
    // reason in why, when there is none to be had.
    virtual bool Open(Mixer& mixer, std::string& why) = 0;
    virtual const char* Name() const = 0;
};

class Mixer {
public:
    // Fills frames stereo frames of out. held: frames the device has taken
    // before these and not yet played to the listener (its buffers, the
    // server's latency), or kHeldUnknown before the output can tell (then
    // nothing more counts as heard). Called by the output's thread only.
    static constexpr uint32_t kHeldUnknown = 0xFFFFFFFFu;
    void Render(int16_t* out, uint32_t frames, uint32_t held);
    // Set by the output when it opens, before the first Render.
    void SetRate(uint32_t rate) { rate_.store(rate, std::memory_order_relaxed); }
    uint32_t Rate() const { return rate_.load(std::memory_order_relaxed); }

    struct State;
    State* state = nullptr;

private:
    std::atomic<uint32_t> rate_{44100};
};

// An AudioOutput over one output device, opened at the first device or
// buffer asked for. Never destroyed (an output thread may call in at exit).
AudioOutput* NewMixedAudio(std::unique_ptr<OutputDevice> device);

}  // namespace movra::platform
