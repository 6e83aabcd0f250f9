/*
 * Turns a sound file into the PCM bytes of one encoder track. ParseTrackRequest reads the wanted
 * format from a comma list; LoadTrack then opens the file, settles channels and rate, and passes
 * the samples through ReadMixed, ConvertRate and Store. Between those steps sound is held as
 * interleaved, full-scale 32-bit samples, and it is cut to 8 or 16 bits only at the end, so mixing
 * and rate conversion work at the finer precision.
 */
#include "audio_input.h"

#include <samplerate.h>
#include <sndfile.h>

#include <fcntl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <sstream>

#include "movra/movra.h"

namespace movra::tools {
namespace {

// Empty for a rate the decoder plays, else what is wrong with it.
std::string UnplayableRate(unsigned long rate) {
    if (rate >= MOVRA_MIN_SAMPLE_RATE && rate <= MOVRA_MAX_SAMPLE_RATE) return {};
    return "sample rate " + std::to_string(rate) + " Hz: no player plays it (only " +
           std::to_string(MOVRA_MIN_SAMPLE_RATE) + " to " + std::to_string(MOVRA_MAX_SAMPLE_RATE) + " Hz)";
}

}  // namespace

bool ParseTrackRequest(const std::string& list, TrackRequest& out, std::string& error) {
    // Items are applied from left to right, so a later one overrides an earlier one of its kind:
    // "8,16" gives 16 bits. An empty list changes nothing and succeeds. On failure the items
    // before the bad one have already been written to out.
    std::stringstream ss(list);
    std::string item;
    while (std::getline(ss, item, ',')) {
        if (item == "8") out.bits = 8;
        else if (item == "16") out.bits = 16;
        else if (item == "mono") out.channels = 1;
        else if (item == "stereo") out.channels = 2;
        else if (item == "raw") out.compressed = false;
        else if (item == "compressed") out.compressed = true;
        else {
            // Whatever is not a keyword must be a rate, with or without a unit: "22050Hz" becomes
            // "22050". An empty item, as in "16,,mono", ends in the error below.
            std::string digits = item;
            if (digits.size() > 2 && (digits.ends_with("Hz") || digits.ends_with("hz")))
                digits.resize(digits.size() - 2);
            char* end = nullptr;
            unsigned long rate = std::strtoul(digits.c_str(), &end, 10);
            if (digits.empty() || *end != '\0') {
                error = "--track-format: '" + item + "' is none of 8, 16, mono, stereo, raw, compressed or a rate in Hz";
                return false;
            }
            if (std::string why = UnplayableRate(rate); !why.empty()) {
                error = "--track-format: " + why;
                return false;
            }
            // The range check above has already bounded the rate, so the narrowing loses nothing.
            out.rate = static_cast<uint32_t>(rate);
        }
    }
    return true;
}

namespace {

// libsndfile's reason without its "System error : " prefix and final stop.
std::string SoundError(SNDFILE* sf) {
    // With a null handle libsndfile reports why the last open failed, which is how LoadTrack uses
    // it. "System error : No such file." becomes "no such file", to fit inside a longer message.
    std::string text = sf_strerror(sf);
    const std::string prefix = "System error : ";
    if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
    while (!text.empty() && (text.back() == '.' || text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// Full-scale 32-bit samples to the track's sample size. 16- and 8-bit
// sources come back exactly; finer ones are rounded.
void Store(int64_t v, bool sixteenBit, std::vector<uint8_t>& pcm) {
    if (sixteenBit) {
        // Adding half a step before the shift rounds to nearest. The largest input, 0x7FFFFFFF,
        // rounds up to 32768 and needs the clamp to 32767; the 64-bit v keeps the addition from
        // overflowing.
        const auto s = static_cast<int16_t>(std::clamp<int64_t>((v + 0x8000) >> 16, -32768, 32767));
        pcm.push_back(static_cast<uint8_t>(s & 0xFF));
        pcm.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
    } else {
        // 8-bit samples are unsigned with silence at 128: 0 gives 128, the lowest input gives 0,
        // and the highest rounds to 256 and is clamped to 255.
        pcm.push_back(static_cast<uint8_t>(std::clamp<int64_t>(((v + 0x800000) >> 24) + 128, 0, 255)));
    }
}

}  // namespace

namespace {

// The whole file as full-scale 32-bit samples (8- and 16-bit sources
// exactly), mixed to outCh channels a block at a time: mono takes the
// average, stereo the first two (a mono source on both sides). Closes sf.
std::vector<int32_t> ReadMixed(SNDFILE* sf, unsigned srcCh, unsigned outCh) {
    std::vector<int32_t> mixed;
    std::vector<int32_t> block(size_t{4096} * srcCh);
    for (;;) {
        // Counts are in frames, one sample per channel, so block holds 4096 * srcCh values. A
        // short last block is handled by looping to got.
        const sf_count_t got = sf_readf_int(sf, block.data(), 4096);
        if (got <= 0) break;
        for (sf_count_t f = 0; f < got; ++f) {
            const int32_t* s = &block[static_cast<size_t>(f) * srcCh];
            if (outCh == 1) {
                // Summed in 64 bits, since two full-scale samples already overflow 32.
                int64_t sum = 0;
                for (unsigned c = 0; c < srcCh; ++c) sum += s[c];
                mixed.push_back(static_cast<int32_t>(sum / static_cast<int64_t>(srcCh)));
            } else {
                mixed.push_back(s[0]);
                mixed.push_back(srcCh > 1 ? s[1] : s[0]);
            }
        }
    }
    sf_close(sf);
    return mixed;
}

// Converts interleaved samples of `channels` from one rate to the other;
// false with a message (naming path) on failure.
bool ConvertRate(std::vector<int32_t>& samples, unsigned channels, uint32_t from, uint32_t to, const std::string& path,
                 std::string& error) {
    // With equal rates or no sound the samples stay untouched, so 8- and 16-bit sources keep their
    // exact values.
    const size_t frames = samples.size() / channels;
    if (from == to || frames == 0) return true;
    // Rate conversion works on floats; 2^31 is full scale both ways.
    constexpr double kScale = 2147483648.0;
    std::vector<float> src(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) src[i] = static_cast<float>(static_cast<double>(samples[i]) / kScale);
    const double ratio = static_cast<double>(to) / from;
    // Room for the expected length plus 16 spare frames: 1000 frames from 44100 to 22050 Hz have
    // ratio 0.5 and get space for 516.
    std::vector<float> out(static_cast<size_t>(std::ceil(static_cast<double>(frames) * ratio) + 16) * channels);
    SRC_DATA d{};
    d.data_in = src.data();
    d.input_frames = static_cast<long>(frames);
    d.data_out = out.data();
    d.output_frames = static_cast<long>(out.size() / channels);
    d.src_ratio = ratio;
    const int rc = src_simple(&d, SRC_SINC_MEDIUM_QUALITY, static_cast<int>(channels));
    if (rc != 0) {
        error = path + ": sample rate conversion failed: " + src_strerror(rc);
        return false;
    }
    // The converter says how many frames it really produced; the unused tail of out is dropped.
    samples.resize(static_cast<size_t>(d.output_frames_gen) * channels);
    // Filtering can overshoot full scale, and 1.0 itself maps to 2147483648, one more than int32_t
    // holds, hence the clamp.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int32_t>(
            std::clamp(std::llround(static_cast<double>(out[i]) * kScale), -2147483648LL, 2147483647LL));
    return true;
}

}  // namespace

bool LoadTrack(const std::string& path, const TrackRequest& request, encode::TrackFormat& format,
               std::vector<uint8_t>& pcm, std::string& error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // libsndfile expects the format field to be zero when opening for reading.
    SF_INFO info{};
    // The descriptor passes to libsndfile, which closes it.
    SNDFILE* sf = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (!sf) {
        error = path + ": not a sound file that can be read (" + SoundError(nullptr) + ")";
        return false;
    }
    if (info.channels < 1 || info.samplerate < 1 || info.frames < 0) {
        sf_close(sf);
        error = path + ": sound file without channels or rate";
        return false;
    }
    const unsigned srcCh = static_cast<unsigned>(info.channels);
    // Without a request mono stays mono and anything wider becomes stereo: a six-channel file
    // gives its first two channels.
    const unsigned outCh = request.channels ? static_cast<unsigned>(request.channels) : std::min(srcCh, 2u);
    const uint32_t srcRate = static_cast<uint32_t>(info.samplerate);
    const uint32_t rate = request.rate ? request.rate : srcRate;
    // Checked here as well as in ParseTrackRequest, because a request without a rate takes the
    // file's own, which may lie outside the range.
    if (std::string why = UnplayableRate(rate); !why.empty()) {
        sf_close(sf);
        error = path + ": " + why + "; choose a rate with --track-format";
        return false;
    }
    // ReadMixed has closed sf by the time it returns, so from here on failures have no handle to
    // release.
    std::vector<int32_t> samples = ReadMixed(sf, srcCh, outCh);
    if (!ConvertRate(samples, outCh, srcRate, rate, path, error)) return false;

    format.compressed = request.compressed;
    format.sixteenBit = request.bits == 16;
    format.stereo = outCh == 2;
    format.sampleRate = rate;
    pcm.clear();
    pcm.reserve(samples.size() * (format.sixteenBit ? 2 : 1));
    for (int32_t v : samples) Store(v, format.sixteenBit, pcm);
    return true;
}

}  // namespace movra::tools
