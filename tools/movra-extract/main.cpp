// movra-extract [options] FILE: decodes every frame of a Movra video in
// playback order and exports pictures, palettes and sound.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/decode_bench.h"
#include "common/file_check.h"
#include "common/frame_player.h"
#include "common/frame_sinks.h"
#include "common/png_sink.h"
#include "common/track_audio.h"
#include "common/wav_writer.h"

namespace {

using namespace movra::tools;

const char kUsage[] =
    "usage: movra-extract [options] FILE\n"
    "Decodes every frame of a Movra video in playback order, none skipped.\n"
    "  --frames OUT      per frame: 768 palette bytes, then the picture\n"
    "                    (width x shown height indices, rows top-down); OUT may be -\n"
    "  --loops N         play the file N times as a loop does (default 1)\n"
    "  --png DIR         the same frames as DIR/frame_00000.png, ... (indexed)\n"
    "  --pcm K OUT       raw sound of track K (16-bit little-endian or 8-bit\n"
    "                    unsigned, stereo left then right); OUT may be -\n"
    "  --wav DIR         DIR/trackK.wav for every present track\n"
    "  --bench [SECONDS] decode all frames repeatedly in memory for about\n"
    "                    SECONDS (default 3) and print the speed beside memcpy\n"
    "  --help            show this text\n"
    "Without an output option the frames are decoded as a check.\n";

int Fail(const std::string& message) {
    std::fprintf(stderr, "movra-extract: %s\n", message.c_str());
    return 1;
}

bool ParseCount(const char* text, uint64_t max, uint64_t& value) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || v > max) return false;
    value = v;
    return true;
}

bool ParseSeconds(const char* text, double& value) {
    if (text == nullptr || ((*text < '0' || *text > '9') && *text != '.')) return false;
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (*end != '\0' || !(v >= 0) || v > 86400) return false;
    value = v;
    return true;
}

struct PcmRequest {
    int track;
    std::string out;
};

struct Options {
    std::string path;
    std::string framesOut;
    std::string pngDir;
    std::string wavDir;
    std::vector<PcmRequest> pcm;
    uint32_t loops = 1;
    bool bench = false;
    double benchSeconds = 3;
};

bool WriteAll(const std::string& out, const std::vector<uint8_t>& bytes, std::string& error) {
    const bool toStdout = out == "-";
    std::FILE* file = toStdout ? stdout : std::fopen(out.c_str(), "wb");
    const std::string name = toStdout ? std::string("standard output") : out;
    if (file == nullptr) {
        error = "cannot write " + name + ": " + std::strerror(errno);
        return false;
    }
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok = (toStdout ? std::fflush(file) == 0 : std::fclose(file) == 0) && ok;
    if (!ok) error = "cannot write " + name + ": " + std::strerror(errno);
    return ok;
}

