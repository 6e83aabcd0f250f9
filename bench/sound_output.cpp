// The mixer's CPU: one 22050 Hz 16-bit stereo track mixed for an output at
// 22050 Hz (passed through), 44100 and 48000 Hz (resampled with
// libsamplerate), in the output's pulls of 1024 frames; the share of a
// core that a second of sound costs. The difference to the 22050 Hz case
// is what resampling costs.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "../bench/thread_time.h"
#include "platform/common/mixer.h"

namespace {

using namespace movra::platform;

class BenchOutput final : public OutputDevice {
public:
    BenchOutput(uint32_t rate, Mixer** mixer) : rate_(rate), mixer_(mixer) {}
    bool Open(Mixer& mixer, std::string&) override {
        mixer.SetRate(rate_);
        *mixer_ = &mixer;
        return true;
    }
    const char* Name() const override { return "bench"; }

private:
    uint32_t rate_;
    Mixer** mixer_;
};

void MixOneTrack(benchmark::State& state) {
    const auto rate = static_cast<uint32_t>(state.range(0));
    Mixer* mixer = nullptr;
    AudioOutput* audio = NewMixedAudio(std::make_unique<BenchOutput>(rate, &mixer));  // kept: outputs live on
    auto device = audio->OpenWaveOut({22050, 16, 2});
    if (!device || !mixer) {
        state.SkipWithError("no mixer");
        return;
    }
    // Two quarter-second blocks of two tones, refilled as they play, as the
    // wave-out driver does.
    std::vector<uint8_t> pcm(22050 / 4 * 4);
    for (size_t i = 0; i < pcm.size() / 4; ++i) {
        const double t = static_cast<double>(i) / 22050;
        const auto l = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 440 * t));
        const auto r = static_cast<int16_t>(7000 * std::sin(2 * M_PI * 3000 * t));
        pcm[4 * i] = static_cast<uint8_t>(l & 0xFF);
        pcm[4 * i + 1] = static_cast<uint8_t>((l >> 8) & 0xFF);
        pcm[4 * i + 2] = static_cast<uint8_t>(r & 0xFF);
        pcm[4 * i + 3] = static_cast<uint8_t>((r >> 8) & 0xFF);
    }
    WaveBlock blocks[2];
    for (WaveBlock& b : blocks) {
        b.data = pcm.data();
        b.length = static_cast<uint32_t>(pcm.size());
    }
    std::vector<int16_t> out(1024 * 2);
    uint64_t frames = 0;
    const double cpu0 = movra::bench::ThreadNs();
    for (auto _ : state) {
        for (WaveBlock& b : blocks)
            if (device->Done(b)) device->Write(b);
        mixer->Render(out.data(), 1024, 0);
        benchmark::DoNotOptimize(out.data());
        frames += 1024;
    }
    const double cpuSeconds = (movra::bench::ThreadNs() - cpu0) / 1e9;
    const double soundSeconds = static_cast<double>(frames) / rate;
    state.counters["percent_of_a_core"] = 100 * cpuSeconds / soundSeconds;
    state.counters["output_rate"] = rate;
}
BENCHMARK(MixOneTrack)->Arg(22050)->Arg(44100)->Arg(48000);

}  // namespace
