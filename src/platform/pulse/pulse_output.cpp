#include "platform/pulse/pulse_output.h"

#include <dlfcn.h>
#include <pulse/pulseaudio.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace movra::platform {
namespace {

// The few libpulse calls the output makes, looked up at run time.
struct Api {
#define MOVRA_PA(name) decltype(&::name) name = nullptr;
#define MOVRA_PA_CALLS                                                                                     \
    MOVRA_PA(pa_threaded_mainloop_new)                                                                     \
    MOVRA_PA(pa_threaded_mainloop_free)                                                                    \
    MOVRA_PA(pa_threaded_mainloop_start)                                                                   \
    MOVRA_PA(pa_threaded_mainloop_stop)                                                                    \
    MOVRA_PA(pa_threaded_mainloop_lock)                                                                    \
    MOVRA_PA(pa_threaded_mainloop_unlock)                                                                  \
    MOVRA_PA(pa_threaded_mainloop_wait)                                                                    \
    MOVRA_PA(pa_threaded_mainloop_signal)                                                                  \
    MOVRA_PA(pa_threaded_mainloop_get_api)                                                                 \
    MOVRA_PA(pa_context_new)                                                                               \
    MOVRA_PA(pa_context_set_state_callback)                                                                \
    MOVRA_PA(pa_context_connect)                                                                           \
    MOVRA_PA(pa_context_get_state)                                                                         \
    MOVRA_PA(pa_context_errno)                                                                             \
    MOVRA_PA(pa_context_disconnect)                                                                        \
    MOVRA_PA(pa_context_unref)                                                                             \
    MOVRA_PA(pa_stream_new)                                                                                \
    MOVRA_PA(pa_stream_set_state_callback)                                                                 \
    MOVRA_PA(pa_stream_set_write_callback)                                                                 \
    MOVRA_PA(pa_stream_connect_playback)                                                                   \
    MOVRA_PA(pa_stream_get_state)                                                                          \
    MOVRA_PA(pa_stream_write)                                                                              \
    MOVRA_PA(pa_stream_get_latency)                                                                        \
    MOVRA_PA(pa_stream_get_sample_spec)                                                                    \
    MOVRA_PA(pa_stream_unref)                                                                              \
    MOVRA_PA(pa_strerror)
    MOVRA_PA_CALLS
#undef MOVRA_PA

    bool Load() {
        void* lib = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return false;  // kept loaded: the output runs to the end of the process
        bool all = true;
#define MOVRA_PA(name) all = all && (name = reinterpret_cast<decltype(name)>(dlsym(lib, #name))) != nullptr;
        MOVRA_PA_CALLS
#undef MOVRA_PA
        return all;
    }
};

// Asks for about 50 ms in the server, refilled every 15 ms; PULSE_LATENCY_MSEC
// overrides it, and the stream's reported latency counts whatever it got.
constexpr uint32_t kTargetMs = 50;
constexpr uint32_t kRefillMs = 15;

class PulseOutput final : public OutputDevice {
public:
    const char* Name() const override { return "pulse"; }

