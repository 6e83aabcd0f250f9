// movra-encode: pictures and sound files to one Movra file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "audio_input.h"
#include "movra_encode.h"
#include "picture_input.h"
#include "quantize.h"

namespace {

using movra::encode::MovieEncoder;
using movra::encode::MovieSettings;
using movra::tool::Picture;
using movra::tool::PictureSource;

const char kUsage[] =
    "usage: movra-encode [options] -o OUT.mvr INPUT...\n"
    "\n"
    "INPUT is a list of PNG files, a numbered pattern such as frames/%05d.png\n"
    "(starting at 0 or 1), or one animated GIF. Indexed pictures are encoded\n"
    "exactly; true-colour pictures are reduced to 256 colours, one palette a scene.\n"
    "All pictures share one size, a multiple of 4 (of 8 in height with\n"
    "--interlaced or --doubled) unless --pad is given.\n"
    "\n"
    "  -o, --output FILE     the Movra file to write\n"
    "  --fps R               frames per second\n"
    "  --frame-ms M          milliseconds per frame (fractions allowed)\n"
    "  --frame-period P      the header's period field as it stands: >0 ms,\n"
    "                        <0 hundredths of a ms, 0 as fast as possible\n"
    "                        (default 15 fps, or a GIF's own frame delays)\n"
    "  --audio FILE          a sound track (WAV, FLAC, Ogg, ...); up to 7 times\n"
    "  --track-format LIST   format of the tracks that follow: a comma list of\n"
    "                        8 or 16 (bits), mono or stereo, a rate in Hz,\n"
    "                        compressed (default) or raw; e.g. 16,stereo,22050\n"
    "  --lead MS             sound kept ahead of the picture (default 1000)\n"
    "  --ring-frame          add the ring frame for seamless looping\n"
    "  --interlaced          store half height, show every other row\n"
    "  --doubled             store half height, show every row twice\n"
    "  --pad                 pad pictures up to the size the format needs\n"
    "  --quality Q           1..100; below 100 blocks may be approximated\n"
    "                        (default 100: exact)\n"
    "  --dither              dither true-colour pictures (default off)\n"
    "  --quiet               no progress bar and no summary\n"
    "  -h, --help            this text\n"
    "\n"
    "This program is linked with libimagequant and distributed under the GNU GPL v3; "
    "the movra libraries are MIT-licensed.\n";

struct Options {
    std::string output;
    std::vector<std::string> inputs;
    struct Track {
        std::string path;
        movra::tool::TrackRequest request;
    };
    std::vector<Track> tracks;
    bool havePeriod = false;
    int32_t period = -6666;
    uint32_t leadMs = 1000;
    bool ring = false, interlaced = false, doubled = false, pad = false, dither = false, quiet = false;
    int quality = 100;
};

[[noreturn]] void Fail(const std::string& message) {
    std::fprintf(stderr, "movra-encode: %s\n", message.c_str());
    std::exit(1);
}

double ParseNumber(const char* opt, const char* text) {
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (!*text || *end || !std::isfinite(v)) Fail(std::string(opt) + ": '" + text + "' is not a number");
    return v;
}

Options ParseArgs(int argc, char** argv) {
    Options o;
    movra::tool::TrackRequest request;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> const char* {
            if (i + 1 >= argc) Fail(a + " needs a value");
            return argv[++i];
        };
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "-o" || a == "--output") {
            o.output = value();
        } else if (a == "--fps") {
            double r = ParseNumber("--fps", value());
            if (r <= 0 || 100000.0 / r < 1 || 100000.0 / r > 2147483647.0) Fail("--fps: rate out of range");
            o.period = -static_cast<int32_t>(std::lround(100000.0 / r));
            o.havePeriod = true;
        } else if (a == "--frame-ms") {
            double m = ParseNumber("--frame-ms", value());
            if (m <= 0 || m > 21474836.0) Fail("--frame-ms: period out of range");
            if (m == std::floor(m)) o.period = static_cast<int32_t>(m);
            else o.period = -static_cast<int32_t>(std::lround(m * 100.0));
            o.havePeriod = true;
        } else if (a == "--frame-period") {
            double p = ParseNumber("--frame-period", value());
            if (p != std::floor(p) || p < -2147483647.0 || p > 2147483647.0) Fail("--frame-period: not a 32-bit integer");
            o.period = static_cast<int32_t>(p);
            o.havePeriod = true;
        } else if (a == "--audio") {
            o.tracks.push_back({value(), request});
            if (o.tracks.size() > 7) Fail("at most seven --audio tracks");
        } else if (a == "--track-format") {
            std::string error;
            request = movra::tool::TrackRequest{};
            if (!movra::tool::ParseTrackRequest(value(), request, error)) Fail(error);
        } else if (a == "--lead") {
            double l = ParseNumber("--lead", value());
            if (l < 0 || l > 60000) Fail("--lead: milliseconds out of range");
            o.leadMs = static_cast<uint32_t>(l);
            if (l > 1000)
                std::fprintf(stderr, "movra-encode: warning: --lead %s: a player buffers about one second; "
                             "the lead is kept to 1000 ms\n", argv[i]);
        } else if (a == "--ring-frame") {
            o.ring = true;
        } else if (a == "--interlaced") {
            o.interlaced = true;
        } else if (a == "--doubled") {
            o.doubled = true;
        } else if (a == "--pad") {
            o.pad = true;
        } else if (a == "--dither") {
            o.dither = true;
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--quality") {
            double q = ParseNumber("--quality", value());
            if (q < 1 || q > 100) Fail("--quality: give 1 to 100");
            o.quality = static_cast<int>(q);
        } else if (a.size() > 1 && a[0] == '-') {
            Fail("unknown option " + a + " (see --help)");
        } else {
            o.inputs.push_back(a);
        }
    }
    if (o.output.empty()) Fail("no output file given (-o OUT.mvr; see --help)");
    if (o.inputs.empty()) Fail("no input pictures given (see --help)");
    if (o.interlaced && o.doubled) Fail("--interlaced and --doubled exclude each other");
    return o;
}

