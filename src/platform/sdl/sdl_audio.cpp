#include "platform/sdl/sdl_audio.h"

#include <SDL.h>
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <cstring>
#include <string>

#include "platform/common/mixer.h"
#ifdef MOVRA_HAVE_PULSE
#include "platform/pulse/pulse_output.h"
#endif

namespace movra::platform::sdl {
namespace {

// ALSA prints its own complaints (no card, unknown PCM) to the terminal;
// the player says in its own words that it plays without sound.
extern "C" void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

void SilenceAlsa() {
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL | RTLD_NOLOAD);
    if (!alsa) alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (!alsa) return;  // kept loaded: SDL loads the same library
    auto set = reinterpret_cast<int (*)(Handler)>(dlsym(alsa, "snd_lib_error_set_handler"));
    if (set) set(&QuietAlsa);
}

// SDL's own output: the mix at the rate SDL reports for the default device.
// SDL tells nothing of its latency. On a sound server, the server is asked
// what it holds of SDL's stream (SDL writes each buffer the moment it is
// filled, and asks for the next when half a buffer has played on
// average); elsewhere the buffer SDL plays counts, and on a server that
// cannot be asked, one more buffer or what PULSE_LATENCY_MSEC asks for.
class SdlOutput final : public OutputDevice {
public:
    const char* Name() const override { return "sdl"; }

    bool Open(Mixer& mixer, std::string& why) override {
        SilenceAlsa();
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            why = SDL_GetError();
            return false;
        }
        SDL_AudioSpec want{};
        want.freq = 0;
        SDL_AudioSpec info{};
        const char* driver = SDL_GetCurrentAudioDriver();
        const bool server = driver && std::strcmp(driver, "pulseaudio") == 0;
#ifdef MOVRA_HAVE_PULSE
        // SDL keeps the sinks it saw first; the server knows its default now.
        if (server) server_ = NewServerLatencyWatch();
        if (server_) want.freq = static_cast<int>(server_->SinkRate());
#endif
        if (want.freq <= 0 && SDL_GetDefaultAudioInfo(nullptr, &info, 0) == 0 && info.freq > 0) want.freq = info.freq;
        if (want.freq <= 0 || want.freq > 384000) want.freq = 44100;  // the device won't say
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = want.freq > 32000 ? 1024 : 512;  // about 21-23 ms
        want.callback = &SdlOutput::Callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        mixer_ = &mixer;
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        if (!device_) {
            why = SDL_GetError();
            return false;
        }
        mixer.SetRate(static_cast<uint32_t>(have.freq));
        rate_ = static_cast<uint32_t>(have.freq);
        samples_ = have.samples;
        held_ = have.samples;
        if (server) {
            const char* asked = std::getenv("PULSE_LATENCY_MSEC");
            const long ms = asked ? std::strtol(asked, nullptr, 10) : 0;
            held_ += ms > 0 && ms < 10000 ? static_cast<uint32_t>(ms * have.freq / 1000) : have.samples;
        }
        SDL_PauseAudioDevice(device_, 0);
        // Ready once it pulls at its pace: a sound server waking an idle
        // sink takes its first fill and may ask for no more for a second
        // or two.
        const auto start = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
            const uint32_t first = firstPull_.load(), last = lastPull_.load();
            if (first != 0 && last - first >= 100) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    static void Callback(void* user, Uint8* stream, int len) {
        auto& self = *static_cast<SdlOutput*>(user);
        const auto frames = static_cast<uint32_t>(len) / 4;
        const auto ms = static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now().time_since_epoch())
                                                  .count()) | 1u;
        if (self.firstPull_.load() == 0) self.firstPull_.store(ms);
        self.lastPull_.store(ms);
        uint32_t held = self.held_;
#ifdef MOVRA_HAVE_PULSE
        if (self.server_) {
            if (self.pulls_++ % 4 == 0) self.server_->Ask();
            double seconds = 0;
            if (self.server_->Latency(seconds)) {
                const double frames_ = seconds * self.rate_ - self.samples_ / 2.0;
                held = frames_ > 0 ? static_cast<uint32_t>(frames_) : 0;
            }
        }
#endif
        self.mixer_->Render(reinterpret_cast<int16_t*>(stream), frames, held);
    }

    Mixer* mixer_ = nullptr;
    SDL_AudioDeviceID device_ = 0;
    uint32_t held_ = 0;
    uint32_t rate_ = 0, samples_ = 0;
    std::atomic<uint32_t> firstPull_{0}, lastPull_{0};  // steady milliseconds
#ifdef MOVRA_HAVE_PULSE
    std::unique_ptr<LatencyWatch> server_;
    uint32_t pulls_ = 0;
#endif
};

// The sound server's own output first, where there is one, else SDL's;
// MOVRA_SOUND_OUTPUT=pulse or sdl names one, and a named SDL audio driver
// (SDL_AUDIODRIVER) means SDL's.
class ChosenOutput final : public OutputDevice {
public:
    const char* Name() const override { return chosen_ ? chosen_->Name() : "none"; }

    bool Open(Mixer& mixer, std::string& why) override {
        const char* named = std::getenv("MOVRA_SOUND_OUTPUT");
        const std::string wanted = named ? named : "";
        const char* sdlDriver = std::getenv("SDL_AUDIODRIVER");
        const bool tryPulse = wanted == "pulse" || (wanted.empty() && !(sdlDriver && *sdlDriver));
        const bool trySdl = wanted != "pulse";
#ifdef MOVRA_HAVE_PULSE
        if (tryPulse) {
            auto pulse = NewPulseOutput();
            if (pulse && pulse->Open(mixer, why)) {
                chosen_ = std::move(pulse);
                return true;
            }
        }
#else
        (void)tryPulse;
#endif
        if (trySdl) {
            auto sdl = std::make_unique<SdlOutput>();
            if (sdl->Open(mixer, why)) {
                chosen_ = std::move(sdl);
                return true;
            }
        }
        return false;
    }

private:
    std::unique_ptr<OutputDevice> chosen_;
};

}  // namespace

AudioOutput* Audio() {
    static AudioOutput* audio = NewMixedAudio(std::make_unique<ChosenOutput>());
    return audio;
}

}  // namespace movra::platform::sdl
