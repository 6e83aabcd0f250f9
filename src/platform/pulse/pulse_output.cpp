/*
 * Plays the mixer through a PulseAudio server and, separately, measures how long the server holds
 * another stream of this process. libpulse is looked up at run time, so without the library or a
 * server the caller gets false or a null pointer. Both users sit on a Connection: a context with
 * its own loop thread, whose callbacks signal the loop so that a thread waiting under its lock
 * looks at the state again. When playing, the server sets the pace: it asks for bytes on the
 * loop's thread, and the mix is made there.
 */
#include "platform/pulse/pulse_output.h"

#include <dlfcn.h>
#include <unistd.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <thread>
#include <vector>

namespace movra::platform {
namespace {

// The few libpulse calls the output makes, looked up at run time.
struct Api {
// The list below is expanded twice: here each name becomes a null function pointer with the type
// the header declares, in Load an assignment from dlsym. A new call needs just one more line in
// the list.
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
    MOVRA_PA(pa_context_get_sink_input_info_list)                                                          \
    MOVRA_PA(pa_operation_unref)                                                                           \
    MOVRA_PA(pa_operation_get_state)                                                                       \
    MOVRA_PA(pa_context_get_server_info)                                                                   \
    MOVRA_PA(pa_context_get_sink_info_by_name)                                                             \
    MOVRA_PA(pa_proplist_gets)                                                                             \
    MOVRA_PA(pa_strerror)
    MOVRA_PA_CALLS
#undef MOVRA_PA

    bool Load() {
        void* lib = dlopen("libpulse.so.0", RTLD_NOW | RTLD_LOCAL);
        if (!lib) return false;  // kept loaded: the output runs to the end of the process
        bool all = true;
// One missing symbol fails the whole load, and the && then leaves the later pointers null, so
// nothing may be called through an Api whose Load gave false.
#define MOVRA_PA(name) all = all && (name = reinterpret_cast<decltype(name)>(dlsym(lib, #name))) != nullptr;
        MOVRA_PA_CALLS
#undef MOVRA_PA
        return all;
    }
};

// A context on a main loop of its own, connected to the server.
struct Connection {
    Api api;
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    bool started = false;

    // False, with the reason in why, when there's no library or no server.
    bool Connect(const char* name, std::string& why) {
        if (!api.Load()) {
            why = "libpulse.so.0 not found";
            return false;
        }
        loop = api.pa_threaded_mainloop_new();
        if (!loop) return Fail(why, "no main loop");
        context = api.pa_context_new(api.pa_threaded_mainloop_get_api(loop), name);
        if (!context) return Fail(why, "no context");
        api.pa_context_set_state_callback(context, &Connection::Signal, this);
        // The loop's thread isn't running yet, so no lock is needed up to here. NOAUTOSPAWN keeps
        // the library from starting a server itself.
        if (api.pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return Fail(why, api.pa_strerror(api.pa_context_errno(context)));
        // Locked before the start, so the thread can't change the context's state between the
        // check below and the wait.
        api.pa_threaded_mainloop_lock(loop);
        if (api.pa_threaded_mainloop_start(loop) < 0) {
            // Unlocked before Fail, here and below: Fail stops the loop, which waits for its
            // thread to end and must not be done with the lock held.
            api.pa_threaded_mainloop_unlock(loop);
            return Fail(why, "the main loop did not start");
        }
        started = true;
        for (;;) {
            const pa_context_state_t state = api.pa_context_get_state(context);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state)) {
                api.pa_threaded_mainloop_unlock(loop);
                return Fail(why, api.pa_strerror(api.pa_context_errno(context)));
            }
            // Gives up the lock while asleep; any signal wakes it, so the state is read again each
            // time round.
            api.pa_threaded_mainloop_wait(loop);
        }
        api.pa_threaded_mainloop_unlock(loop);
        return true;
    }

    // Takes everything down again; gives false.
    bool Fail(std::string& why, const char* what) {
        why = std::string("sound server: ") + (what ? what : "failed");
        // The checks let this run from any point of Connect. The order matters: the thread ends
        // first, so no callback runs during the rest, and the context goes before the loop it is
        // built on.
        if (started) api.pa_threaded_mainloop_stop(loop);
        if (context) {
            api.pa_context_disconnect(context);
            api.pa_context_unref(context);
        }
        if (loop) api.pa_threaded_mainloop_free(loop);
        context = nullptr;
        loop = nullptr;
        started = false;
        return false;
    }

