// Sound tracks: every format, raw and compressed, and how the sound is
// spread over the records.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "writer/movra_encode.h"
#include "reference_decoder.h"

namespace {

using movra::encode::MovieEncoder;
using movra::encode::MovieSettings;
using movra::encode::TrackFormat;

// Makes interleaved PCM. The fixed seed gives the same bytes on each run, and the noise on top of
// the sine gives the compressor varied differences to code. The peak is 0.71, so 16-bit samples
// stay within 22720 and 8-bit ones within 43 to 213: nothing overflows.
std::vector<uint8_t> Tone(const TrackFormat& f, double seconds) {
    std::vector<uint8_t> pcm;
    std::mt19937 rng(1);
    size_t frames = static_cast<size_t>(seconds * f.sampleRate);
    for (size_t i = 0; i < frames; ++i)
        for (int ch = 0; ch < (f.stereo ? 2 : 1); ++ch) {
            // The channels have different frequencies, so a swap of left and right would fail the
            // comparison.
            double v = std::sin(static_cast<double>(i) * (ch ? 0.05 : 0.031)) * 0.7 + (static_cast<int>(rng() % 21) - 10) / 1000.0;
            if (f.sixteenBit) {
                int16_t s = static_cast<int16_t>(v * 32000);
                // Low byte first, the order in which the decoded sound is compared.
                pcm.push_back(static_cast<uint8_t>(s & 0xFF));
                pcm.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
            } else {
                pcm.push_back(static_cast<uint8_t>(128 + static_cast<int>(v * 120)));
            }
        }
    return pcm;
}

// `period` goes unchanged into periodField. Positive values are milliseconds, negative ones
// hundredths of a millisecond: 80 is 80 ms and -6666 is 66.66 ms.
struct AudioCase {
    const char* name;
    bool compressed, sixteen, stereo;
    uint32_t rate;
    int32_t period;
    bool ring;
};

class TrackRoundTrip : public ::testing::TestWithParam<AudioCase> {};

TEST_P(TrackRoundTrip, SoundArrivesInOrderAtThePeriodsPace) {
    const AudioCase& c = GetParam();
    TrackFormat f;
    f.compressed = c.compressed;
    f.sixteenBit = c.sixteen;
    f.stereo = c.stereo;
    f.sampleRate = c.rate;
    MovieSettings s;
    s.width = 8;
    s.height = 8;
    s.periodField = c.period;
    s.ringFrame = c.ring;
    s.leadMs = 500;
    const int frames = 30;
    MovieEncoder enc(s);
    double seconds = frames * enc.PeriodHundredths() / 100000.0;
    std::vector<uint8_t> pcm = Tone(f, seconds);
    enc.AddTrack(f, pcm);
    // A second track in another format rides along in the same records.
    TrackFormat other;
    other.compressed = !c.compressed;
    other.sampleRate = 8000;
    enc.AddTrack(other, Tone(other, seconds));
    std::vector<uint8_t> pic(64, 1), pal(768, 0);
    for (int i = 0; i < frames; ++i) {
        pic[i % 64] = static_cast<uint8_t>(i);
        enc.AddFrame(pic.data(), pal.data());
    }
    std::vector<uint8_t> file = enc.Finish();
    refdec::Decoded d;
    std::string error;
    ASSERT_TRUE(refdec::Decode(file, d, error)) << error;
    EXPECT_EQ(d.header.audioFormat[0], f.FormatWord());
    const double bps = f.BytesPerSecond();
    const uint32_t lead = d.header.lead[0];
    EXPECT_EQ(lead % 4, 0u);
    EXPECT_NEAR(static_cast<double>(lead), bps / 2.0, 4.0);
    EXPECT_EQ(d.chunkBytes[0][0], lead);
    // After k records the track holds the lead plus k periods of sound,
    // never less (the decoder's clock would stall) and within 4 bytes; a
    // plain file stops at the end of its pictures, so that nothing is queued
    // past the last one and a looping player goes straight on to frame 0.
    const double pictures = frames * bps * enc.PeriodHundredths() / 100000.0;
    const double end = c.ring ? HUGE_VAL : std::max(static_cast<double>(pcm.size()), pictures);
    uint64_t total = 0;
    for (uint32_t k = 0; k < d.header.frameCount; ++k) {
        total += d.chunkBytes[0][k];
        const double due = lead + k * bps * enc.PeriodHundredths() / 100000.0;
        ASSERT_LE(static_cast<double>(total), std::min(due + 0.001, end + 4)) << "record " << k;
        ASSERT_GT(static_cast<double>(total + 4), std::min(due, end)) << "record " << k;
        // The clock wants the frame's own period delivered by its record.
        ASSERT_GE(static_cast<double>(total + 4), (k + 1) * bps * enc.PeriodHundredths() / 100000.0) << "record " << k;
        if (!c.compressed) {
            ASSERT_EQ(d.chunkBytes[0][k] % 4, 0u);
        }
    }
    std::vector<uint8_t> expect(pcm.begin(), pcm.begin() + std::min(pcm.size(), d.sound[0].size()));
    EXPECT_TRUE(std::equal(expect.begin(), expect.end(), d.sound[0].begin()));
    if (c.ring) {
        // The ring frame carries the next period of the looped sound.
        uint64_t loop = 0;
        for (uint32_t k = 1; k <= d.header.frameCount; ++k) loop += d.chunkBytes[0][k];
        EXPECT_NEAR(static_cast<double>(loop), frames * bps * enc.PeriodHundredths() / 100000.0, 4.0);
        // ... and the sound wraps after exactly one pass of the loop, so
        // looped playback hears the track from its start again.
        ASSERT_LE(loop, pcm.size());
        for (size_t p = 0; p < d.allSound[0].size(); ++p)
            ASSERT_EQ(d.allSound[0][p], pcm[p % loop]) << "byte " << p << " of " << d.allSound[0].size();
    }
}

// Names begin with c for compressed and r for raw. The periods include both signs, and the ring
// frame is tried with each kind of track.
INSTANTIATE_TEST_SUITE_P(Formats, TrackRoundTrip,
                         ::testing::Values(AudioCase{"c8mono", true, false, false, 11025, -6666, false},
                                           AudioCase{"c8stereo", true, false, true, 22050, 50, false},
                                           AudioCase{"c16mono", true, true, false, 22050, -7100, false},
                                           AudioCase{"c16stereo", true, true, true, 44100, -6666, true},
                                           AudioCase{"r8mono", false, false, false, 11025, 80, true},
                                           AudioCase{"r16stereo", false, true, true, 22050, -4167, false}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(AudioChunk, SilenceCompressesToTheTreesAlone) {
    // Constant samples give one-leaf trees, decoded without bits.
    TrackFormat f;
    f.sixteenBit = true;
    f.stereo = true;
    std::vector<uint8_t> pcm(4 * 10000, 0);
    std::vector<uint8_t> chunk = movra::encode::EncodeAudioChunk(f, pcm);
    // The source is 40000 bytes, so a chunk of 24 leaves no room for even one bit a sample.
    EXPECT_LE(chunk.size(), 24u);
    // Bytes 4 to 7 give the decoded size, low byte first: 40000 is stored as 40 9C 00 00 in
    // hexadecimal.
    uint32_t n = chunk[4] | chunk[5] << 8 | chunk[6] << 16 | uint32_t{chunk[7]} << 24;
    EXPECT_EQ(n, pcm.size());
}

}  // namespace
