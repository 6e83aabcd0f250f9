// The desktop's sound server as an output of the mixer, through libpulse
// (which PipeWire serves too), loaded at run time so that the player runs
// where there is no library or no server. It reports the server's latency,
// which SDL cannot tell.
#pragma once

#include <memory>

#include "platform/common/mixer.h"

namespace movra::platform {

// Null when libpulse can't be loaded.
std::unique_ptr<OutputDevice> NewPulseOutput();

// What the sound server holds of this process's playback stream made by
// another library (SDL's), asked for now and then.
class LatencyWatch {
public:
    virtual ~LatencyWatch() = default;
    // Sends a question; the answer arrives on the server's thread.
    virtual void Ask() = 0;
    // The default sink's rate (waits for the answer); 0 when unknown.
    virtual uint32_t SinkRate() = 0;
    // The server's buffer and sink latency, averaged; false before an answer.
    virtual bool Latency(double& seconds) const = 0;
};
// Null without libpulse or a server.
std::unique_ptr<LatencyWatch> NewServerLatencyWatch();

}  // namespace movra::platform
