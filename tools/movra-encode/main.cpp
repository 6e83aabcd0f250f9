// movra-encode: pictures and sound files to one Movra file.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "audio_input.h"
#include "common/cli.h"
#include "writer/movra_encode.h"
#include "picture_input.h"
#include "progress.h"
#include "quantize.h"

namespace {

using movra::encode::MovieEncoder;
using movra::encode::MovieSettings;
using movra::tools::Picture;
using movra::tools::PictureSource;
using movra::tools::Progress;

const char kUsage[] =
    "usage: movra-encode [options] -o OUT.mvr INPUT...\n"
    "\n"
    "INPUT is a list of PNG files, a numbered pattern such as frames/%05d.png\n"
    "(starting at 0 or 1), or one animated GIF. Indexed pictures are encoded\n"
    "exactly; true-colour pictures are reduced to 256 colours a palette.\n"
    "All pictures share one size, a multiple of 4 (of 8 in height with\n"
    "--interlaced or --doubled) unless --pad is given; at most 16384 pixels\n"
    "a side and 67108864 in all.\n"
    "\n"
    "  -o, --output FILE     the Movra file to write (not one of the inputs)\n"
    "  --fps R               frames per second\n"
    "  --frame-ms M          milliseconds per frame (fractions allowed)\n"
    "  --frame-period P      the header's period field as it stands: >0 ms,\n"
    "                        <0 hundredths of a ms, 0 as fast as possible\n"
    "                        (default 15 fps, or a GIF's own frame delays)\n"
    "  --audio FILE          a sound track (WAV, FLAC, Ogg, ...); up to 7 times\n"
    "  --track-format LIST   format of the tracks that follow: a comma list of\n"
    "                        8 or 16 (bits), mono or stereo, a rate in Hz,\n"
    "                        compressed (default) or raw; e.g. 16,stereo,22050\n"
    "  --shortest            cut sound that lasts longer than the pictures\n"
    "                        (default: the last picture is held to its end)\n"
    "  --lead MS             sound kept ahead of the picture (default 1000)\n"
    "  --ring-frame          add the ring frame for seamless looping\n"
    "  --interlaced          store half height, show every other row\n"
    "  --doubled             store half height, show every row twice\n"
    "  --pad                 pad pictures up to the size the format needs\n"
    "  --palette MODE        true colour: auto (default: a new palette when\n"
    "                        the current one's error grows too large),\n"
    "                        per-frame, per-scene or one for the whole clip\n"
    "  --quality Q           1..100; below 100 blocks may be approximated\n"
    "                        (default 100: exact)\n"
    "  --dither              dither true-colour pictures where that brings\n"
    "                        their colours closer (default off)\n"
    "  --quiet               no progress bar, no summary, no warnings\n"
    "  -h, --help            this text\n"
    "  --version             the program's version\n"
    "\n"
    "This program is linked with libimagequant and distributed under the\n"
    "GNU GPL v3; the movra libraries are MIT-licensed.\n";

enum class PaletteMode { kAuto, kPerFrame, kPerScene, kOne };

struct Options {
    std::string output;
    std::vector<std::string> inputs;
    struct Track {
        std::string path;
        movra::tools::TrackRequest request;
    };
    std::vector<Track> tracks;
    bool havePeriod = false;
    int32_t period = -6666;
    uint32_t leadMs = 1000;
    bool ring = false, interlaced = false, doubled = false, pad = false, dither = false, quiet = false;
    bool shortest = false;
    PaletteMode palette = PaletteMode::kAuto;
    int quality = 100;
};

class TempFileSink;
// The output being written, removed when the run fails.
TempFileSink* g_output = nullptr;
void DiscardOutput();

[[noreturn]] void Fail(const std::string& message) {
    DiscardOutput();
    std::fprintf(stderr, "%smovra-encode: %s\n", isatty(2) ? "\r\033[K" : "", message.c_str());
    std::exit(1);
}

double ParseNumber(const movra::tools::CommandLine& cl, const std::string& text) {
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end || !std::isfinite(v)) cl.Fail(cl.Name() + ": '" + text + "' is not a number");
    return v;
}

