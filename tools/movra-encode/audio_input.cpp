#include "audio_input.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace movra::tool {

bool ParseTrackRequest(const std::string& list, TrackRequest& out, std::string& error) {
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
            std::string digits = item;
            if (digits.size() > 2 && (digits.ends_with("Hz") || digits.ends_with("hz")))
                digits.resize(digits.size() - 2);
            char* end = nullptr;
            unsigned long rate = std::strtoul(digits.c_str(), &end, 10);
            if (digits.empty() || *end != '\0' || rate < 1000 || rate > 0xFFFFFF) {
                error = "--track-format: '" + item + "' is none of 8, 16, mono, stereo, raw, compressed or a rate in Hz";
                return false;
            }
            out.rate = static_cast<uint32_t>(rate);
        }
    }
    return true;
}

bool LoadTrack(const std::string& path, const TrackRequest& request, encode::TrackFormat& format,
               std::vector<uint8_t>& pcm, std::string& error) {
    SF_INFO info{};
    SNDFILE* sf = sf_open(path.c_str(), SFM_READ, &info);
    if (!sf) {
        error = path + ": unsupported or unreadable sound file: " + sf_strerror(nullptr);
        return false;
    }
    if (info.channels < 1 || info.samplerate < 1 || info.frames < 0) {
        sf_close(sf);
        error = path + ": sound file without channels or rate";
        return false;
    }
    std::vector<float> in(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    sf_count_t got = sf_readf_float(sf, in.data(), info.frames);
    sf_close(sf);
    in.resize(static_cast<size_t>(std::max<sf_count_t>(got, 0)) * static_cast<size_t>(info.channels));

    const unsigned srcCh = static_cast<unsigned>(info.channels);
    const unsigned outCh = request.channels ? static_cast<unsigned>(request.channels) : std::min(srcCh, 2u);
    const size_t frames = in.size() / srcCh;
    // Channels first: mono takes the average, stereo the first two (a mono
    // source on both sides).
    std::vector<float> mixed(frames * outCh);
    for (size_t f = 0; f < frames; ++f) {
        const float* s = &in[f * srcCh];
        if (outCh == 1) {
            float sum = 0;
            for (unsigned c = 0; c < srcCh; ++c) sum += s[c];
            mixed[f] = sum / static_cast<float>(srcCh);
        } else {
            mixed[2 * f] = s[0];
            mixed[2 * f + 1] = srcCh > 1 ? s[1] : s[0];
        }
    }
    std::vector<float>().swap(in);

    const uint32_t srcRate = static_cast<uint32_t>(info.samplerate);
    const uint32_t rate = request.rate ? request.rate : srcRate;
    if (rate > 0xFFFFFF) {
        error = path + ": sample rate " + std::to_string(rate) + " is too high";
        return false;
    }
    if (rate != srcRate && frames > 0) {
        double ratio = static_cast<double>(rate) / srcRate;
        std::vector<float> out(static_cast<size_t>(std::ceil(static_cast<double>(frames) * ratio)) + 16);
        SRC_DATA d{};
        d.data_in = mixed.data();
        d.input_frames = static_cast<long>(frames);
        d.data_out = out.data();
        d.output_frames = static_cast<long>(out.size() / outCh);
        d.src_ratio = ratio;
        int rc = src_simple(&d, SRC_SINC_MEDIUM_QUALITY, static_cast<int>(outCh));
        if (rc != 0) {
            error = path + ": sample rate conversion failed: " + src_strerror(rc);
            return false;
        }
        out.resize(static_cast<size_t>(d.output_frames_gen) * outCh);
        mixed.swap(out);
    }

    format.compressed = request.compressed;
    format.sixteenBit = request.bits == 16;
    format.stereo = outCh == 2;
    format.sampleRate = rate;
    pcm.clear();
    pcm.reserve(mixed.size() * (format.sixteenBit ? 2 : 1));
    for (float v : mixed) {
        float c = std::clamp(v, -1.0f, 1.0f);
        if (format.sixteenBit) {
            auto s = static_cast<int16_t>(std::lround(c * 32767.0f));
            pcm.push_back(static_cast<uint8_t>(s & 0xFF));
            pcm.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
        } else {
            pcm.push_back(static_cast<uint8_t>(std::clamp<long>(128 + std::lround(c * 127.0f), 0, 255)));
        }
    }
    return true;
}

}  // namespace movra::tool