int Run(const Options& o) {
    const std::string& path = o.path;
    std::string error;
    if (o.bench) {
        BenchResult result;
        if (!RunDecodeBench(path, o.benchSeconds, result, error)) return Fail(path + ": " + error);
        std::fputs(FormatBenchResult(result).c_str(), stdout);
        return 0;
    }

    // Pictures: one decode loop feeding every requested sink.
    TeeSink tee;
    std::unique_ptr<FramesFileSink> frames;
    std::unique_ptr<PngDirSink> png;
    NullSink check;
    if (!o.framesOut.empty()) {
        frames = std::make_unique<FramesFileSink>(o.framesOut);
        if (!frames->Open(error)) return Fail(error);
        tee.Add(frames.get());
    }
    if (!o.pngDir.empty()) {
        png = std::make_unique<PngDirSink>(o.pngDir);
        if (!png->Open(error)) return Fail(error);
        tee.Add(png.get());
    }
    const bool checkOnly = !frames && !png && o.pcm.empty() && o.wavDir.empty();
    if (checkOnly) tee.Add(&check);
    if (frames || png || checkOnly) {
        if (!PlayFile(path, OpenSettings{}, o.loops, tee, error)) return Fail(path + ": " + error);
    }

    for (const PcmRequest& request : o.pcm) {
        std::vector<uint8_t> pcm;
        if (!ExtractTrackPcm(path, request.track, pcm, error)) return Fail(path + ": " + error);
        if (!WriteAll(request.out, pcm, error)) return Fail(error);
    }

    if (!o.wavDir.empty()) {
        HeaderProbe probe;
        const std::string problem = ProbeMovraFile(path, probe);
        if (std::memcmp(probe.header.magic, "MVR2", 4) != 0) return Fail(path + ": " + problem);
        std::string made;
        for (int k = 0; k < MOVRA_MAX_TRACKS; ++k) {
            const TrackFormat format = DescribeTrackFormat(probe.header.audioFormat[k]);
            if (!format.present) continue;
            if (format.sampleRate == 0) {
                std::fprintf(stderr, "movra-extract: %s: track %d has a sample rate of 0; no WAV file written\n",
                             path.c_str(), k);
                continue;
            }
            std::vector<uint8_t> pcm;
            if (!ExtractTrackPcm(path, k, pcm, error)) return Fail(path + ": " + error);
            if (made.empty()) {
                PngDirSink dir(o.wavDir);  // only for its directory creation
                if (!dir.Open(error)) return Fail(error);
                made = o.wavDir;
            }
            if (!WriteWav(o.wavDir + "/track" + std::to_string(k) + ".wav", format, pcm, error))
                return Fail(error);
        }
        if (made.empty()) std::fprintf(stderr, "movra-extract: %s: no audio track present; no WAV file written\n",
                                       path.c_str());
    }

    if (checkOnly)
        std::printf("%s: %llu frames decoded\n", path.c_str(), static_cast<unsigned long long>(check.frames));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    bool havePath = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto needs = [&](int count) {
            if (i + count >= argc) return false;
            return true;
        };
        uint64_t number = 0;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--frames") {
            if (!needs(1)) return Fail("--frames needs an output file (try --help)");
            o.framesOut = argv[++i];
        } else if (arg == "--png") {
            if (!needs(1)) return Fail("--png needs a directory (try --help)");
            o.pngDir = argv[++i];
        } else if (arg == "--wav") {
            if (!needs(1)) return Fail("--wav needs a directory (try --help)");
            o.wavDir = argv[++i];
        } else if (arg == "--loops") {
            if (!needs(1) || !ParseCount(argv[i + 1], 1000000, number) || number == 0)
                return Fail("--loops needs a count from 1 to 1000000 (try --help)");
            o.loops = static_cast<uint32_t>(number);
            ++i;
        } else if (arg == "--pcm") {
            if (!needs(2) || !ParseCount(argv[i + 1], 6, number))
                return Fail("--pcm needs a track number from 0 to 6 and an output file (try --help)");
            o.pcm.push_back({static_cast<int>(number), argv[i + 2]});
            i += 2;
        } else if (arg == "--bench" || arg.rfind("--bench=", 0) == 0) {
            o.bench = true;
            if (arg.size() > 7) {
                if (!ParseSeconds(arg.c_str() + 8, o.benchSeconds))
                    return Fail("--bench takes a number of seconds (try --help)");
            } else if (i + 2 < argc && ParseSeconds(argv[i + 1], o.benchSeconds)) {
                ++i;  // a number followed by more arguments is the duration
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Fail("unknown option " + arg + " (try --help)");
        } else if (havePath) {
            return Fail("more than one file given (try --help)");
        } else {
            o.path = arg;
            havePath = true;
        }
    }
    if (!havePath) return Fail("no file given (try --help)");
    if (o.bench && (!o.framesOut.empty() || !o.pngDir.empty() || !o.pcm.empty() || !o.wavDir.empty()))
        return Fail("--bench cannot be combined with output options");
    int stdoutUsers = o.framesOut == "-" ? 1 : 0;
    for (const PcmRequest& r : o.pcm) stdoutUsers += r.out == "-" ? 1 : 0;
    if (stdoutUsers > 1) return Fail("only one output can go to standard output");
    return Run(o);
}