Options ParseArgs(int argc, char** argv) {
    Options o;
    movra::tools::TrackRequest request;
    movra::tools::CommandLine cl("movra-encode", kUsage, argc, argv);
    while (cl.Next()) {
        if (!cl.IsOption()) {
            o.inputs.push_back(cl.Operand());
            continue;
        }
        const std::string a = cl.Name();
        auto number = [&](const char* what) { return ParseNumber(cl, cl.Value(what)); };
        if (a == "-o" || a == "--output") {
            o.output = cl.Value("a file name");
        } else if (a == "--fps") {
            double r = number("a rate");
            if (r <= 0 || 100000.0 / r < 1 || 100000.0 / r > 2147483647.0) cl.Fail("--fps: rate out of range");
            o.period = -static_cast<int32_t>(std::lround(100000.0 / r));
            o.havePeriod = true;
        } else if (a == "--frame-ms") {
            double m = number("milliseconds");
            if (m <= 0 || m > 21474836.0) cl.Fail("--frame-ms: period out of range");
            if (m == std::floor(m)) o.period = static_cast<int32_t>(m);
            else o.period = -static_cast<int32_t>(std::lround(m * 100.0));
            o.havePeriod = true;
        } else if (a == "--frame-period") {
            double p = number("a period");
            if (p != std::floor(p) || p < -2147483647.0 || p > 2147483647.0)
                cl.Fail("--frame-period: not a 32-bit integer");
            o.period = static_cast<int32_t>(p);
            o.havePeriod = true;
        } else if (a == "--audio") {
            o.tracks.push_back({cl.Value("a sound file"), request});
            if (o.tracks.size() > 7) cl.Fail("at most seven --audio tracks");
        } else if (a == "--track-format") {
            std::string error;
            request = movra::tools::TrackRequest{};
            if (!movra::tools::ParseTrackRequest(cl.Value("a format list"), request, error)) cl.Fail(error);
        } else if (a == "--lead") {
            double l = number("milliseconds");
            if (l < 0 || l > 60000) cl.Fail("--lead: milliseconds out of range");
            o.leadMs = static_cast<uint32_t>(l);
            if (l > 1000)
                std::fprintf(stderr, "movra-encode: warning: --lead %g: a player buffers about one second; "
                             "the lead is kept to 1000 ms\n", l);
        } else if (a == "--palette") {
            const std::string m = cl.Value("a mode");
            if (m == "auto") o.palette = PaletteMode::kAuto;
            else if (m == "per-frame") o.palette = PaletteMode::kPerFrame;
            else if (m == "per-scene") o.palette = PaletteMode::kPerScene;
            else if (m == "one") o.palette = PaletteMode::kOne;
            else cl.Fail("--palette: '" + m + "' is none of auto, per-frame, per-scene, one");
        } else if (a == "--quality") {
            double q = number("a quality");
            if (q < 1 || q > 100) cl.Fail("--quality: give 1 to 100");
            o.quality = static_cast<int>(q);
        } else {
            bool* flag = a == "--ring-frame"   ? &o.ring
                         : a == "--interlaced" ? &o.interlaced
                         : a == "--doubled"    ? &o.doubled
                         : a == "--pad"        ? &o.pad
                         : a == "--dither"     ? &o.dither
                         : a == "--quiet"      ? &o.quiet
                         : a == "--shortest"   ? &o.shortest
                                               : nullptr;
            if (flag == nullptr) cl.Unknown();
            cl.Flag();
            *flag = true;
        }
    }
    if (o.output.empty()) cl.Fail("no output file given (-o OUT.mvr)");
    if (o.inputs.empty()) cl.Fail("no input pictures given");
    if (o.interlaced && o.doubled) cl.Fail("--interlaced and --doubled exclude each other");
    return o;
}

void Warn(const Options& o, const std::string& message) {
    if (!o.quiet) std::fprintf(stderr, "%smovra-encode: warning: %s\n", isatty(2) ? "\r\033[K" : "", message.c_str());
}

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", s);
    return text;
}

