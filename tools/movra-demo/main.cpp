// movra-demo: draws the demo clip's pictures and plays its tune into files,
// for movra-encode to put together:
//   movra-demo OUTDIR   writes OUTDIR/frame000.png ... and OUTDIR/tune.wav
#include <png.h>

#include "common/cli.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Sixty frames at 15 a second make a clip of 4 s. The height is a multiple of 8 and the width of
// 4, so movra-encode accepts the pictures without --pad.
constexpr int kWidth = 320, kHeight = 240, kFrames = 60, kFps = 15, kRate = 22050;
constexpr double kPi = 3.14159265358979323846;

// Palette layout: 0-63 plasma (rotated each frame), 64-127 the ball's
// shading, 128-159 the scrolling stripes, 160 black shadow, 255 white.
using Palette = std::array<uint8_t, 768>;

// The top two of the six bits are repeated below, so full level gives 255 and not 252. For 0.5,
// 31.5 rounds to 32, and 128 | 2 gives 130.
uint8_t Six(double v) {  // 0..1 to a 6-bit step shown exactly
    int x = static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 63));
    return static_cast<uint8_t>((x << 2) | (x >> 4));
}

void Set(Palette& p, int i, double r, double g, double b) {
    p[3 * i] = Six(r);
    p[3 * i + 1] = Six(g);
    p[3 * i + 2] = Six(b);
}

// Only entries 0-63 depend on the frame: entry i takes the colour entry i + 1 had one frame
// earlier, so the plasma moves though its pixels keep their indices. Entries not set here stay
// black.
Palette MakePalette(int frame) {
    Palette p{};
    for (int i = 0; i < 64; ++i) {
        double t = ((i + frame) % 64) / 64.0 * 2 * kPi;
        Set(p, i, 0.5 + 0.4 * std::sin(t), 0.35 + 0.3 * std::sin(t + 2.1), 0.55 + 0.4 * std::sin(t + 4.2));
    }
    for (int i = 0; i < 64; ++i) {
        double l = i / 63.0;
        Set(p, 64 + i, 0.15 + 0.85 * l, 0.1 + 0.6 * l * l, 0.05 + 0.3 * l * l * l);
    }
    for (int i = 0; i < 32; ++i) {
        // The ramp repeats every eight entries, so the four groups of 128-159 hold the same
        // colours under different indices.
        double l = (i % 8) / 7.0;
        Set(p, 128 + i, 0.1 + 0.2 * l, 0.3 + 0.6 * l, 0.5 + 0.5 * l);
    }
    Set(p, 160, 0.05, 0.05, 0.1);
    Set(p, 255, 1, 1, 1);
    return p;
}

// With no error callback given, libpng reports a failure by jumping back to the setjmp below,
// which frees everything and returns false.
bool WritePng(const std::string& path, const std::vector<uint8_t>& pixels, const Palette& pal) {
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // The null tests come first because png_jmpbuf needs a valid png. Both pointers are set before
    // setjmp and not changed after it, so they still hold their values when libpng jumps back
    // here.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(fp);
        return false;
    }
    png_init_io(png, fp);
    // Speed over size: these files live only for the build.
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color colours[256];
    for (int i = 0; i < 256; ++i) colours[i] = {pal[3 * i], pal[3 * i + 1], pal[3 * i + 2]};
    png_set_PLTE(png, info, colours, 256);
    png_write_info(png, info);
    for (int y = 0; y < kHeight; ++y) png_write_row(png, pixels.data() + static_cast<size_t>(y) * kWidth);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Closing flushes the last buffered bytes, so a full disk may show up only in this result.
    return std::fclose(fp) == 0;
}

// Paints over a copy of the plasma from back to front: shadow, ball, stripes, bar. Later shapes
// overwrite earlier ones, so the order matters.
std::vector<uint8_t> DrawFrame(int f, const std::vector<uint8_t>& plasma) {
    std::vector<uint8_t> px = plasma;
    // The ball bounces on a parabola and drifts right; its shadow follows.
    double t = f / static_cast<double>(kFps);
    // The centre stays within 40 to 280, so the ball never leaves the picture sideways; it jumps
    // back to the left at frame 52, where t * 70 passes 240.
    double cx = 40 + std::fmod(t * 70.0, 240.0);
    // The centre moves between rows 50 and 170, with a touchdown about every 1.11 s. At its lowest
    // the ball ends near row 194, above the stripes.
    double cy = 170 - 120 * std::abs(std::sin(t * kPi * 0.9));
    const double r = 24;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            double sx = (x - cx) / (r * 1.2), sy = (y - 200) / (r * 0.3);
            if (sx * sx + sy * sy < 1 && y < 208) px[static_cast<size_t>(y) * kWidth + x] = 160;
            double dx = x - cx, dy = y - cy;
            double d2 = dx * dx + dy * dy;
            if (d2 < r * r) {
                double nz = std::sqrt(1 - d2 / (r * r));
                // nz is the depth part of the sphere's surface direction, and the minus signs
                // light the ball from the upper left. The centre gets 0.25 + 0.6 = 0.85, which is
                // palette entry 64 + 54 = 118.
                double light = std::clamp(0.25 + 0.75 * (nz * 0.8 - dx / r * 0.3 - dy / r * 0.4), 0.0, 1.0);
                px[static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>(64 + std::lround(light * 63));
            }
        }
    // Stripes scrolling along the bottom.
    for (int y = 212; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // Each shade is 4 pixels wide, so 4 * f moves the pattern left by one shade a frame,
            // and adding the row slants it.
            int u = (x + 4 * f + (y - 212)) / 4;
            px[static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>(128 + (u % 8) + 8 * ((y - 212) / 7 % 4));
        }
    // A white bar grows along the top as the clip plays.
    int len = (kWidth - 16) * (f + 1) / kFrames;
    // The bar is 5 pixels long in frame 0 and 304 in frame 59, which leaves 8 pixels free at both
    // sides.
    for (int y = 6; y < 10; ++y)
        for (int x = 8; x < 8 + len; ++x) px[static_cast<size_t>(y) * kWidth + x] = 255;
    return px;
}

bool WriteWav(const std::string& path, const std::vector<int16_t>& samples) {
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) return false;
    // Numbers are written low byte first, as WAV requires, whatever the byte order of the machine.
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) std::fputc(static_cast<int>((v >> (8 * i)) & 0xFF), fp); };
    auto u16 = [&](uint32_t v) { for (int i = 0; i < 2; ++i) std::fputc(static_cast<int>((v >> (8 * i)) & 0xFF), fp); };
    uint32_t data = static_cast<uint32_t>(samples.size() * 2);
    std::fputs("RIFF", fp);
    // The RIFF size leaves out its own first 8 bytes: 36 bytes of header remain, then the samples.
    u32(36 + data);
    std::fputs("WAVEfmt ", fp);
    u32(16);
    // The two ones are the PCM format tag and the channel count.
    u16(1);
    u16(1);
    u32(kRate);
    u32(kRate * 2);
    u16(2);
    u16(16);
    std::fputs("data", fp);
    u32(data);
    for (int16_t s : samples) u16(static_cast<uint16_t>(s));
    return std::fclose(fp) == 0;
}