class Progress {
public:
    Progress(bool show, uint64_t total) : show_(show && isatty(2)), total_(total), start_(Clock::now()) {}
    void Step(uint64_t done) {
        if (!show_) return;
        auto now = Clock::now();
        if (done < total_ && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        double secs = std::chrono::duration<double>(now - start_).count();
        double rate = secs > 0 ? static_cast<double>(done) / secs : 0;
        double left = rate > 0 ? static_cast<double>(total_ - done) / rate : 0;
        int width = 30;
        int filled = total_ ? static_cast<int>(width * done / total_) : width;
        std::string bar(static_cast<size_t>(filled), '#');
        bar.resize(static_cast<size_t>(width), '.');
        std::fprintf(stderr, "\r[%s] %llu/%llu frames  %.1f fps  %d:%02d left ", bar.c_str(),
                     static_cast<unsigned long long>(done), static_cast<unsigned long long>(total_), rate,
                     static_cast<int>(left) / 60, static_cast<int>(left) % 60);
        std::fflush(stderr);
    }
    void Done() {
        if (show_) std::fputs("\r\033[K", stderr);
    }

private:
    using Clock = std::chrono::steady_clock;
    bool show_;
    uint64_t total_;
    Clock::time_point start_, last_{};
};

// Source picture to the stored size: padded to a multiple of 4 (8 in height
// when the file is shown at double height), then every other row.
struct Geometry {
    uint32_t srcW, srcH, padW, padH, storedH;
    bool halve;
};

template <typename T>
std::vector<T> Fit(const std::vector<T>& src, const Geometry& g, size_t unit, T fill) {
    std::vector<T> out(size_t{g.padW} * g.storedH * unit, fill);
    for (uint32_t y = 0; y < g.storedH; ++y) {
        uint32_t sy = g.halve ? 2 * y : y;
        if (sy >= g.srcH) continue;
        std::memcpy(out.data() + size_t{y} * g.padW * unit, src.data() + size_t{sy} * g.srcW * unit,
                    size_t{g.srcW} * unit * sizeof(T));
    }
    return out;
}

// Writes into a temporary file beside the output, renamed into place only
// when complete, so a failed run leaves no partial file.
class TempFileSink : public movra::encode::ByteSink {
public:
    explicit TempFileSink(const std::string& path) : path_(path) {
        std::string tmpl = path + ".XXXXXX";
        name_.assign(tmpl.begin(), tmpl.end());
        name_.push_back('\0');
        fd_ = mkstemp(name_.data());
        if (fd_ < 0) Fail(path + ": cannot create a file beside it: " + std::strerror(errno));
    }
    ~TempFileSink() override { Discard(); }
    void Discard() {
        if (fd_ >= 0) {
            close(fd_);
            unlink(name_.data());
            fd_ = -1;
        }
    }
    void Write(const uint8_t* data, size_t n) override {
        Put(data, n, offset_);
        offset_ += n;
    }
    void Patch(uint64_t offset, const uint8_t* data, size_t n) override { Put(data, n, offset); }
    // Makes the file the output; false (errno set) on failure.
    bool Commit() {
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd_, 0666 & ~mask);
        int rc = close(fd_);
        fd_ = -1;
        if (rc != 0 || rename(name_.data(), path_.c_str()) != 0) {
            int e = errno;
            unlink(name_.data());
            errno = e;
            return false;
        }
        return true;
    }

private:
    void Put(const uint8_t* data, size_t n, uint64_t at) {
        while (n > 0) {
            ssize_t w = pwrite(fd_, data, n, static_cast<off_t>(at));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) throw std::runtime_error(std::string("write failed: ") + std::strerror(errno));
            data += w;
            n -= static_cast<size_t>(w);
            at += static_cast<uint64_t>(w);
        }
    }
    std::string path_;
    std::vector<char> name_;
    int fd_ = -1;
    uint64_t offset_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    Options opt = ParseArgs(argc, argv);
    std::string error;
    std::unique_ptr<PictureSource> src = movra::tool::OpenPictures(opt.inputs, error);
    if (!src) Fail(error);

    const bool halve = opt.interlaced || opt.doubled;
    Geometry g{src->Width(), src->Height(), src->Width(), src->Height(), 0, halve};
    uint32_t hStep = halve ? 8 : 4;
    if (g.srcW == 0 || g.srcH == 0) Fail(src->Name(0) + ": empty picture");
    if (g.srcW % 4 || g.srcH % hStep) {
        if (!opt.pad)
            Fail(src->Name(0) + ": picture is " + std::to_string(g.srcW) + "x" + std::to_string(g.srcH) +
                 "; width and height must be multiples of 4" + (halve ? " (height of 8 here)" : "") +
                 " (or give --pad)");
        g.padW = (g.srcW + 3) / 4 * 4;
        g.padH = (g.srcH + hStep - 1) / hStep * hStep;
    }
    g.storedH = halve ? g.padH / 2 : g.padH;

    // Frame timing, and how often each picture is repeated to honour a
    // GIF's own delays.
    std::vector<uint32_t> repeat(src->Count(), 1);
    int32_t period = opt.period;
    if (!opt.havePeriod && !src->Delays().empty()) {
        uint32_t unit = 0;
        for (uint32_t d : src->Delays()) unit = std::gcd(unit, d);
        unit = std::max<uint32_t>(unit, 1);
        period = static_cast<int32_t>(unit * 10);
        for (size_t i = 0; i < repeat.size(); ++i) repeat[i] = src->Delays()[i] / unit;
    }

    MovieSettings s;
    s.width = g.padW;
    s.height = g.storedH;
    s.periodField = period;
    s.ringFrame = opt.ring;
    s.interlaced = opt.interlaced;
    s.doubled = opt.doubled;
    s.leadMs = opt.leadMs;
    s.quality = opt.quality;
    MovieEncoder enc(s);
    for (const auto& t : opt.tracks) {
        movra::encode::TrackFormat f;
        std::vector<uint8_t> pcm;
        if (!movra::tool::LoadTrack(t.path, t.request, f, pcm, error)) Fail(error);
        enc.AddTrack(f, std::move(pcm));
    }

    const size_t count = src->Count();
    // Work units: each picture read (twice for true colour), then each
    // record written.
    uint64_t records = std::accumulate(repeat.begin(), repeat.end(), uint64_t{0}) + (opt.ring ? 1 : 0);
    uint64_t totalWork = count * (src->Indexed() ? 1u : 2u) + records;
    Progress progress(!opt.quiet, totalWork);
    uint64_t work = 0;
    std::array<uint8_t, 768> palette{};

    // Unrepresentable colours are reported once for each palette that has them.
    std::array<uint8_t, 768> lastChecked{};
    bool checked = false;
    auto checkPalette = [&](const std::string& name) {
        if (checked && lastChecked == palette) return;
        checked = true;
        lastChecked = palette;
        std::array<uint8_t, 768> rounded = palette;
        unsigned changed = movra::encode::RoundPalette(rounded.data());
        if (changed && !opt.quiet)
            std::fprintf(stderr, "%smovra-encode: warning: %s: %u palette components are not 6-bit steps; rounded\n",
                         isatty(2) ? "\r\033[K" : "", name.c_str(), changed);
    };

    if (src->Indexed()) {
        for (size_t i = 0; i < count; ++i) {
            Picture p;
            if (!src->Load(i, p, error)) Fail(error);
            // Entries the picture does not define keep their last colour.
            std::memcpy(palette.data(), p.palette.data(), 3 * size_t{p.paletteSize});
            checkPalette(src->Name(i));
            std::vector<uint8_t> stored = Fit<uint8_t>(p.pixels, g, 1, 0);
            for (uint32_t r = 0; r < repeat[i]; ++r) enc.AddFrame(stored.data(), palette.data());
            progress.Step(++work);
        }
    } else {
        // Pass 1: scenes and their palettes. Pass 2: remap and encode.
        std::vector<size_t> sceneStart;
        std::vector<std::array<uint8_t, 768>> scenePalette;
        {
            movra::quantize::SceneQuantizer q(g.padW, g.storedH);
            std::vector<uint8_t> prev;
            for (size_t i = 0; i < count; ++i) {
                Picture p;
                if (!src->Load(i, p, error)) Fail(error);
                std::vector<uint8_t> rgba = Fit<uint8_t>(p.pixels, g, 4, 0);
                if (!prev.empty() && movra::quantize::IsSceneCut(prev.data(), rgba.data(), g.padW, g.storedH)) {
                    std::array<uint8_t, 768> pal;
                    if (!q.Finish(pal, error)) Fail(src->Name(i) + ": " + error);
                    scenePalette.push_back(pal);
                }
                if (prev.empty() || scenePalette.size() == sceneStart.size()) sceneStart.push_back(i);
                if (!q.Add(rgba.data(), error)) Fail(src->Name(i) + ": " + error);
                prev.swap(rgba);
                progress.Step(++work);
            }
            std::array<uint8_t, 768> pal;
            if (!q.Finish(pal, error)) Fail(error);
            scenePalette.push_back(pal);
        }
        size_t scene = 0;
        std::unique_ptr<movra::quantize::Remapper> remap;
        for (size_t i = 0; i < count; ++i) {
            if (!remap || (scene + 1 < sceneStart.size() && sceneStart[scene + 1] == i)) {
                if (remap) ++scene;
                palette = scenePalette[scene];
                movra::encode::RoundPalette(palette.data());
                remap = std::make_unique<movra::quantize::Remapper>(palette, opt.dither);
            }
            Picture p;
            if (!src->Load(i, p, error)) Fail(error);
            std::vector<uint8_t> rgba = Fit<uint8_t>(p.pixels, g, 4, 0);
            std::vector<uint8_t> idx(size_t{g.padW} * g.storedH);
            remap->Remap(rgba.data(), g.padW, g.storedH, idx.data());
            for (uint32_t r = 0; r < repeat[i]; ++r) enc.AddFrame(idx.data(), palette.data());
            progress.Step(++work);
        }
    }
    {
        TempFileSink sink(opt.output);
        try {
            uint64_t before = work;
            enc.Finish(sink, [&](uint32_t done, uint32_t) { progress.Step(before + done); });
        } catch (const std::exception& e) {
            progress.Done();
            std::string message = opt.output + ": " + e.what();
            sink.Discard();  // Fail exits without unwinding
            Fail(message);
        }
        progress.Done();
        if (!sink.Commit()) Fail(opt.output + ": cannot write: " + std::strerror(errno));
    }

    if (!opt.quiet && enc.Report().approximatedPairs)
        std::fprintf(stderr,
                     "movra-encode: warning: the pictures use every possible pixel pair; %u rare pairs were "
                     "approximated to leave the decoder a free value\n",
                     enc.Report().approximatedPairs);
    if (!opt.quiet) {
        const auto& r = enc.Report();
        uint64_t blocks = r.blocks[0] + r.blocks[1] + r.blocks[2] + r.blocks[3];
        auto share = [&](int t) { return blocks ? 100.0 * static_cast<double>(r.blocks[t]) / static_cast<double>(blocks) : 0.0; };
        double pixels = static_cast<double>(g.padW) * g.storedH * r.frames;
        std::fprintf(stderr,
                     "%s: %u frames %ux%u, %llu bytes, %.3f bits per pixel; blocks: skip %.1f%%, solid %.1f%%, "
                     "two-colour %.1f%%, full %.1f%%\n",
                     opt.output.c_str(), r.frames, g.padW, g.storedH, static_cast<unsigned long long>(r.fileBytes),
                     pixels > 0 ? 8.0 * static_cast<double>(r.fileBytes) / pixels : 0.0, share(2), share(3), share(0),
                     share(1));
    }
    return 0;
}
