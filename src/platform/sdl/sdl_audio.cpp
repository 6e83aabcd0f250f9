#include "platform/sdl/sdl_audio.h"

#include <SDL.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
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
// SDL tells nothing of its latency, so what the device holds is estimated:
// the buffer SDL is playing, and the sound server's share (one more buffer,
// or what PULSE_LATENCY_MSEC asks the server for).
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
        if (SDL_GetDefaultAudioInfo(nullptr, &info, 0) == 0 && info.freq > 0) want.freq = info.freq;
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
        if (std::getenv("SDLDBG")) std::fprintf(stderr, "sdl want %d have %d info %d samples %d\n", want.freq, have.freq, info.freq, have.samples);
        held_ = have.samples;
        const char* driver = SDL_GetCurrentAudioDriver();
        if (driver && std::strcmp(driver, "pulseaudio") == 0) {
            const char* asked = std::getenv("PULSE_LATENCY_MSEC");
            const long ms = asked ? std::strtol(asked, nullptr, 10) : 0;
            held_ += ms > 0 && ms < 10000 ? static_cast<uint32_t>(ms * have.freq / 1000) : have.samples;
        }
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }

private:
    static void Callback(void* user, Uint8* stream, int len) {
        auto& self = *static_cast<SdlOutput*>(user);
        const auto frames = static_cast<uint32_t>(len) / 4;
        self.mixer_->Render(reinterpret_cast<int16_t*>(stream), frames, self.held_);
    }

    Mixer* mixer_ = nullptr;
    SDL_AudioDeviceID device_ = 0;
    uint32_t held_ = 0;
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