// A little tune: a plucked melody over a soft bass, with a bounce click.
std::vector<int16_t> MakeTune() {
    // 22050 * 60 / 15 = 88200 samples, exactly as long as the pictures.
    const int total = kRate * kFrames / kFps;
    std::vector<double> mix(static_cast<size_t>(total), 0.0);
    // Semitones, where 9 is 440 Hz and 0 about 261.6 Hz. A negative melody value is a rest, while
    // negative bass values are real pitches.
    const int melody[] = {0, 4, 7, 12, 11, 7, 4, 2, 0, 4, 7, 9, 7, 4, 2, -1};
    const int bass[] = {-12, -12, -5, -5, -7, -7, -5, -5};
    const double beat = 0.25;
    // Adds one note to the mix, so overlapping notes sum. A note that would run past the end of
    // the clip is cut there.
    auto note = [&](double start, double len, double freq, double amp, bool pluck) {
        int s0 = static_cast<int>(start * kRate), n = static_cast<int>(len * kRate);
        for (int i = 0; i < n && s0 + i < total; ++i) {
            double tt = i / static_cast<double>(kRate);
            // A plucked note starts at full level and dies away quickly; a bass note rises over
            // its first 0.05 s and fades more slowly.
            double env = pluck ? std::exp(-tt * 7) : std::min(1.0, tt * 20) * std::exp(-tt * 2);
            double w = std::sin(2 * kPi * freq * tt) + 0.3 * std::sin(4 * kPi * freq * tt);
            mix[static_cast<size_t>(s0 + i)] += amp * env * w;
        }
    };
    // Sixteen beats fit in 4 s, which plays the melody once and, on the even beats, all eight bass
    // notes.
    for (int k = 0; k * beat < total / static_cast<double>(kRate); ++k) {
        int m = melody[k % 16];
        if (m >= 0) note(k * beat, beat * 1.8, 440.0 * std::pow(2.0, (m - 9) / 12.0), 0.28, true);
        if (k % 2 == 0) note(k * beat, beat * 2, 440.0 * std::pow(2.0, (bass[(k / 2) % 8] - 9) / 12.0), 0.22, false);
    }
    std::vector<int16_t> out(mix.size());
    for (size_t i = 0; i < mix.size(); ++i)
        out[i] = static_cast<int16_t>(std::lround(std::clamp(mix[i], -1.0, 1.0) * 30000));
    return out;
}


const char kUsage[] =
    "usage: movra-demo OUTDIR\n"
    "Draws the demo clip's pictures and tune for movra-encode (a build step):\n"
    "OUTDIR/frame000.png ... frame059.png and OUTDIR/tune.wav. OUTDIR must exist.\n"
    "  -h, --help  show this text\n"
    "  --version   show the program's version\n";

}  // namespace

int main(int argc, char** argv) {
    std::string dir;
    movra::tools::CommandLine cl("movra-demo", kUsage, argc, argv);
    while (cl.Next()) {
        if (cl.IsOption()) cl.Unknown();
        if (!dir.empty()) cl.Fail("more than one folder given");
        dir = cl.Operand();
    }
    if (dir.empty()) cl.Fail("no output folder given");
    std::vector<uint8_t> plasma(static_cast<size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            double v = std::sin(x / 23.0) + std::sin(y / 17.0) + std::sin((x + y) / 31.0) +
                       std::sin(std::sqrt((x - 160.0) * (x - 160.0) + (y - 100.0) * (y - 100.0)) / 13.0);
            // The four sines keep v within -4 to 4, so the scaled value lies in 0 to 64; the mask
            // folds 64 back to 0, inside the plasma's entries.
            plasma[static_cast<size_t>(y) * kWidth + x] = static_cast<uint8_t>(static_cast<int>((v + 4) * 8) & 63);
        }
    for (int f = 0; f < kFrames; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame%03d.png", f);
        if (!WritePng(dir + name, DrawFrame(f, plasma), MakePalette(f))) {
            std::fprintf(stderr, "movra-demo: cannot write %s%s\n", dir.c_str(), name);
            return 1;
        }
    }
    if (!WriteWav(dir + "/tune.wav", MakeTune())) {
        std::fprintf(stderr, "movra-demo: cannot write %s/tune.wav\n", dir.c_str());
        return 1;
    }
    return 0;
}
