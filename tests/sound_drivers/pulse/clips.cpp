/*
 * Builds the test clips and finds their clicks again in a recording. WriteClip takes the samples
 * from Track, splits them into bytes and encodes them with pictures that turn white at the frames
 * where Track puts its clicks. Tone is a pure function of time, so a test can also evaluate it
 * between the track's samples as a reference. Clicks goes the other way, from recorded samples to
 * times.
 */
#include "pulse/clips.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>

#include "writer/movra_encode.h"
#include "pulse/sound_server.h"

namespace sound_server_test {

// Left and right of the tone clip at time t (seconds), full scale 1: two
// tones a channel, faded in and out over 30 ms.
void Tone(double t, double& left, double& right) {
    const double length = kFrames * kFrameSamples / static_cast<double>(kTrackRate);
    const double fade = 0.03;
    double env = 1;
    if (t < 0 || t > length) {
        env = 0;
    } else if (t < fade) {
        // A raised cosine: 0 at the edge, 0.5 after 15 ms and 1 after 30 ms, so the tones set in
        // without a jump.
        env = 0.5 * (1 - std::cos(std::numbers::pi * t / fade));
    } else if (t > length - fade) {
        env = 0.5 * (1 - std::cos(std::numbers::pi * (length - t) / fade));
    }
    const double w = 2 * std::numbers::pi * t;
    left = env * (0.3 * std::sin(w * 440) + 0.2 * std::sin(w * 3000 + 1));
    right = env * (0.3 * std::sin(w * 1234) + 0.15 * std::sin(w * 5500 + 2));
}

namespace {

// Full scale 1.0 gives 32768, one more than 16 bits hold, and is clamped to 32767.
int16_t Sample(double v) { return static_cast<int16_t>(std::clamp(std::lround(v * 32768), -32768L, 32767L)); }

}  // namespace

// A clip of 16-bit stereo sound at 22050 Hz, with a flash (white pictures)
// and a click (10 ms of 2 kHz) at each flash frame's start, or the tone.
std::vector<int16_t> Track(bool tone) {
    std::vector<int16_t> pcm(static_cast<size_t>(kFrames) * kFrameSamples * 2, 0);
    for (size_t i = 0; i < pcm.size() / 2; ++i) {
        double l = 0, r = 0;
        if (tone) Tone(static_cast<double>(i) / kTrackRate, l, r);
        pcm[2 * i] = Sample(l);
        pcm[2 * i + 1] = Sample(r);
    }
    if (!tone) {
        for (uint32_t f : kFlashFrames)
            for (uint32_t i = 0; i < kTrackRate / 100; ++i) {
                const int16_t v = Sample(0.5 * std::sin(2 * std::numbers::pi * 2000 * i / kTrackRate));
                pcm[2 * (f * kFrameSamples + i)] = v;
                pcm[2 * (f * kFrameSamples + i) + 1] = v;
            }
    }
    return pcm;
}

std::string WriteClip(const std::string& path, bool tone) {
    movra::encode::MovieSettings s;
    s.width = kWidth;
    s.height = kHeight;
    // Must agree with kFrameSamples (1764 samples at 22050 Hz last 80 ms), or the flashes drift
    // from the clicks.
    s.periodField = 80;
    movra::encode::MovieEncoder enc(s);
    movra::encode::TrackFormat format;
    format.compressed = false;
    format.sixteenBit = true;
    format.stereo = true;
    format.sampleRate = kTrackRate;
    const std::vector<int16_t> track = Track(tone);
    std::vector<uint8_t> bytes(track.size() * 2);
    for (size_t i = 0; i < track.size(); ++i) {
        bytes[2 * i] = static_cast<uint8_t>(track[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>((track[i] >> 8) & 0xFF);
    }
    enc.AddTrack(format, bytes);
    std::vector<uint8_t> palette(768, 0);
    palette[3] = palette[4] = palette[5] = 255;  // 1: white
    for (uint32_t f = 0; f < kFrames; ++f) {
        bool flash = false;
        // White lasts two frames, 160 ms, but begins with the click; the tone clip stays black
        // throughout.
        for (uint32_t k : kFlashFrames) flash |= !tone && (f == k || f == k + 1);
        const std::vector<uint8_t> indices(static_cast<size_t>(kWidth) * kHeight, flash ? 1 : 0);
        enc.AddFrame(indices.data(), palette.data());
    }
    const std::vector<uint8_t> file = enc.Finish();
    // The temporary stream closes at the end of this statement, so the file is written out before
    // the path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
    return path;
}

std::vector<double> Clicks(const MonitorRecording& rec) {
    const auto& s = rec.Samples();
    std::vector<double> clicks;
    // Starts at a full second, so a loud sample at the very beginning counts as a click.
    size_t quiet = rec.Rate();  // frames since the last loud one
    for (size_t i = 0; i < s.size() / 2; ++i) {
        if (std::abs(static_cast<int>(s[2 * i])) > 3000) {
            // More than 200 ms of quiet must come first, 9600 frames at 48000 Hz, so the zero
            // crossings inside a 10 ms click do not start another one.
            if (quiet > rec.Rate() / 5) clicks.push_back(rec.TimeOf(i));
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return clicks;
}

}  // namespace sound_server_test