    static void Signal(pa_context*, void* user) {
        auto& self = *static_cast<Connection*>(user);
        self.api.pa_threaded_mainloop_signal(self.loop, 0);
    }
};

// Asks for about 50 ms in the server, refilled every 15 ms; PULSE_LATENCY_MSEC
// overrides it, and the stream's reported latency counts whatever it got.
constexpr uint32_t kTargetMs = 50;
constexpr uint32_t kRefillMs = 15;

// Open registers the callbacks and connects the stream; from then on Write does the work on the
// loop's thread. The mixer is kept by pointer, so it must stay alive as long as the stream plays.
class PulseOutput final : public OutputDevice {
public:
    const char* Name() const override { return "pulse"; }

    bool Open(Mixer& mixer, std::string& why) override {
        if (!pa_.Connect("movra", why)) return false;
        // Set before the stream exists, because Write can run before Open is done.
        mixer_ = &mixer;
        api_.pa_threaded_mainloop_lock(loop_);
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
        // Sizes are in bytes, 4 per frame (two 16-bit channels): 48000 * 4 * 50 / 1000 = 9600 for
        // the target, and 2880 for the refill, which is 720 frames. The fields set to -1 are left
        // to the server.
        attr.tlength = spec.rate * 4 * kTargetMs / 1000;
        attr.prebuf = static_cast<uint32_t>(-1);
        attr.minreq = spec.rate * 4 * kRefillMs / 1000;
        attr.fragsize = static_cast<uint32_t>(-1);
        // FIX_RATE lets the server put the sink's rate in place of 48000, which is why the rate is
        // read back below. The timing flags keep pa_stream_get_latency supplied, so Write can ask
        // without a round trip. ADJUST_LATENCY makes the target cover the sink's own buffer too.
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
        // Set under the lock and after the rate, so Write sees the flag only with the rate in
        // place; until then Write sets the rate itself.
        ready_ = true;
        api_.pa_threaded_mainloop_unlock(loop_);
        // A server waking an idle sink may take a second or two to ask for
        // more than its first fill: the output is ready once it does.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        // The lock must be free here, or Write couldn't run and pulls_ would stay put. Running out
        // of the 3 seconds is not a failure: Open still gives true.
        while (pulls_.load() < 2 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    }

private:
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
        // Turned into frames: 50000 us at a rate of 48000 is 2400. A negative latency counts as
        // nothing held.
        if (self.api_.pa_stream_get_latency(stream, &usec, &negative) == 0)
            held = negative ? 0 : static_cast<uint32_t>(usec * spec->rate / 1000000u);
        // Only whole frames are made: 2882 bytes give 720 frames, and a request under 4 bytes
        // returns without counting as a pull.
        const auto frames = static_cast<uint32_t>(bytes / 4);
        if (frames == 0) return;
        self.buffer_.resize(static_cast<size_t>(frames) * 2);
        self.mixer_->Render(self.buffer_.data(), frames, held);
        self.pulls_.fetch_add(1);
        // With no free callback given, the library copies the data, so buffer_ can be filled again
        // at the next request.
        self.api_.pa_stream_write(stream, self.buffer_.data(), static_cast<size_t>(frames) * 4, nullptr, 0,
                                  PA_SEEK_RELATIVE);
    }

    // Called with the loop unlocked, as pa_.Fail stops it. The stream is let go before the context
    // it belongs to.
    bool Fail(std::string& why, const char* what) {
        if (stream_) api_.pa_stream_unref(stream_);
        stream_ = nullptr;
        return pa_.Fail(why, what);
    }

    Connection pa_;
    Api& api_ = pa_.api;
    pa_threaded_mainloop*& loop_ = pa_.loop;
    pa_context*& context_ = pa_.context;
    Mixer* mixer_ = nullptr;
    pa_stream* stream_ = nullptr;
    bool ready_ = false;
    std::atomic<uint32_t> pulls_{0};
    std::vector<int16_t> buffer_;
};

// The server's view of another client's stream of this process (SDL's):
// how long what it holds takes to play, averaged over the asks.
class ServerLatencyWatch final : public LatencyWatch {
public:
    bool Start() {
        std::string why;
        ready_ = pa_.Connect("movra latency", why);
        return ready_;
    }

    void Ask() override {
        // One question at a time: asking_ stays set until Input gets the end of the list, and an
        // Ask in between does nothing.
        if (!ready_ || asking_.exchange(true)) return;
        api_.pa_threaded_mainloop_lock(loop_);
        if (pa_operation* op = api_.pa_context_get_sink_input_info_list(context_, &ServerLatencyWatch::Input, this))
            api_.pa_operation_unref(op);
        else
            asking_ = false;
        api_.pa_threaded_mainloop_unlock(loop_);
    }

