// movra-encode: pictures and sound files to one Movra file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio_input.h"
#include "common/cli.h"
#include "movra/movra.h"
#include "output_file.h"
#include "palette_chooser.h"
#include "picture_input.h"
#include "progress.h"
#include "writer/movra_encode.h"

namespace {

using movra::encode::MovieEncoder;
using movra::encode::MovieSettings;
using movra::encode::TrackFormat;
using movra::tools::PaletteChooser;
using movra::tools::PaletteMode;
using movra::tools::Picture;
using movra::tools::PictureSource;
using movra::tools::Progress;

// kUsage spells these limits out as digits, so changing a constant stops the build until the text
// is changed too.
static_assert(MOVRA_MAX_SIDE == 16384 && MOVRA_MAX_PIXELS == 67108864, "the usage text states the picture limits");
static_assert(MOVRA_MIN_SAMPLE_RATE == 1000 && MOVRA_MAX_SAMPLE_RATE == 192000, "the usage text states the rates");

// The defaults quoted here, such as 15 fps, a lead of 1000 ms and quality 100, repeat the initial
// values in Options; no assertion ties them together, so change both.
const char kUsage[] =
    "usage: movra-encode [options] -o OUT.mvr INPUT...\n"
    "\n"
    "INPUT is a list of PNG files, a numbered pattern such as frames/%05d.png\n"
    "(starting at 0 or 1), or one animated GIF. Indexed pictures are encoded\n"
    "exactly, but for their palettes: the format keeps 6 bits a colour\n"
    "component, so other values are rounded (with one warning). True-colour\n"
    "pictures are reduced to 256 colours a palette.\n"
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
    "                        8 or 16 (bits), mono or stereo, a rate in Hz\n"
    "                        (1000 to 192000), compressed (default) or raw;\n"
    "                        e.g. 16,stereo,22050\n"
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

// The parsed command line, unchanged once ParseArgs returns. Each track carries its own copy of
// the format request that was in force when its --audio was read.
struct Options {
    std::string output;
    std::vector<std::string> inputs;
    struct Track {
        std::string path;
        movra::tools::TrackRequest request;
    };
    std::vector<Track> tracks;
    // Set by any of the three period options. PlanTiming then ignores a GIF's delays, even if the
    // given period equals the default.
    bool havePeriod = false;
    // Negative values are hundredths of a millisecond: 66.66 ms a frame, about 15 fps.
    int32_t period = -6666;
    uint32_t leadMs = 1000;
    bool ring = false, interlaced = false, doubled = false, pad = false, dither = false, quiet = false;
    bool shortest = false;
    PaletteMode palette = PaletteMode::kAuto;
    int quality = 100;
};

// The whole text must be a number: "12x" stops at the x and is refused, as is an empty string.
// strtod also accepts "inf" and "nan", which the isfinite test rejects.
double ParseNumber(const movra::tools::CommandLine& cl, const std::string& text) {
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end || !std::isfinite(v)) cl.Fail(cl.Name() + ": '" + text + "' is not a number");
    return v;
}

Options ParseArgs(int argc, char** argv) {
    Options o;
    // Running state of the loop: --track-format replaces it and each --audio copies it, so a
    // format applies to the tracks after it until the next one is given.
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
            // The period is 100000 / r hundredths of a millisecond. It must be at least 1, as 0
            // would mean "as fast as possible", and must fit 32 bits. 25 fps gives -4000, and
            // 29.97 fps gives 3336.67, stored as -3337.
            if (r <= 0 || 100000.0 / r < 1 || 100000.0 / r > 2147483647.0) cl.Fail("--fps: rate out of range");
            o.period = -static_cast<int32_t>(std::lround(100000.0 / r));
            o.havePeriod = true;
        } else if (a == "--frame-ms") {
            double m = number("milliseconds");
            // The limit keeps m * 100 within 32 bits. Whole milliseconds are stored as positive
            // values, fractions as negative hundredths: 40 gives 40, 33.3 gives -3330.
            if (m <= 0 || m > 21474836.0) cl.Fail("--frame-ms: period out of range");
            if (m == std::floor(m)) o.period = static_cast<int32_t>(m);
            else o.period = -static_cast<int32_t>(std::lround(m * 100.0));
            o.havePeriod = true;
        } else if (a == "--frame-period") {
            double p = number("a period");
            // Fractions are refused, and so is -2147483648, so the magnitude of an accepted period
            // fits an int32_t.
            if (p != std::floor(p) || p < -2147483647.0 || p > 2147483647.0)
                cl.Fail("--frame-period: not a 32-bit integer");
            o.period = static_cast<int32_t>(p);
            o.havePeriod = true;
        } else if (a == "--audio") {
            o.tracks.push_back({cl.Value("a sound file"), request});
            if (o.tracks.size() > 7) cl.Fail("at most seven --audio tracks");
        } else if (a == "--track-format") {
            std::string error;
            // Starts again from the defaults instead of adding to the previous list: after
            // "8,mono", a later "stereo" means 16-bit stereo.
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
            // Fractions are cut, not rounded: 99.5 becomes 99.
            o.quality = static_cast<int>(q);
        } else {
            // Maps each plain switch to its field, so a new switch needs only a line here, a field
            // and its usage text. cl.Unknown() must not return, as flag is dereferenced
            // afterwards.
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
    // Options and operands may come in any order, so these checks have to wait until everything
    // has been read.
    if (o.output.empty()) cl.Fail("no output file given (-o OUT.mvr)");
    if (o.inputs.empty()) cl.Fail("no input pictures given");
    if (o.interlaced && o.doubled) cl.Fail("--interlaced and --doubled exclude each other");
    return o;
}