    bool Open(Mixer& mixer, std::string& why) override {
        if (!api_.Load()) {
            why = "libpulse.so.0 not found";
            return false;
        }
        mixer_ = &mixer;
        loop_ = api_.pa_threaded_mainloop_new();
        if (!loop_) return Fail(why, "no main loop");
        context_ = api_.pa_context_new(api_.pa_threaded_mainloop_get_api(loop_), "movra");
        if (!context_) return Fail(why, "no context");
        api_.pa_context_set_state_callback(context_, &PulseOutput::Signal, this);
        if (api_.pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return Fail(why, api_.pa_strerror(api_.pa_context_errno(context_)));
        api_.pa_threaded_mainloop_lock(loop_);
        if (api_.pa_threaded_mainloop_start(loop_) < 0) {
            api_.pa_threaded_mainloop_unlock(loop_);
            return Fail(why, "the main loop did not start");
        }
        started_ = true;
        for (;;) {
            const pa_context_state_t state = api_.pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) {
                api_.pa_threaded_mainloop_unlock(loop_);
                return Fail(why, api_.pa_strerror(api_.pa_context_errno(context_)));
            }
            api_.pa_threaded_mainloop_wait(loop_);
        }
        // The sink's own rate: the mix is made at it, so the server
        // resamples nothing.
        pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
        stream_ = api_.pa_stream_new(context_, "movra", &spec, nullptr);
        if (!stream_) {
            api_.pa_threaded_mainloop_unlock(loop_);
            return Fail(why, api_.pa_strerror(api_.pa_context_errno(context_)));
        }
        api_.pa_stream_set_state_callback(stream_, &PulseOutput::StreamSignal, this);
        api_.pa_stream_set_write_callback(stream_, &PulseOutput::Write, this);
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        attr.tlength = spec.rate * 4 * kTargetMs / 1000;
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = spec.rate * 4 * kRefillMs / 1000;
        attr.fragsize = static_cast<uint32_t>(-1);
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                          PA_STREAM_ADJUST_LATENCY | PA_STREAM_FIX_RATE);
        if (api_.pa_stream_connect_playback(stream_, nullptr, &attr, flags, nullptr, nullptr) < 0) {
            api_.pa_threaded_mainloop_unlock(loop_);
            return Fail(why, api_.pa_strerror(api_.pa_context_errno(context_)));
        }
        for (;;) {
            const pa_stream_state_t state = api_.pa_stream_get_state(stream_);
            if (state == PA_STREAM_READY) break;
            if (!PA_STREAM_IS_GOOD(state)) {
                api_.pa_threaded_mainloop_unlock(loop_);
                return Fail(why, api_.pa_strerror(api_.pa_context_errno(context_)));
            }
            api_.pa_threaded_mainloop_wait(loop_);
        }
        mixer.SetRate(api_.pa_stream_get_sample_spec(stream_)->rate);
        ready_ = true;
        api_.pa_threaded_mainloop_unlock(loop_);
        // A server waking an idle sink may take a second or two to ask for
        // more than its first fill: the output is ready once it does.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (pulls_.load() < 2 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    }

private:
    static void Signal(pa_context*, void* user) {
        auto& self = *static_cast<PulseOutput*>(user);
        self.api_.pa_threaded_mainloop_signal(self.loop_, 0);
    }
    static void StreamSignal(pa_stream*, void* user) {
        auto& self = *static_cast<PulseOutput*>(user);
        self.api_.pa_threaded_mainloop_signal(self.loop_, 0);
    }

    // On the main loop's thread: the server wants bytes more.
    static void Write(pa_stream* stream, size_t bytes, void* user) {
        auto& self = *static_cast<PulseOutput*>(user);
        const pa_sample_spec* spec = self.api_.pa_stream_get_sample_spec(stream);
        if (!spec || spec->rate == 0) return;
        if (!self.ready_) self.mixer_->SetRate(spec->rate);
        // What a sample written now waits before it is heard.
        pa_usec_t usec = 0;
        int negative = 0;
        uint32_t held = Mixer::kHeldUnknown;  // no timing yet: nothing counts as heard
        if (self.api_.pa_stream_get_latency(stream, &usec, &negative) == 0)
            held = negative ? 0 : static_cast<uint32_t>(usec * spec->rate / 1000000u);
        const auto frames = static_cast<uint32_t>(bytes / 4);
        if (frames == 0) return;
        self.buffer_.resize(static_cast<size_t>(frames) * 2);
        self.mixer_->Render(self.buffer_.data(), frames, held);
        self.pulls_.fetch_add(1);
        self.api_.pa_stream_write(stream, self.buffer_.data(), static_cast<size_t>(frames) * 4, nullptr, 0,
                                  PA_SEEK_RELATIVE);
    }

    bool Fail(std::string& why, const char* what) {
        why = std::string("sound server: ") + (what ? what : "failed");
        if (started_) api_.pa_threaded_mainloop_stop(loop_);
        if (stream_) api_.pa_stream_unref(stream_);
        if (context_) {
            api_.pa_context_disconnect(context_);
            api_.pa_context_unref(context_);
        }
        if (loop_) api_.pa_threaded_mainloop_free(loop_);
        stream_ = nullptr;
        context_ = nullptr;
        loop_ = nullptr;
        started_ = false;
        return false;
    }

    Api api_;
    Mixer* mixer_ = nullptr;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    bool started_ = false;
    bool ready_ = false;
    std::atomic<uint32_t> pulls_{0};
    std::vector<int16_t> buffer_;
};

}  // namespace

std::unique_ptr<OutputDevice> NewPulseOutput() { return std::make_unique<PulseOutput>(); }

}  // namespace movra::platform
