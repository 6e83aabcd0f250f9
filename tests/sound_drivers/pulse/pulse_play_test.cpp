// The player in an X server of its own, playing through a PulseAudio daemon
// of the test's own, as a desktop would: with SDL's PulseAudio output and
// with the libpulse output, both drivers. What the sink's monitor receives
// is checked against the clip: clicks in step with the flashes on the
// screen (from the first one, also when the server is asked for a large
// latency), samples passed through unchanged at the track's own rate,
// resampled cleanly at another, and nothing cut at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "pulse/clips.h"
#include "pulse/sound_server.h"
#include "support/xvfb.h"

namespace {

using namespace sound_server_test;

// The desktop's libraries (D-Bus, the sound server's) keep allocations to
// the end; the player's own leaks are checked in the headless runs.
const char* const kNoLeakCheck = "ASAN_OPTIONS=detect_leaks=0";

struct Output {
    const char* name;  // MOVRA_SOUND_OUTPUT
    std::vector<std::string> env;
};

Output Sdl() { return {"sdl", {"MOVRA_SOUND_OUTPUT=sdl", "SDL_AUDIODRIVER=pulseaudio"}}; }
Output Pulse() { return {"pulse", {"MOVRA_SOUND_OUTPUT=pulse"}}; }

// Gives each test its own daemon and X server, and skips the test where either cannot run. Play
// does one whole run of the player and returns the monitor's recording; the three Check methods
// choose the clip and sink rate and judge that recording by time, by exact samples or by
// signal-to-noise ratio.
class PulsePlay : public ::testing::Test {
protected:
    void SetUp() override {
        pulse_ = std::make_unique<PulseDaemon>();
        if (!pulse_->Running()) GTEST_SKIP() << pulse_->Problem();
        x_ = std::make_unique<movra::test::Xvfb>(640, 480);
        if (!x_->Running()) GTEST_SKIP() << x_->Problem();
        // The process id keeps test processes that run side by side out of each other's clips.
        dir_ = std::filesystem::temp_directory_path() / ("movra_pulse_clips_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ignored;
        // TearDown also runs after a skip in SetUp, when dir_ is still empty and there is nothing
        // to remove.
        if (!dir_.empty() && !std::getenv("MOVRA_KEEP_TEST_CLIPS")) std::filesystem::remove_all(dir_, ignored);
    }

    // Plays the clip through the output onto the sink; what its monitor got.
    std::unique_ptr<MonitorRecording> Play(const Output& out, bool tone, uint32_t sinkRate, bool buffer,
                                           const std::string& latencyMs, std::vector<double>* flashes = nullptr) {
        // Sink names must match those the daemon loads: s22050, s44100 and s48000.
        const std::string sink = "s" + std::to_string(sinkRate);
        EXPECT_TRUE(pulse_->SetDefaultSink(sink));
        const std::string clip = WriteClip((dir_ / (tone ? "tone.mvr" : "flash.mvr")).string(), tone);
        // Recording and watching both begin before the player starts, so neither the first click
        // nor the first flash can be missed.
        auto recording = std::make_unique<MonitorRecording>(pulse_->Server(), sink, sinkRate);
        EXPECT_TRUE(recording->Ok());
        FlashWatch watch(x_->Display(), kWindowX + 10, kWindowY + 10);  // inside the picture wherever its frame lies
        EXPECT_TRUE(watch.Ok());
        std::vector<std::string> env = pulse_->Environment();
        // These entries replace the test's own variables of the same name when Run merges the two
        // environments.
        env.insert(env.end(), out.env.begin(), out.env.end());
        env.push_back("DISPLAY=" + x_->Display());
        env.push_back("MOVRA_PLATFORM=sdl");
        env.push_back(kNoLeakCheck);
        if (!latencyMs.empty()) env.push_back("PULSE_LATENCY_MSEC=" + latencyMs);
        std::vector<std::string> args = {MOVRA_PLAYER_EXE, "/X" + std::to_string(kWindowX),
                                         "/Y" + std::to_string(kWindowY), "/J", "/I4"};
        // Selects the buffer driver; without it the player uses wave-out.
        if (buffer) args.push_back("/Z");
        args.push_back(clip);
        std::string err;
        // A run that takes longer than 20 seconds is stopped and gives -1, which fails the status
        // check below.
        const int status = sound_server_test::Run(args, env, 20, &err);
        EXPECT_EQ(status, 0) << err;
        EXPECT_EQ(err, "") << "the player says nothing on a desktop with sound";
        // Leaves time for sound still on its way through the sink to reach the monitor before the
        // recording ends.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Joins the recording thread, so the samples can be read from here on and TimeOf has its
        // clock offset.
        recording->Stop();
        if (const char* dump = std::getenv("MOVRA_DUMP_RECORDING"))
            std::ofstream(dump, std::ios::binary)
                .write(reinterpret_cast<const char*>(recording->Samples().data()),
                       static_cast<std::streamsize>(recording->Samples().size() * 2));
        const std::vector<double> seen = watch.Stop();
        if (flashes) *flashes = seen;
        return recording;
    }

    // Pairs the clicks with the flashes in order and measures the gap between them; a positive
    // value means that the sound came late. Both times come from the same steady clock, so they
    // can be subtracted directly.
    void CheckSync(const Output& out, bool buffer, const std::string& latencyMs) {
        std::vector<double> flashes;
        auto rec = Play(out, false, 48000, buffer, latencyMs, &flashes);
        const std::vector<double> clicks = Clicks(*rec);
        // The counts must be right before the loop pairs by index: one missed flash would match
        // each later click with the wrong picture.
        ASSERT_EQ(flashes.size(), std::size(kFlashFrames)) << "flashes seen on the screen";
        ASSERT_EQ(clicks.size(), std::size(kFlashFrames)) << "clicks heard at the sink";
        std::vector<double> errors;
        for (size_t i = 0; i < clicks.size(); ++i) {
            const double ms = (clicks[i] - flashes[i]) * 1000;
            errors.push_back(std::fabs(ms));
            EXPECT_LE(std::fabs(ms), 30.0) << "click " << i << " is " << ms << " ms after its flash";
            std::printf("%s%s%s: click %zu %+.1f ms after its flash\n", out.name, buffer ? " /Z" : "",
                        latencyMs.empty() ? "" : (" latency " + latencyMs).c_str(), i, ms);
        }
        std::sort(errors.begin(), errors.end());
        // With three errors this is the middle one, so a single click may lie between 20 and 30 ms
        // off while the other two keep within 20.
        EXPECT_LE(errors[errors.size() / 2], 20.0) << "median";
    }

    // The track arrives sample for sample, none of it cut.
    void CheckPassthrough(const Output& out, bool buffer) {
        // The sink runs at the track's own rate, so nothing needs resampling and the samples can
        // be compared for equality.
        auto rec = Play(out, true, kTrackRate, buffer, "");
        const std::vector<int16_t> track = Track(true);
        const auto& s = rec->Samples();
        size_t i0 = 0, j0 = 0;
        while (i0 < track.size() && track[i0] == 0) ++i0;
        while (j0 < s.size() && s[j0] == 0) ++j0;
        ASSERT_LT(j0, s.size()) << "nothing reached the sink";
        // Both indices count interleaved values, and the first nonzero one may be a right sample.
        // Clearing the low bit steps back to the left sample of the pair: 7 becomes 6.
        i0 &= ~size_t{1};
        j0 &= ~size_t{1};
        ASSERT_GE(j0, i0);
        // Where the track's first sample lies in the recording. The track itself begins with
        // silence from its fade, so its leading zeros are taken off the recording's.
        const size_t offset = j0 - i0;
        ASSERT_GE(s.size(), offset + track.size()) << "the end was cut: "
                                                    << (offset + track.size() - s.size()) / 2 << " frames missing";
        size_t differ = 0;
        for (size_t i = 0; i < track.size(); ++i) differ += s[offset + i] != track[i] ? 1 : 0;
        EXPECT_EQ(differ, 0u) << "samples changed on the way";
    }

    // Against the ideal band-limited resampling (the tones themselves, at the
    // sink's sample times): the SNR of 0.1 s windows.
    void CheckResampling(const Output& out, bool buffer) {
        // The track starts wherever the sink's clock stood: the reference
        // is shifted by a fraction of a sample as well.
        const uint32_t rate = 48000;
        // A 22050 Hz track on a 48000 Hz sink has to be resampled on the way.
        auto rec = Play(out, true, rate, buffer, "");
        const auto& s = rec->Samples();
        const size_t frames = s.size() / 2;
        size_t j0 = 0;
        while (j0 < frames && s[2 * j0] == 0 && s[2 * j0 + 1] == 0) ++j0;
        ASSERT_LT(j0, frames) << "nothing reached the sink";
        const double length = kFrames * kFrameSamples / static_cast<double>(kTrackRate);
        const auto n = static_cast<size_t>(length * rate);
        // Sums the squared error of count frames against the tones, taking d as the recording
        // position of the clip's time zero, and gives the reference's own energy in signal. The
        // whole part of d picks the recorded frame and the fraction shifts the reference: with d =
        // 100.25, recorded frame 100 + i is compared with the tone at i - 0.25 frames. Frames past
        // the end of the recording are left out, and d must not be negative.
        const auto error = [&](double d, size_t from, size_t count, double& signal) {
            double e = 0;
            signal = 0;
            const auto whole = static_cast<size_t>(std::floor(d));
            const double part = d - static_cast<double>(whole);
            for (size_t i = from; i < from + count && whole + i < frames; ++i) {
                double l, r;
                Tone((static_cast<double>(i) - part) / rate, l, r);
                const double dl = s[2 * (whole + i)] / 32768.0 - l, dr = s[2 * (whole + i) + 1] / 32768.0 - r;
                e += dl * dl + dr * dr;
                signal += l * l + r * r;
            }
            return e;
        };
        double best = static_cast<double>(j0), bestError = 1e300, ignored;
        // First a search by whole frames over the opening 0.2 s of sound. The fade makes the first
        // samples round to zero, so the true start lies before the first nonzero frame, and the
        // search reaches further back (60 frames, 1.25 ms) than forwards. The condition keeps the
        // unsigned subtraction from wrapping near the beginning.
        for (size_t d = j0 > 60 ? j0 - 60 : 0; d <= j0 + 10; ++d) {
            const double e = error(static_cast<double>(d), 0, rate / 5, ignored);
            if (e < bestError) {
                bestError = e;
                best = static_cast<double>(d);
            }
        }
        // Then finer steps around the best position so far: the first round covers one frame
        // either way in tenths, the last settles it to a ten-thousandth.
        for (double step : {0.1, 0.01, 0.001, 0.0001}) {
            // Held fixed for the round, because best may change while the steps are being tried.
            const double centre = best;
            for (int k = -10; k <= 10; ++k) {
                const double d = centre + k * step;
                // A negative position cannot be converted to the unsigned frame index in error.
                if (d < 0) continue;
                const double e = error(d, 0, rate / 5, ignored);
                if (e < bestError) {
                    bestError = e;
                    best = d;
                }
            }
        }
        // The error sum skips missing frames, so a cut end would not show in the ratios and has to
        // be checked here.
        ASSERT_GE(static_cast<double>(frames), best + static_cast<double>(n)) << "the end was cut";
        std::vector<double> snr;
        // Windows of 4800 frames without overlap, so a short disturbance shows in its own window
        // instead of being averaged over the clip.
        for (size_t from = 0; from + rate / 10 <= n; from += rate / 10) {
            double signal = 0;
            const double e = error(best, from, rate / 10, signal);
            // Both sums are energies, hence the factor 10: an error of one part in 10^8 gives 80
            // dB. The floor avoids a division by zero on an exact match.
            snr.push_back(10 * std::log10(signal / std::max(e, 1e-30)));
        }
        std::vector<double> sorted = snr;
        std::sort(sorted.begin(), sorted.end());
        std::printf("%s%s at %u Hz: SNR median %.1f dB, worst %.1f dB over %zu windows\n", out.name,
                    buffer ? " /Z" : "", rate, sorted[sorted.size() / 2], sorted.front(), sorted.size());
        EXPECT_GE(sorted[sorted.size() / 2], 80.0);
        // The worst window has a lower limit than the median, as the first and last hold the fades
        // and so less signal for the same error.
        EXPECT_GE(sorted.front(), 60.0);
    }

    std::unique_ptr<PulseDaemon> pulse_;
    std::unique_ptr<movra::test::Xvfb> x_;
    std::filesystem::path dir_;
};

TEST_F(PulsePlay, SdlWaveOutInStep) { CheckSync(Sdl(), false, ""); }
TEST_F(PulsePlay, SdlBufferDriverInStep) { CheckSync(Sdl(), true, ""); }
// The player is asked for 150 ms through PULSE_LATENCY_MSEC, yet has to keep the same limits as
// without it: the latency must be accounted for in the picture times.
TEST_F(PulsePlay, SdlWaveOutInStepAtALargeLatency) { CheckSync(Sdl(), false, "150"); }
TEST_F(PulsePlay, SdlBufferDriverInStepAtALargeLatency) { CheckSync(Sdl(), true, "150"); }
TEST_F(PulsePlay, LibpulseWaveOutInStep) { CheckSync(Pulse(), false, ""); }
TEST_F(PulsePlay, LibpulseBufferDriverInStep) { CheckSync(Pulse(), true, ""); }
TEST_F(PulsePlay, LibpulseWaveOutInStepAtALargeLatency) { CheckSync(Pulse(), false, "150"); }
TEST_F(PulsePlay, LibpulseBufferDriverInStepAtALargeLatency) { CheckSync(Pulse(), true, "150"); }

TEST_F(PulsePlay, SdlPassesTheTracksRateThroughWhole) { CheckPassthrough(Sdl(), false); }
TEST_F(PulsePlay, LibpulsePassesTheTracksRateThroughWhole) { CheckPassthrough(Pulse(), false); }
TEST_F(PulsePlay, LibpulseBufferDriverPassesThroughWhole) { CheckPassthrough(Pulse(), true); }
TEST_F(PulsePlay, SdlResamplesCleanly) { CheckResampling(Sdl(), false); }
TEST_F(PulsePlay, LibpulseResamplesCleanly) { CheckResampling(Pulse(), false); }

}  // namespace

namespace {

// Under X with no sound card and no server: the player says so once, in
// its own words, and the audio library's own complaints stay off the
// terminal.
TEST(NoSoundDevice, ThePlayerSaysSoOnceAndPlaysWithoutSound) {
    movra::test::Xvfb x(640, 480);
    if (!x.Running()) GTEST_SKIP() << x.Problem();
    // An empty folder serves as home and runtime folder, so no sound settings or sockets of the
    // user are found there.
    const auto runtime = std::filesystem::temp_directory_path() / ("movra_nosound_" + std::to_string(::getpid()));
    std::filesystem::create_directories(runtime);
    struct Case {
        const char* what;
        std::vector<std::string> env;
    };
    const Case cases[] = {
        {"SDL on ALSA", {"MOVRA_SOUND_OUTPUT=sdl", "SDL_AUDIODRIVER=alsa"}},
        {"the default choice", {}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> env = c.env;
        // The server address names a socket that does not exist, so connecting fails even on a
        // desktop whose own sound server is running.
        env.insert(env.end(), {"DISPLAY=" + x.Display(), "MOVRA_PLATFORM=sdl", "PULSE_SERVER=unix:/nonexistent",
                               "XDG_RUNTIME_DIR=" + runtime.string(), "HOME=" + runtime.string(), kNoLeakCheck});
        std::string err;
        const int status = sound_server_test::Run(
            {MOVRA_PLAYER_EXE, "/J", std::string(MOVRA_TEST_DATA) + "/conformance/ring_raw8.mvr"}, env, 20, &err);
        EXPECT_EQ(status, 0) << c.what;
        // The whole error output is compared, so a repeated message or one extra line from a
        // library fails as well.
        EXPECT_EQ(err, "movraplay: no sound device found: playing without sound\n") << c.what;
    }
    std::error_code ignored;
    std::filesystem::remove_all(runtime, ignored);
}

}  // namespace