// A failed run: main says it in one line and the output is discarded on
// the way out.
[[noreturn]] void Fail(const std::string& message) { throw std::runtime_error(message); }

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", s);
    return text;
}

std::string Plural(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Warnings on standard error, over the progress line; none with --quiet.
class Warnings {
public:
    explicit Warnings(bool quiet) : quiet_(quiet) {}
    void Say(const std::string& message) const {
        // On a terminal the escape returns to the first column and clears the line, so the warning
        // replaces the progress bar; redirected output gets the plain text.
        if (!quiet_) std::fprintf(stderr, "%smovra-encode: warning: %s\n", isatty(2) ? "\r\033[K" : "", message.c_str());
    }
    // Said at the first time only: a clip repeats these picture by picture.
    void Once(bool& said, const std::string& message) const {
        if (said) return;
        // The flag is set even when --quiet suppresses the message, so callers can also use it to
        // skip the work of finding out.
        said = true;
        Say(message);
    }

    bool transparencySaid = false, roundingSaid = false;

private:
    bool quiet_;
};

// Source picture to the stored size: padded to a multiple of 4 (8 in height
// when the file is shown at double height), then every other row.
struct Geometry {
    // With --doubled --pad a 637x475 source has padW 640, padH 480 and storedH 240. Without
    // halving storedH equals padH. Encoder, palette chooser and statistics work on padW x storedH.
    uint32_t srcW, srcH, padW, padH, storedH;
    bool halve;
    size_t StoredPixels() const { return size_t{padW} * storedH; }
};

// unit is the number of elements a pixel takes: 1 for palette indices, 4 for RGBA. src is
// consumed, and when the size already matches its storage is handed on without a copy.
template <typename T>
std::vector<T> Fit(std::vector<T>&& src, const Geometry& g, size_t unit, T fill) {
    // Already the stored size: taken as it is.
    if (!g.halve && g.padW == g.srcW && g.storedH == g.srcH && src.size() == size_t{g.srcW} * g.srcH * unit)
        return std::move(src);
    // Filled first, so columns right of the source and rows below it keep the fill value.
    std::vector<T> out(size_t{g.padW} * g.storedH * unit, fill);
    for (uint32_t y = 0; y < g.storedH; ++y) {
        // When halving, stored row y comes from source row 2y and the odd rows are dropped. A
        // source of 5 rows padded to 8 stores 4: rows 0, 2 and 4, then one row of fill, because
        // row 6 is past the end.
        uint32_t sy = g.halve ? 2 * y : y;
        if (sy >= g.srcH) continue;
        std::memcpy(out.data() + size_t{y} * g.padW * unit, src.data() + size_t{sy} * g.srcW * unit,
                    size_t{g.srcW} * unit * sizeof(T));
    }
    return out;
}

Geometry PlanGeometry(const Options& opt, const PictureSource& src) {
    const bool halve = opt.interlaced || opt.doubled;
    Geometry g{src.Width(), src.Height(), src.Width(), src.Height(), 0, halve};
    // The stored height must itself be a multiple of 4, so a height that will be halved has to be
    // a multiple of 8.
    const uint32_t hStep = halve ? 8 : 4;
    if (g.srcW == 0 || g.srcH == 0) Fail(src.Name(0) + ": empty picture");
    if (g.srcW % 4 || g.srcH % hStep) {
        if (!opt.pad)
            Fail(src.Name(0) + ": picture is " + std::to_string(g.srcW) + "x" + std::to_string(g.srcH) +
                 "; width and height must be multiples of 4" + (halve ? " (height of 8 here)" : "") +
                 " (or give --pad)");
        g.padW = (g.srcW + 3) / 4 * 4;
        g.padH = (g.srcH + hStep - 1) / hStep * hStep;
        // Rounding up can carry a picture over the pixel limit: 4097x16380 has 67108860 pixels and
        // fits, but padded to 4100x16380 it has 67158000.
        if (std::string tooLarge = movra::tools::CheckPictureSize(g.padW, g.padH); !tooLarge.empty())
            Fail(src.Name(0) + ": padded " + tooLarge);
    }
    g.storedH = halve ? g.padH / 2 : g.padH;
    return g;
}

// Writing over an input would lose it: compare files, not names.
void RefuseAnInputAsOutput(const Options& opt, const PictureSource& src) {
    struct stat outStat;
    // An output that does not exist yet cannot be one of the inputs.
    if (stat(opt.output.c_str(), &outStat) != 0) return;
    std::vector<std::string> inputs = src.Files();
    for (const auto& t : opt.tracks) inputs.push_back(t.path);
    for (const std::string& in : inputs) {
        struct stat st;
        // Device and inode together identify a file, so links and different spellings of a path
        // are caught. An input that cannot be examined is passed over here.
        if (stat(in.c_str(), &st) == 0 && st.st_dev == outStat.st_dev && st.st_ino == outStat.st_ino)
            Fail("the output " + opt.output + " is the input " + in + "; choose another output file");
    }
}

// The frame period, and how often each picture is repeated to honour a
// GIF's own delays.
struct Timing {
    // Holds the value for the header's period field: positive milliseconds, negative hundredths of
    // a millisecond, or 0 for untimed. repeat has one entry per picture, and their sum is the
    // number of frames handed to the encoder.
    int32_t period = 0;
    std::vector<uint32_t> repeat;
    uint64_t PeriodHundredths() const {
        // Brings both forms to one unit: 40 gives 4000 and -6666 gives 6666. Widening before the
        // negation keeps even the lowest int32_t valid. Callers must treat 0 as untimed and not
        // divide by it.
        return period > 0 ? uint64_t(period) * 100u : period < 0 ? uint64_t(-int64_t{period}) : 0;
    }
    uint64_t Frames() const { return std::accumulate(repeat.begin(), repeat.end(), uint64_t{0}); }
    // A second has 100000 hundredths of a millisecond: 150 frames at 4000 last 6 seconds.
    double SecondsOf(uint64_t frames) const { return static_cast<double>(frames * PeriodHundredths()) / 100000.0; }
};

Timing PlanTiming(const Options& opt, const PictureSource& src, const Warnings& warn) {
    Timing t{opt.period, std::vector<uint32_t>(src.Count(), 1)};
    const std::vector<uint32_t>& delays = src.Delays();
    // With a period given by the user, or a source without delays, each picture is one frame.
    if (opt.havePeriod || delays.empty()) return t;
    uint32_t unit = 0;
    uint64_t total = 0;
    for (uint32_t d : delays) {
        // The greatest common divisor is the longest step that keeps the delays exact. In units of
        // 10 ms, delays of 10, 5 and 20 give a step of 5, so a 50 ms period and repeats of 2, 1
        // and 4.
        unit = std::gcd(unit, d);
        total += d;
    }
    // If all delays are zero the divisor is 0 too, and the divisions below need at least 1.
    unit = std::max<uint32_t>(unit, 1);
    // A GIF may hold a picture for minutes on a 10 ms step: past a budget of
    // frames the step grows and the delays are rounded to it, so that a few
    // bytes of delays cannot ask for millions of frames.
    const uint64_t budget = std::max<uint64_t>(10000, 4 * uint64_t{delays.size()});
    const uint64_t exact = total / unit;
    if (exact > budget) {
        // Rounds the division up and sets aside one frame per picture, since rounding a delay can
        // add up to one. Delays of 60000 and 1 ask for 60001 frames against a budget of 10000: the
        // step becomes 7, the repeats 8571 and 1. The budget is at least four times the number of
        // pictures, so the divisor stays positive.
        const uint64_t coarse = (total + (budget - delays.size()) - 1) / (budget - delays.size());
        unit = static_cast<uint32_t>(std::max<uint64_t>(unit, coarse));
    }
    t.period = static_cast<int32_t>(unit * 10);
    // Rounds to the nearest step but gives at least one frame, so a picture with a tiny or zero
    // delay is not lost.
    for (size_t i = 0; i < t.repeat.size(); ++i) t.repeat[i] = std::max<uint32_t>(1, (delays[i] + unit / 2) / unit);
    if (exact > budget)
        warn.Say(src.Files().front() + ": frame delays rounded to " + std::to_string(unit * 10) + " ms, which needs " +
                 std::to_string(t.Frames()) + " frames instead of " + std::to_string(exact));
    return t;
}

struct LoadedTrack {
    TrackFormat format;
    std::vector<uint8_t> pcm;
};

// Each track is loaded completely before encoding starts, because FitSound needs the lengths. The
// order of the command line is kept and becomes the track numbering.
std::vector<LoadedTrack> LoadTracks(const Options& opt) {
    std::vector<LoadedTrack> tracks;
    for (const auto& t : opt.tracks) {
        LoadedTrack lt;
        std::string error;
        if (!movra::tools::LoadTrack(t.path, t.request, lt.format, lt.pcm, error)) Fail(error);
        tracks.push_back(std::move(lt));
    }
    return tracks;
}

// Sound that outlasts the pictures: the last picture is held to its end
// (the seconds held are returned), or the sound is cut with --shortest.
double FitSound(const Options& opt, Timing& timing, std::vector<LoadedTrack>& tracks, const Warnings& warn) {
    const uint64_t period = timing.PeriodHundredths();
    // Without a period the pictures have no duration to compare the sound with.
    if (period == 0 || tracks.empty()) return 0;
    const uint64_t frames = timing.Frames();
    const double pictureSeconds = timing.SecondsOf(frames);
    // The longest track decides; shorter ones neither extend the pictures nor get padded here.
    double soundSeconds = 0;
    for (const LoadedTrack& t : tracks)
        soundSeconds = std::max(soundSeconds, static_cast<double>(t.pcm.size()) / t.format.BytesPerSecond());
    // Less than half a frame over is the rounding of the last frame.
    if (soundSeconds <= pictureSeconds + static_cast<double>(period) / 200000.0) return 0;
    const std::string longer = "the sound (" + Seconds(soundSeconds) + ") lasts longer than the pictures (" +
                               Seconds(pictureSeconds) + "); ";
    if (opt.shortest) {
        for (LoadedTrack& t : tracks) {
            const uint64_t fb = t.format.FrameBytes();
            // Multiplies before dividing to keep precision, then rounds down to whole sample
            // frames so that a stereo pair is not split. 150 frames at 4000 and 88200 bytes a
            // second keep 529200 bytes, which is 6 seconds.
            const uint64_t keep = frames * period * t.format.BytesPerSecond() / 100000 / fb * fb;
            if (t.pcm.size() > keep) t.pcm.resize(keep);
        }
        warn.Say(longer + "its last " + Seconds(soundSeconds - pictureSeconds) + " are cut (--shortest)");
        return 0;
    }
    // Rounds up so that the last frame covers the end of the sound: 6.5 seconds at 4000 is 162.5,
    // so 163 frames. The small subtraction keeps floating-point noise on an exact quotient from
    // adding a frame.
    const uint64_t needed =
        static_cast<uint64_t>(std::ceil(soundSeconds * 100000.0 / static_cast<double>(period) - 1e-9));
    const uint64_t extra = needed > frames ? needed - frames : 0;
    // Keeps the total within 32 bits, which also makes the narrowing of extra below lossless.
    if (frames + extra > 0xFFFFFFF0u) Fail("the sound is too long to hold the last picture for");
    // Holding is just more repeats of the last picture, so there must be at least one picture.
    // Timing.Frames() includes them from here on.
    timing.repeat.back() += static_cast<uint32_t>(extra);
    const double held = timing.SecondsOf(extra);
    warn.Say(longer + "the last picture is held for " + Seconds(held) + " (--shortest cuts the sound instead)");
    return held;
}

// What the true-colour pictures looked like through their palettes.
struct ColourStats {
    // Add gathers the figures per picture, while palettes is set once at the end from the chooser.
    // lowestDb starts at 99, so better results do not show in it. For indexed input pictures stays
    // 0, and PrintSummary tests that before dividing by it.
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

// The pictures, read in order and handed to the writer as often as their
// timing says, counted on the progress line.
class Encoding {
public:
    Encoding(PictureSource& src, const Geometry& g, const Timing& timing, MovieEncoder& enc, Progress& progress,
             Warnings& warn)
        : src_(src), g_(g), timing_(timing), enc_(enc), progress_(progress), warn_(warn) {}

    // Path for pictures that bring their own palette: the indices go to the encoder unchanged
    // apart from padding and halving.
    void Indexed() {
        progress_.Start("encoding", "frames", timing_.Frames());
        // Lives across the loop because a picture may define fewer than 256 entries. Entries no
        // picture has defined yet are black.
        std::array<uint8_t, 768> palette{};
        for (size_t i = 0; i < src_.Count(); ++i) {
            Picture p = Load(i);
            // Entries the picture does not define keep their last colour.
            std::memcpy(palette.data(), p.palette.data(), 3 * size_t{p.paletteSize});
            CheckRounding(palette, src_.Name(i));
            // Padding gets index 0, so it shows whatever colour the picture's entry 0 has.
            const std::vector<uint8_t> stored = Fit<uint8_t>(std::move(p.pixels), g_, 1, 0);
            Add(i, stored.data(), palette.data());
        }
    }

    // Path for RGBA pictures. If the chooser plans ahead, it must see each picture and then
    // EndPlan before the first Map call. The pictures are loaded a second time for encoding, so
    // they need not all be held in memory.
    ColourStats TrueColour(PaletteChooser& chooser) {
        if (chooser.Planned()) {
            progress_.Start("choosing palettes", "pictures", src_.Count());
            for (size_t i = 0; i < src_.Count(); ++i) {
                // The RGBA buffer is a temporary that is gone after this statement, so the chooser
                // must not keep the pointer.
                chooser.PlanPicture(i, LoadRgba(i).data(), src_.Name(i));
                progress_.Step(i + 1);
            }
            chooser.EndPlan();
        }
        progress_.Start("encoding", "frames", timing_.Frames());
        ColourStats colour;
        for (size_t i = 0; i < src_.Count(); ++i) {
            uint64_t error = 0;
            const std::vector<uint8_t>& indices = chooser.Map(i, LoadRgba(i).data(), src_.Name(i), error);
            colour.Add(error, g_.StoredPixels());
            // Current() is read after Map for the same picture, so that indices and palette belong
            // together.
            Add(i, indices.data(), chooser.Current().data());
        }
        colour.palettes = chooser.Made();
        return colour;
    }

private:
    Picture Load(size_t i) {
        Picture p;
        std::string error;
        if (!src_.Load(i, p, error)) Fail(error);
        if (p.transparent)
            warn_.Once(warn_.transparencySaid,
                       src_.Name(i) + ": transparent pixels are shown over black (a Movra file has no transparency)");
        return p;
    }
    // Padding is four zero bytes a pixel, black with zero alpha, and it takes part in the choice
    // of palette.
    std::vector<uint8_t> LoadRgba(size_t i) { return Fit<uint8_t>(std::move(Load(i).pixels), g_, 4, 0); }

    // The format keeps 6 bits a component: the writer rounds the rest.
    void CheckRounding(const std::array<uint8_t, 768>& palette, const std::string& name) {
        // One report covers the clip, so later palettes skip the copy and the comparison.
        if (warn_.roundingSaid) return;
        // RoundPalette changes its argument, so it works on a copy; the encoder is still given the
        // original palette.
        std::array<uint8_t, 768> rounded = palette;
        const unsigned changed = movra::encode::RoundPalette(rounded.data());
        if (changed)
            warn_.Once(warn_.roundingSaid,
                       name + ": " +
                           Plural(changed, "palette component is not a 6-bit step", "palette components are not 6-bit steps") +
                           "; rounded (a Movra palette keeps 6 bits a component; later pictures are not reported)");
    }

    // A repeated picture is added as that many full frames. framesDone_ counts over all pictures,
    // matching the total from Timing.Frames() that the progress line was started with.
    void Add(size_t i, const uint8_t* indices, const uint8_t* palette) {
        for (uint32_t r = 0; r < timing_.repeat[i]; ++r) {
            enc_.AddFrame(indices, palette);
            progress_.Step(++framesDone_);
        }
    }

    // References only: what is passed to the constructor must outlive this object, as the locals
    // in Run do.
    PictureSource& src_;
    const Geometry& g_;
    const Timing& timing_;
    MovieEncoder& enc_;
    Progress& progress_;
    Warnings& warn_;
    uint64_t framesDone_ = 0;
};

// The summary on standard error: the file, its time, sizes and block kinds;
// what was held, the run's pace, the colours and the tracks.
struct Summary {
    // The first three members refer to locals of Run. formats is filled as the tracks are added
    // and keeps their order, colour only for true-colour input, and runSeconds just before
    // printing.
    const Options& opt;
    const Geometry& g;
    const Timing& timing;
    double heldSeconds;
    ColourStats colour;
    std::vector<TrackFormat> formats;
    double runSeconds;
};

void PrintSummary(const Summary& s, const MovieEncoder& enc) {
    const auto& r = enc.Report();
    // The array is indexed by block type, not in printing order: 2 is skip, 3 solid, 0 two-colour
    // and 1 full, which explains the order of the share() calls below.
    const uint64_t blocks = r.blocks[0] + r.blocks[1] + r.blocks[2] + r.blocks[3];
    auto share = [&](int t) { return blocks ? 100.0 * static_cast<double>(r.blocks[t]) / static_cast<double>(blocks) : 0.0; };
    // Counts stored pixels, so with --interlaced or --doubled the bits per pixel refer to the
    // half-height picture.
    const double pixels = static_cast<double>(s.g.StoredPixels()) * r.frames;
    std::string timing = "untimed";
    // Period 0 keeps the text "untimed" and avoids a division by zero; 6666 prints as 15 fps.
    if (const uint64_t period = s.timing.PeriodHundredths(); period > 0) {
        char text[64];
        std::snprintf(text, sizeof text, "%s at %.4g fps", Seconds(s.timing.SecondsOf(r.frames)).c_str(),
                      100000.0 / static_cast<double>(period));
        timing = text;
    }
    std::fprintf(stderr,
                 "%s: %s %ux%u, %s, %llu bytes, %.3f bits per pixel; blocks: skip %.1f%%, solid %.1f%%, "
                 "two-colour %.1f%%, full %.1f%%\n",
                 s.opt.output.c_str(), Plural(r.frames, "frame", "frames").c_str(), s.g.padW, s.g.storedH,
                 timing.c_str(), static_cast<unsigned long long>(r.fileBytes),
                 pixels > 0 ? 8.0 * static_cast<double>(r.fileBytes) / pixels : 0.0, share(2), share(3), share(0),
                 share(1));
    if (s.heldSeconds > 0)
        std::fprintf(stderr, "  the last picture is held for %s to the end of the sound\n", Seconds(s.heldSeconds).c_str());
    std::fprintf(stderr, "  encoded in %s: %.1f frames a second\n", Seconds(s.runSeconds).c_str(),
                 movra::tools::UnitsPerSecond(r.frames, s.runSeconds));
    if (s.colour.pictures > 0)
        std::fprintf(stderr, "  true colour: %s, PSNR %.1f dB lowest, %.1f dB on average\n",
                     Plural(s.colour.palettes, "palette", "palettes").c_str(), s.colour.lowestDb,
                     s.colour.sumDb / static_cast<double>(s.colour.pictures));
    // The same n indexes formats, leadBytes and TrackBytes, which relies on Run recording each
    // format as it adds the track.
    for (size_t n = 0; n < s.formats.size(); ++n) {
        const auto& f = s.formats[n];
        // Shown in milliseconds rounded to nearest: 5512 bytes at 11025 bytes a second are 499.95
        // ms and print as 500, where plain integer division would give 499.
        const uint64_t lead = r.leadBytes[n];
        std::fprintf(stderr, "  track %zu: %d-bit %s %u Hz %s, %s, lead %llu ms\n", n, f.sixteenBit ? 16 : 8,
                     f.stereo ? "stereo" : "mono", f.sampleRate, f.compressed ? "compressed" : "raw",
                     Seconds(static_cast<double>(enc.TrackBytes(n)) / f.BytesPerSecond()).c_str(),
                     static_cast<unsigned long long>((lead * 1000 + f.BytesPerSecond() / 2) / f.BytesPerSecond()));
    }
}

// The encoder gets the padded width and the stored, possibly halved, height. The number of frames
// is not a setting: it follows from the AddFrame calls.
MovieSettings Settings(const Options& opt, const Geometry& g, const Timing& timing) {
    MovieSettings s;
    s.width = g.padW;
    s.height = g.storedH;
    s.periodField = timing.period;
    s.ringFrame = opt.ring;
    s.interlaced = opt.interlaced;
    s.doubled = opt.doubled;
    s.leadMs = opt.leadMs;
    s.quality = opt.quality;
    return s;
}

// Runs the whole job in order: open the pictures, fix size and timing, load the sound, encode,
// write, commit. Failures leave as exceptions, so the locals are destroyed on the way to main.
int Run(const Options& opt, double runStart) {
    Warnings warn(opt.quiet);
    std::string error;
    std::unique_ptr<PictureSource> src = movra::tools::OpenPictures(opt.inputs, error);
    if (!src) Fail(error);
    // Has to come before the output file is made, while an input of the same name is still
    // untouched.
    RefuseAnInputAsOutput(opt, *src);
    const Geometry g = PlanGeometry(opt, *src);
    // The output file is made first, so that a wrong folder shows at once.
    movra::tools::OutputFile out(opt.output);

    Timing timing = PlanTiming(opt, *src, warn);
    std::vector<LoadedTrack> tracks = LoadTracks(opt);
    // May lengthen timing.repeat or cut the tracks, so it must run before the tracks move to the
    // encoder and before frames are counted for the progress line.
    const double heldSeconds = FitSound(opt, timing, tracks, warn);

    MovieEncoder enc(Settings(opt, g, timing));
    Summary summary{opt, g, timing, heldSeconds, {}, {}, 0};
    for (LoadedTrack& t : tracks) {
        // The format is copied for the summary before the sound moves into the encoder; the length
        // is later asked of enc.TrackBytes.
        summary.formats.push_back(t.format);
        enc.AddTrack(t.format, std::move(t.pcm));
    }
    tracks.clear();

    Progress progress(!opt.quiet, isatty(2), stderr);
    Encoding encoding(*src, g, timing, enc, progress, warn);
    // Indexed pictures need no palette chooser, and leaving summary.colour empty drops the
    // true-colour line from the summary.
    if (src->Indexed()) {
        encoding.Indexed();
    } else {
        PaletteChooser chooser(opt.palette, opt.dither, g.padW, g.storedH);
        summary.colour = encoding.TrueColour(chooser);
    }

    try {
        // Writing is timed from its first record: the trees come first.
        progress.Note("planning the trees");
        // The first callback, with done at 0, brings the total and starts the new progress stage;
        // later ones only move it on.
        enc.Finish(out, [&](uint32_t done, uint32_t total) {
            if (done == 0) progress.Start("writing", "records", total);
            else progress.Step(done);
        });
    } catch (const std::exception& e) {
        // Adds the output's name to the reason and throws again, this time to main.
        Fail(opt.output + ": " + e.what());
    }
    progress.Done();
    // Comes only after Finish has succeeded; an exception at any earlier point skips it.
    out.Commit();

    if (enc.Report().approximatedPairs)
        warn.Say("the pictures use every possible pixel pair; " +
                 Plural(enc.Report().approximatedPairs, "rare pair was", "rare pairs were") +
                 " approximated to leave the decoder a free value");
    summary.runSeconds = movra::tools::SteadySeconds() - runStart;
    if (!opt.quiet) PrintSummary(summary, enc);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The summary's pace covers the whole run, as a timer around it sees it.
    const double runStart = movra::tools::SteadySeconds();
    const Options opt = ParseArgs(argc, argv);
    // An error can arrive while a progress line is still on the terminal, so the messages below
    // clear that line first.
    const char* clear = isatty(2) ? "\r\033[K" : "";
    try {
        return Run(opt, runStart);
    } catch (const std::bad_alloc&) {
        // Caught before std::exception, its base class, so that running out of memory gets a
        // readable message instead of the library's what() text.
        std::fprintf(stderr, "%smovra-encode: out of memory\n", clear);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%smovra-encode: %s\n", clear, e.what());
    }
    return 1;
}