std::string Plural(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Source picture to the stored size: padded to a multiple of 4 (8 in height
// when the file is shown at double height), then every other row.
struct Geometry {
    uint32_t srcW, srcH, padW, padH, storedH;
    bool halve;
};

template <typename T>
std::vector<T> Fit(std::vector<T>&& src, const Geometry& g, size_t unit, T fill) {
    // Already the stored size: taken as it is.
    if (!g.halve && g.padW == g.srcW && g.storedH == g.srcH && src.size() == size_t{g.srcW} * g.srcH * unit)
        return std::move(src);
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
// The unfinished output's name while it exists, for the signal handler.
const char* volatile g_interruptName = nullptr;

void OnInterrupt(int sig) {
    if (const char* name = g_interruptName) unlink(name);
    signal(sig, SIG_DFL);
    raise(sig);
}

class TempFileSink : public movra::encode::ByteSink {
public:
    explicit TempFileSink(const std::string& path) : path_(path) {
        std::string tmpl = path + ".XXXXXX";
        name_.assign(tmpl.begin(), tmpl.end());
        name_.push_back('\0');
        fd_ = mkstemp(name_.data());
        if (fd_ < 0) {
            const int e = errno;
            const size_t slash = path.rfind('/');
            const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
            struct stat st;
            if (e == ENOENT && stat(folder.c_str(), &st) != 0)
                Fail("cannot create " + path + ": the folder " + folder + " does not exist");
            Fail("cannot create " + path + ": " + std::strerror(e));
        }
        // An interrupted run removes its unfinished file too.
        g_interruptName = name_.data();
        struct sigaction action {};
        action.sa_handler = OnInterrupt;
        sigemptyset(&action.sa_mask);
        for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
    }
    ~TempFileSink() override { Discard(); }
    void Discard() {
        if (fd_ >= 0) {
            close(fd_);
            unlink(name_.data());
            fd_ = -1;
        }
        g_interruptName = nullptr;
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
        g_interruptName = nullptr;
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

void DiscardOutput() {
    if (g_output != nullptr) g_output->Discard();
}

// Palettes of a true-colour clip: made from all pictures, per scene, per
// picture, or whenever the palette in use gives too large an error.
constexpr double kNewPaletteDb = 38.0;

struct ColourStats {
    size_t palettes = 0;
    double lowestDb = 99.0, sumDb = 0;
    size_t pictures = 0;
    void Add(uint64_t error, size_t pixels) {
        const double db = movra::quantize::Psnr(error, pixels);
        lowestDb = std::min(lowestDb, db);
        sumDb += db;
        ++pictures;
    }
};

std::array<uint8_t, 768> QuantizeOne(const uint8_t* rgba, uint32_t width, uint32_t height, const std::string& name) {
    movra::quantize::SceneQuantizer q(width, height);
    std::array<uint8_t, 768> palette;
    std::string error;
    if (!q.Add(rgba, error) || !q.Finish(palette, error)) Fail(name + ": " + error);
    movra::encode::RoundPalette(palette.data());
    return palette;
}

}  // namespace

int main(int argc, char** argv) {
    // The summary's pace covers the whole run, as a timer around it sees it.
    const double runStart = movra::tools::SteadySeconds();
    Options opt = ParseArgs(argc, argv);
    std::string error;
    std::unique_ptr<PictureSource> src = movra::tools::OpenPictures(opt.inputs, error);
    if (!src) Fail(error);

    // Writing over an input would lose it: compare files, not names.
    struct stat outStat;
    if (stat(opt.output.c_str(), &outStat) == 0) {
        std::vector<std::string> inputs = src->Files();
        for (const auto& t : opt.tracks) inputs.push_back(t.path);
        for (const std::string& in : inputs) {
            struct stat st;
            if (stat(in.c_str(), &st) == 0 && st.st_dev == outStat.st_dev && st.st_ino == outStat.st_ino)
                Fail("the output " + opt.output + " is the input " + in + "; choose another output file");
        }
    }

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
        if (std::string tooLarge = movra::tools::CheckPictureSize(g.padW, g.padH); !tooLarge.empty())
            Fail(src->Name(0) + ": padded " + tooLarge);
    }
    g.storedH = halve ? g.padH / 2 : g.padH;

    // The output file is made first, so that a wrong folder shows at once.
    TempFileSink sink(opt.output);
    g_output = &sink;

    // Frame timing, and how often each picture is repeated to honour a
    // GIF's own delays.
    std::vector<uint32_t> repeat(src->Count(), 1);
    int32_t period = opt.period;
    if (!opt.havePeriod && !src->Delays().empty()) {
        const std::vector<uint32_t>& delays = src->Delays();
        uint32_t unit = 0;
        uint64_t total = 0;
        for (uint32_t d : delays) {
            unit = std::gcd(unit, d);
            total += d;
        }
        unit = std::max<uint32_t>(unit, 1);
        // A GIF may hold a picture for minutes on a 10 ms step: past a
        // budget of frames the step grows and the delays are rounded to it,
        // so that a few bytes of delays cannot ask for millions of frames.
        const uint64_t budget = std::max<uint64_t>(10000, 4 * uint64_t{delays.size()});
        const uint64_t exact = total / unit;
        if (exact > budget) {
            const uint64_t coarse = (total + (budget - delays.size()) - 1) / (budget - delays.size());
            unit = static_cast<uint32_t>(std::max<uint64_t>(unit, coarse));
        }
        period = static_cast<int32_t>(unit * 10);
        for (size_t i = 0; i < repeat.size(); ++i)
            repeat[i] = std::max<uint32_t>(1, (delays[i] + unit / 2) / unit);
        if (exact > budget)
            Warn(opt, src->Files().front() + ": frame delays rounded to " + std::to_string(unit * 10) +
                          " ms, which needs " + std::to_string(std::accumulate(repeat.begin(), repeat.end(), uint64_t{0})) +
                          " frames instead of " + std::to_string(exact));
    }
    const uint64_t periodHundredths =
        period > 0 ? uint64_t(period) * 100u : period < 0 ? uint64_t(-int64_t{period}) : 0;

    struct LoadedTrack {
        movra::encode::TrackFormat format;
        std::vector<uint8_t> pcm;
    };
    std::vector<LoadedTrack> tracks;
    for (const auto& t : opt.tracks) {
        LoadedTrack lt;
        if (!movra::tools::LoadTrack(t.path, t.request, lt.format, lt.pcm, error)) Fail(error);
        tracks.push_back(std::move(lt));
    }

    // Sound that outlasts the pictures: the last picture is held to its
    // end, or the sound is cut with --shortest.
    uint64_t frameTotal = std::accumulate(repeat.begin(), repeat.end(), uint64_t{0});
    double heldSeconds = 0;
    if (periodHundredths > 0 && !tracks.empty()) {
        const double pictureSeconds = static_cast<double>(frameTotal * periodHundredths) / 100000.0;
        double soundSeconds = 0;
        for (const LoadedTrack& t : tracks)
            soundSeconds = std::max(soundSeconds, static_cast<double>(t.pcm.size()) / t.format.BytesPerSecond());
        // Less than half a frame over is the rounding of the last frame.
        if (soundSeconds > pictureSeconds + static_cast<double>(periodHundredths) / 200000.0) {
            if (opt.shortest) {
                for (LoadedTrack& t : tracks) {
                    const uint64_t fb = t.format.FrameBytes();
                    const uint64_t keep = frameTotal * periodHundredths * t.format.BytesPerSecond() / 100000 / fb * fb;
                    if (t.pcm.size() > keep) t.pcm.resize(keep);
                }
                Warn(opt, "the sound (" + Seconds(soundSeconds) + ") lasts longer than the pictures (" +
                              Seconds(pictureSeconds) + "); its last " + Seconds(soundSeconds - pictureSeconds) +
                              " are cut (--shortest)");
            } else {
                const uint64_t frames = static_cast<uint64_t>(
                    std::ceil(soundSeconds * 100000.0 / static_cast<double>(periodHundredths) - 1e-9));
                const uint64_t extra = frames > frameTotal ? frames - frameTotal : 0;
                if (frameTotal + extra > 0xFFFFFFF0u) Fail("the sound is too long to hold the last picture for");
                repeat.back() += static_cast<uint32_t>(extra);
                frameTotal += extra;
                heldSeconds = static_cast<double>(extra * periodHundredths) / 100000.0;
                Warn(opt, "the sound (" + Seconds(soundSeconds) + ") lasts longer than the pictures (" +
                              Seconds(pictureSeconds) + "); the last picture is held for " + Seconds(heldSeconds) +
                              " (--shortest cuts the sound instead)");
            }
        }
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
    std::vector<movra::encode::TrackFormat> formats;
    for (LoadedTrack& t : tracks) {
        formats.push_back(t.format);
        enc.AddTrack(t.format, std::move(t.pcm));
    }
    tracks.clear();

    const size_t count = src->Count();
    Progress progress(!opt.quiet, isatty(2), stderr);
    uint64_t framesDone = 0;
    std::array<uint8_t, 768> palette{};
    auto addFrames = [&](const uint8_t* indices, size_t i) {
        for (uint32_t r = 0; r < repeat[i]; ++r) {
            enc.AddFrame(indices, palette.data());
            progress.Step(++framesDone);
        }
    };
    bool warnedAlpha = false;
    auto load = [&](size_t i, Picture& p) {
        if (!src->Load(i, p, error)) Fail(error);
        if (p.transparent && !warnedAlpha) {
            warnedAlpha = true;
            Warn(opt, src->Name(i) + ": transparent pixels are shown over black (a Movra file has no transparency)");
        }
    };

    // Unrepresentable colours are reported once for each palette that has them.
    std::array<uint8_t, 768> lastChecked{};
    bool checked = false;
    auto checkPalette = [&](const std::string& name) {
        if (checked && lastChecked == palette) return;
        checked = true;
        lastChecked = palette;
        std::array<uint8_t, 768> rounded = palette;
        unsigned changed = movra::encode::RoundPalette(rounded.data());
        if (changed)
            Warn(opt, name + ": " +
                          Plural(changed, "palette component is not a 6-bit step", "palette components are not 6-bit steps") +
                          "; rounded");
    };

    ColourStats colour;
    if (src->Indexed()) {
        progress.Start("encoding", "frames", frameTotal);
        for (size_t i = 0; i < count; ++i) {
            Picture p;
            load(i, p);
            // Entries the picture does not define keep their last colour.
            std::memcpy(palette.data(), p.palette.data(), 3 * size_t{p.paletteSize});
            checkPalette(src->Name(i));
            std::vector<uint8_t> stored = Fit<uint8_t>(std::move(p.pixels), g, 1, 0);
            addFrames(stored.data(), i);
        }
    } else {
        const size_t pixels = size_t{g.padW} * g.storedH;
        // One palette or one a scene: a first pass over all pictures.
        std::vector<size_t> sceneStart;
        std::vector<std::array<uint8_t, 768>> scenePalette;
        const bool planned = opt.palette == PaletteMode::kOne || opt.palette == PaletteMode::kPerScene;
        if (planned) {
            progress.Start("choosing palettes", "pictures", count);
            movra::quantize::SceneQuantizer q(g.padW, g.storedH);
            std::vector<uint8_t> prev;
            for (size_t i = 0; i < count; ++i) {
                Picture p;
                load(i, p);
                std::vector<uint8_t> rgba = Fit<uint8_t>(std::move(p.pixels), g, 4, 0);
                if (opt.palette == PaletteMode::kPerScene && !prev.empty() &&
                    movra::quantize::IsSceneCut(prev.data(), rgba.data(), g.padW, g.storedH)) {
                    std::array<uint8_t, 768> pal;
                    if (!q.Finish(pal, error)) Fail(src->Name(i) + ": " + error);
                    scenePalette.push_back(pal);
                }
                if (prev.empty() || scenePalette.size() == sceneStart.size()) sceneStart.push_back(i);
                if (!q.Add(rgba.data(), error)) Fail(src->Name(i) + ": " + error);
                prev.swap(rgba);
                progress.Step(i + 1);
            }
            std::array<uint8_t, 768> pal;
            if (!q.Finish(pal, error)) Fail(error);
            scenePalette.push_back(pal);
            for (auto& sp : scenePalette) movra::encode::RoundPalette(sp.data());
        }
        progress.Start("encoding", "frames", frameTotal);
        size_t scene = 0;
        bool have = false;
        std::unique_ptr<movra::quantize::Remapper> remap;
        std::vector<uint8_t> idx(pixels), trial(pixels);
        for (size_t i = 0; i < count; ++i) {
            Picture p;
            load(i, p);
            std::vector<uint8_t> rgba = Fit<uint8_t>(std::move(p.pixels), g, 4, 0);
            uint64_t err = 0;
            if (planned) {
                if (!have || (scene + 1 < sceneStart.size() && sceneStart[scene + 1] == i)) {
                    if (have) ++scene;
                    palette = scenePalette[scene];
                    remap = std::make_unique<movra::quantize::Remapper>(palette, opt.dither);
                    have = true;
                    ++colour.palettes;
                }
                remap->Remap(rgba.data(), g.padW, g.storedH, idx.data());
                err = movra::quantize::SquaredError(rgba.data(), idx.data(), pixels, palette);
            } else {
                // Keep the palette in use while its error stays small; else
                // take a palette made for this picture when it is clearly better.
                if (have) {
                    remap->Remap(rgba.data(), g.padW, g.storedH, idx.data());
                    err = movra::quantize::SquaredError(rgba.data(), idx.data(), pixels, palette);
                }
                if (!have || opt.palette == PaletteMode::kPerFrame || movra::quantize::Psnr(err, pixels) < kNewPaletteDb) {
                    std::array<uint8_t, 768> fresh = QuantizeOne(rgba.data(), g.padW, g.storedH, src->Name(i));
                    if (have) movra::quantize::MatchSlots(fresh, palette);
                    auto freshRemap = std::make_unique<movra::quantize::Remapper>(fresh, opt.dither);
                    freshRemap->Remap(rgba.data(), g.padW, g.storedH, trial.data());
                    const uint64_t freshErr = movra::quantize::SquaredError(rgba.data(), trial.data(), pixels, fresh);
                    if (!have || opt.palette == PaletteMode::kPerFrame || freshErr * 10 < err * 7) {
                        if (!have || fresh != palette) ++colour.palettes;
                        palette = fresh;
                        remap = std::move(freshRemap);
                        idx.swap(trial);
                        err = freshErr;
                        have = true;
                    }
                }
            }
            colour.Add(err, pixels);
            addFrames(idx.data(), i);
        }
    }

    try {
        // Writing is timed from its first record: the trees come first.
        progress.Note("planning the trees");
        enc.Finish(sink, [&](uint32_t done, uint32_t total) {
            if (done == 0) progress.Start("writing", "records", total);
            else progress.Step(done);
        });
    } catch (const std::exception& e) {
        Fail(opt.output + ": " + e.what());
    }
    progress.Done();
    if (!sink.Commit()) Fail("cannot write " + opt.output + ": " + std::strerror(errno));
    g_output = nullptr;

    if (!opt.quiet && enc.Report().approximatedPairs)
        Warn(opt, "the pictures use every possible pixel pair; " +
                      Plural(enc.Report().approximatedPairs, "rare pair was", "rare pairs were") +
                      " approximated to leave the decoder a free value");
    if (!opt.quiet) {
        const auto& r = enc.Report();
        uint64_t blocks = r.blocks[0] + r.blocks[1] + r.blocks[2] + r.blocks[3];
        auto share = [&](int t) { return blocks ? 100.0 * static_cast<double>(r.blocks[t]) / static_cast<double>(blocks) : 0.0; };
        double pixels = static_cast<double>(g.padW) * g.storedH * r.frames;
        std::string timing = "untimed";
        if (periodHundredths > 0) {
            char text[64];
            std::snprintf(text, sizeof text, "%s at %.4g fps",
                          Seconds(static_cast<double>(r.frames * periodHundredths) / 100000.0).c_str(),
                          100000.0 / static_cast<double>(periodHundredths));
            timing = text;
        }
        std::fprintf(stderr,
                     "%s: %s %ux%u, %s, %llu bytes, %.3f bits per pixel; blocks: skip %.1f%%, solid %.1f%%, "
                     "two-colour %.1f%%, full %.1f%%\n",
                     opt.output.c_str(), Plural(r.frames, "frame", "frames").c_str(), g.padW, g.storedH,
                     timing.c_str(), static_cast<unsigned long long>(r.fileBytes),
                     pixels > 0 ? 8.0 * static_cast<double>(r.fileBytes) / pixels : 0.0, share(2), share(3), share(0),
                     share(1));
        if (heldSeconds > 0)
            std::fprintf(stderr, "  the last picture is held for %s to the end of the sound\n", Seconds(heldSeconds).c_str());
        const double runSeconds = movra::tools::SteadySeconds() - runStart;
        std::fprintf(stderr, "  encoded in %s: %.1f frames a second\n", Seconds(runSeconds).c_str(),
                     movra::tools::UnitsPerSecond(r.frames, runSeconds));
        if (colour.pictures > 0)
            std::fprintf(stderr, "  true colour: %s, PSNR %.1f dB lowest, %.1f dB on average\n",
                         Plural(colour.palettes, "palette", "palettes").c_str(), colour.lowestDb,
                         colour.sumDb / static_cast<double>(colour.pictures));
        for (size_t n = 0; n < formats.size(); ++n) {
            const auto& f = formats[n];
            const uint64_t lead = r.leadBytes[n];
            std::fprintf(stderr, "  track %zu: %d-bit %s %u Hz %s, %s, lead %llu ms\n", n, f.sixteenBit ? 16 : 8,
                         f.stereo ? "stereo" : "mono", f.sampleRate, f.compressed ? "compressed" : "raw",
                         Seconds(static_cast<double>(enc.TrackBytes(n)) / f.BytesPerSecond()).c_str(),
                         static_cast<unsigned long long>((lead * 1000 + f.BytesPerSecond() / 2) / f.BytesPerSecond()));
        }
    }
    return 0;
}