    uint32_t SinkRate() override {
        if (!ready_) return 0;
        api_.pa_threaded_mainloop_lock(loop_);
        // Two questions in a row, since the second needs the name the first brings in. Each blocks
        // until answered, so this must not run on the loop's thread. With no sink name the result
        // is the last known rate, at first 0.
        Wait(api_.pa_context_get_server_info(context_, &ServerLatencyWatch::Server, this));
        if (!sinkName_.empty())
            Wait(api_.pa_context_get_sink_info_by_name(context_, sinkName_.c_str(), &ServerLatencyWatch::Sink, this));
        api_.pa_threaded_mainloop_unlock(loop_);
        return sinkRate_;
    }

    bool Latency(double& seconds) const override {
        const double v = average_.load();
        if (v < 0) return false;
        seconds = v;
        return true;
    }

private:
    // Main loop locked.
    void Wait(pa_operation* op) {
        // A null op means the question wasn't sent, so there is no answer to wait for.
        if (!op) return;
        while (api_.pa_operation_get_state(op) == PA_OPERATION_RUNNING) api_.pa_threaded_mainloop_wait(loop_);
        api_.pa_operation_unref(op);
    }
    static void Server(pa_context*, const pa_server_info* info, void* user) {
        auto& self = *static_cast<ServerLatencyWatch*>(user);
        if (info && info->default_sink_name) self.sinkName_ = info->default_sink_name;
        self.api_.pa_threaded_mainloop_signal(self.loop_, 0);
    }
    static void Sink(pa_context*, const pa_sink_info* info, int eol, void* user) {
        auto& self = *static_cast<ServerLatencyWatch*>(user);
        // eol is 0 for a sink and non-zero at the end of the list or on an error, which leaves the
        // old rate.
        if (eol == 0 && info) self.sinkRate_ = info->sample_spec.rate;
        self.api_.pa_threaded_mainloop_signal(self.loop_, 0);
    }

    // Called for each stream on the server, then once more with eol set; that last call, also made
    // on an error, frees Ask for the next question. It sends no signal, as Ask doesn't wait.
    static void Input(pa_context*, const pa_sink_input_info* info, int eol, void* user) {
        auto& self = *static_cast<ServerLatencyWatch*>(user);
        if (eol != 0 || info == nullptr) {
            self.asking_ = false;
            return;
        }
        const char* pid = self.api_.pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
        if (!pid || std::strtol(pid, nullptr, 10) != static_cast<long>(::getpid())) return;
        // Not this watch's own stream (it has none): SDL's.
        // The median of the last answers: a sink waking up reports its
        // long idle latency once or twice before it settles.
        self.answers_[self.next_++ % self.answers_.size()] = static_cast<double>(info->buffer_usec + info->sink_usec) / 1e6;
        // Until the ring has gone round once, only the first n slots hold answers; the zeros after
        // them must not be counted.
        const size_t n = std::min<size_t>(self.next_, self.answers_.size());
        std::vector<double> sorted(self.answers_.begin(), self.answers_.begin() + static_cast<ptrdiff_t>(n));
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<ptrdiff_t>(n / 2), sorted.end());
        // With answers of 2.0, 0.05 and 0.05 s, n is 3 and index 1 gives 0.05, so the odd one has
        // no effect. With an even n it is the upper of the middle two.
        self.average_.store(sorted[n / 2]);
    }

    Connection pa_;
    Api& api_ = pa_.api;
    pa_threaded_mainloop*& loop_ = pa_.loop;
    pa_context*& context_ = pa_.context;
    bool ready_ = false;
    std::atomic<bool> asking_{false};
    // Negative until the first answer, which Latency reports as false. Atomic, since Latency reads
    // it without the loop's lock.
    std::atomic<double> average_{-1.0};
    std::array<double, 7> answers_{};
    std::string sinkName_;
    uint32_t sinkRate_ = 0;
    size_t next_ = 0;
};

}  // namespace

std::unique_ptr<OutputDevice> NewPulseOutput() { return std::make_unique<PulseOutput>(); }

std::unique_ptr<LatencyWatch> NewServerLatencyWatch() {
    auto watch = std::make_unique<ServerLatencyWatch>();
    // A watch that can't connect is dropped here, so the caller gets null rather than one that
    // never answers.
    if (!watch->Start()) return nullptr;
    return watch;
}

}  // namespace movra::platform
