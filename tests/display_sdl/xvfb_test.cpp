// Real SDL windows in an X server started by the test (Xvfb): the screen's
// pixels, read back with xwd, show the expected frames of a conformance
// file, windowed and in full screen, at the desktop's depth and at
// emulated 8- and 16-bit depths. Each case runs in a child process, since
// a process starts its backend once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "display/display.h"
#include "movra/movra.h"
#include "platform/backend.h"
#include "platform/common/app_icon.h"
#include "platform/common/screen.h"
#include "support/file_builder.h"
#include "support/xvfb.h"

namespace {

using namespace movra;
using namespace movra::display;

using movra::test::ReadWholeFile;

// The root window as 0xRRGGBB, from xwd's dump of a 24-bit screen.
bool ReadScreen(const std::string& display, int& width, int& height, std::vector<uint32_t>& pixels) {
    // The process id in the name keeps test processes that run at the same time from overwriting
    // each other's dump. The file is removed below whether or not xwd succeeded.
    const std::string file = movra::test::TemporaryFolder() + "/movra_xwd_" + std::to_string(getpid()) + ".xwd";
    const std::string command = "DISPLAY=" + display + " xwd -root -silent > '" + file + "'";
    const int rc = std::system(command.c_str());
    const std::vector<uint8_t> dump = rc == 0 ? ReadWholeFile(file) : std::vector<uint8_t>{};
    std::remove(file.c_str());
    if (rc != 0) {
        std::fprintf(stderr, "xwd failed: %d\n", rc);
        return false;
    }
    // An xwd header is a row of big-endian 32-bit words, and this reads word i. It checks no
    // bounds: the size test below must come before the first call, and its 100 bytes cover word
    // 19, the highest one used, which ends at byte 80.
    const auto field = [&](size_t i) {
        const uint8_t* p = dump.data() + 4 * i;
        return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    };
    if (dump.size() < 100) return false;
    const uint32_t headerSize = field(0), bitsPerPixel = field(11), bytesPerLine = field(12), byteOrder = field(7);
    const uint32_t redMask = field(14), ncolors = field(19);
    width = static_cast<int>(field(4));
    height = static_cast<int>(field(5));
    // The pixels start after the header, whose stated size includes the window's name, and after
    // the colour table of 12 bytes an entry.
    const size_t data = headerSize + size_t{ncolors} * 12;
    const uint32_t bytes = bitsPerPixel / 8;
    if ((bytes != 3 && bytes != 4) || dump.size() < data + size_t{bytesPerLine} * static_cast<size_t>(height)) {
        std::fprintf(stderr, "xwd dump of %zu bytes: %u bits per pixel, %u bytes per line\n", dump.size(), bitsPerPixel,
                     bytesPerLine);
        return false;
    }
    pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Rows are bytesPerLine apart, not width times the pixel size, since the server may
            // pad each line.
            const uint8_t* p = dump.data() + data + static_cast<size_t>(y) * bytesPerLine + bytes * static_cast<size_t>(x);
            uint32_t v = 0;
            // Byte order 0 means least significant byte first, so byte k lands at bit 8k;
            // otherwise the bytes are taken from the far end.
            for (uint32_t k = 0; k < bytes; ++k) v |= uint32_t{p[byteOrder == 0 ? k : bytes - 1 - k]} << (8 * k);
            // Any other red mask is taken to mean red in the low byte, so red and blue change
            // places: 0x0000FF becomes 0xFF0000.
            if (redMask != 0xFF0000) v = ((v & 0xFF) << 16) | (v & 0xFF00) | ((v >> 16) & 0xFF);
            pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = v & 0xFFFFFF;
        }
    }
    return true;
}

// On an 8-bit screen the system keeps its 20 colours at both ends of the
// palette, and a video colour equal to one of the upper ones is moved off it.
uint32_t Through8(const uint8_t* palette, uint32_t i) {
    // The table holds the 20 system colours without a gap, so 0 to 9 map to themselves and 246 to
    // 255 map to entries 10 to 19. Other indices must not be passed.
    const auto fixed = [](uint32_t k) {
        const uint8_t* c = &platform::kStaticColors[3 * (k < 10 ? k : k - 236)];
        return (uint32_t{c[0]} << 16) | (uint32_t{c[1]} << 8) | c[2];
    };
    if (i < 10 || i >= 246) return fixed(i);
    uint32_t r = palette[3 * i];
    const uint32_t gb = (uint32_t{palette[3 * i + 1]} << 8) | palette[3 * i + 2];
    // Only red moves, by one step, and it stays within its group of four values, so it can't leave
    // 0 to 255: 255 becomes 254, 128 becomes 129. The moved value is then compared with the
    // remaining system colours.
    for (uint32_t j = 246; j < 256; ++j)
        if (fixed(j) == ((r << 16) | gb)) r = (r & 3) == 3 ? r - 1 : r + 1;
    return (r << 16) | gb;
}

// What a 5-6-5 bit screen shows for a colour: the low bits are dropped, then refilled with the top
// bits so that full intensity stays 255. 0xFF8040 gives 31, 32 and 8, which widen to 0xFF8242.
uint32_t Through16(uint32_t rgb) {
    const uint32_t r = (rgb >> 19) & 31, g = (rgb >> 10) & 63, b = (rgb >> 3) & 31;
    return (((r << 3) | (r >> 2)) << 16) | (((g << 2) | (g >> 4)) << 8) | ((b << 3) | (b >> 2));
}

// One run of Play. expectAccelerated is compared with whether the opened buffer has a blitter, so
// a silent fall back to the other path fails the case even if the pixels are right.
struct Scenario {
    const char* depth;  // MOVRA_SDL_SCREEN_DEPTH, or null for the desktop's
    uint32_t request;
    bool expectAccelerated;
};

// googletest finds this through the argument's type, so it must stay in Scenario's namespace;
// without it a failing case is described by the struct's raw bytes.
void PrintTo(const Scenario& s, std::ostream* out) {
    *out << "depth " << (s.depth ? s.depth : "desktop") << ", request " << s.request;
}

// Both the size the server is started with and the row stride Play uses to index the screen.
constexpr int kScreenW = 640, kScreenH = 480;
constexpr int kLeft = 64, kTop = 48;

// Runs in the child: plays the file, reads the screen back, gives 0 when
// every pixel matched.
int Play(const std::string& display, const Scenario& s) {
    // The environment must be set before the backend starts, as SDL chooses its drivers when it is
    // initialized. The parent's environment is untouched, because this runs in the child.
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (s.depth) setenv("MOVRA_SDL_SCREEN_DEPTH", s.depth, 1);
    platform::Backend* backend = platform::StartBackend("sdl");
    if (!backend) return 10;
    const std::string base = std::string(MOVRA_TEST_DATA) + "/conformance/anim_160x120";
    const std::vector<uint8_t> expected = ReadWholeFile(base + ".frames");
    Movra* movra = MovraOpen((base + ".mvr").c_str(), 0, MOVRA_AUTO_BUFFER);
    if (!movra) return 11;
    const uint32_t w = movra->header.width, h = movra->header.height;
    auto window = backend->windows->OpenWindow({"MovraPlay", static_cast<int32_t>(w), static_cast<int32_t>(h), false});
    if (!window) return 12;
    window->Place(kLeft, kTop, static_cast<int32_t>(w), static_cast<int32_t>(h));
    window->Show();
    platform::Event event;
    // The X server answers asynchronously, so this handles events for at least 200 ms (20 rounds
    // of 10 ms) instead of stopping at the first empty queue.
    const auto settle = [&] {
        for (int i = 0; i < 20; ++i) {
            while (backend->windows->PollEvent(event)) DispDibTakeoverProc(event);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    settle();
    GraphicsBuffer* b = GfxOpen(window.get(), s.request, w, h, 0, 0);
    if (!b) return 13;
    if ((b->blitter != nullptr) != s.expectAccelerated) return 14;
    settle();
    // The decoder gets the display buffer's own pixels, and its row order has to match the
    // buffer's or the picture would be upside down.
    MovraSetOutputBuffer(movra, 0, 0, b->pitch, b->height, b->pixels, b->bottomUp ? MOVRA_OUT_BOTTOM_UP : 0);
    const uint32_t frames = 6;  // the fade-in: the palette changes every frame
    for (uint32_t f = 0; f < frames; ++f) {
        if (movra->paletteChanged) GfxSetPalette(b, movra->palette, 0);
        MovraFrameDecode(movra);
        // Rectangles are collected until the flush. The loop below stops at GFX_BLIT_ALL, since
        // the whole picture has then been presented and the remaining rectangles would add
        // nothing.
        GfxBeginBatch(b);
        while (MovraNextChangedRect(movra, b->rectMode))
            if (GfxBlit(b, nullptr, 0, 0, static_cast<int32_t>(movra->rectX), static_cast<int32_t>(movra->rectY),
                        static_cast<int32_t>(movra->rectWidth), static_cast<int32_t>(movra->rectHeight)) == GFX_BLIT_ALL)
                break;
        GfxFlushBatch(b);
        // No step after the last frame: the movie stays on frame 5, the one compared below.
        if (f + 1 < frames) MovraAdvance(movra);
    }
    settle();
    int sw = 0, sh = 0;
    std::vector<uint32_t> screen;
    if (!ReadScreen(display, sw, sh, screen) || sw != kScreenW || sh != kScreenH) {
        std::fprintf(stderr, "screen read back as %d x %d\n", sw, sh);
        return 15;
    }
    // Each expected frame is a 768-byte palette followed by w * h indices. For 160 x 120 that is
    // 19968 bytes, so the sixth frame starts at byte 99840.
    const uint8_t* want = expected.data() + (frames - 1) * (768 + size_t{w} * h);
    const bool sixteen = s.depth && std::strcmp(s.depth, "16") == 0;
    const bool eight = s.depth && std::strcmp(s.depth, "8") == 0;
    const bool full = b->fullScreen != 0;
    uint32_t bad = 0;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t i = want[768 + y * w + x];
            uint32_t rgb = (uint32_t{want[3 * i]} << 16) | (uint32_t{want[3 * i + 1]} << 8) | want[3 * i + 2];
            if (sixteen) rgb = Through16(rgb);
            // The system colours are expected only in a window; in full screen the file's palette
            // must appear unchanged.
            if (eight && !full) rgb = Through8(want, i);
            // Windowed at its place; full screen, the mode fills the
            // 640 x 480 screen and the picture sits in its middle: the first
            // screen pixel whose nearest picture pixel is this one.
            const uint32_t modeH = b->type == GFX_FULL_320X240 ? 240 : 200;
            // The picture's left edge and width on the screen, scaled from the 320-wide mode: a
            // width of 160 gives 80 * 2 = 160 and 320.
            const uint32_t ax = (320 - b->width) / 2 * 640 / 320, aw = b->width * 640 / 320;
            // The same for the height, by 480 / modeH: 120 rows in the 200-row mode start at 40 *
            // 480 / 200 = 96 and cover 288 rows.
            const uint32_t ay = (modeH - b->height) / 2 * 480 / modeH, ah = b->height * 480 / modeH;
            // Rounding up finds the first screen pixel that belongs to x; rounding down could land
            // on its neighbour. In the 200-row example below, y = 1 gives (288 + 119) / 120 = 3,
            // thus screen row 99, while row 98 still shows y = 0.
            const uint32_t sx = full ? ax + (x * aw + b->width - 1) / b->width : kLeft + x;
            const uint32_t sy = full ? ay + (y * ah + b->height - 1) / b->height : kTop + y;
            const uint32_t shown = screen[sy * kScreenW + sx];
            // Every mismatch is counted, but only the first three are printed.
            if (shown != rgb && ++bad <= 3)
                std::fprintf(stderr, "pixel %u, %u: shown %06x, expected %06x\n", x, y, shown, rgb);
        }
    }
    // Written before the result is returned, so the dump is also there when pixels differ.
    if (std::getenv("MOVRA_TEST_SCREEN_DUMP")) {  // the screen as raw 0xRRGGBB words, to look at
        std::ofstream dump(std::getenv("MOVRA_TEST_SCREEN_DUMP"), std::ios::binary);
        dump.write(reinterpret_cast<const char*>(screen.data()), static_cast<std::streamsize>(screen.size() * 4));
    }
    // The buffer is closed while its window still exists; the window goes when the function
    // returns.
    GfxClose(b);
    MovraClose(movra);
    return bad == 0 ? 0 : 20;
}

class XvfbDisplay : public ::testing::TestWithParam<Scenario> {};

TEST_P(XvfbDisplay, ScreenShowsTheExpectedFrame) {
    // The server belongs to the parent and outlives the child, which is waited for before this
    // scope ends.
    const movra::test::Xvfb server(kScreenW, kScreenH);
    if (!server.Running()) GTEST_SKIP() << "no X server: " << server.Problem();
    const Scenario s = GetParam();
    // Pending output is written out before the fork, or the child would inherit a copy and could
    // print it a second time.
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // _exit skips the destructors and exit handlers the child inherited, so its copy of the server
    // object does not act on the parent's server. It flushes no stdio buffers either, which is why
    // Play reports on stderr.
    if (child == 0) _exit(Play(server.Display(), s));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child killed by a signal has no exit code and fails here.
    ASSERT_TRUE(WIFEXITED(status));
    // 10 no sdl backend, 11-13 opening, 14 acceleration, 15 read-back, 20 pixels.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Only GFX_DIBSECTION at an emulated depth expects a blitter. The last two cases cover both
// full-screen mode heights, 200 and 240.
INSTANTIATE_TEST_SUITE_P(Sdl, XvfbDisplay,
                         ::testing::Values(Scenario{nullptr, GFX_AUTOMATIC, false},
                                           Scenario{nullptr, GFX_STANDARD_DIB, false},
                                           Scenario{"16", GFX_DIBSECTION, true},
                                           Scenario{"8", GFX_DIBSECTION, true},
                                           Scenario{nullptr, GFX_FULL_320X200, false},
                                           Scenario{"16", GFX_FULL_320X200, false},
                                           Scenario{"8", GFX_FULL_320X240, false}));

}  // namespace

namespace {

// The cardinals of a window property as xprop prints them in decimal
// ("NAME = 1, 2, 3"); empty when the window or the property is missing.
std::vector<uint64_t> WindowProperty(const std::string& name, const char* property) {
    // The name is put between single quotes for the shell, so it must not contain one. Errors are
    // discarded because asking before the window exists is expected.
    const std::string command = "xprop -name '" + name + "' -notype 32c " + property + " 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string text;
    char chunk[4096];
    // Read until the end: a 48 x 48 icon prints 2306 numbers, more than one chunk holds.
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) text.append(chunk, n);
    pclose(pipe);
    std::vector<uint64_t> values;
    const size_t equals = text.find(" = ");
    if (equals == std::string::npos) return values;
    for (const char* p = text.c_str() + equals + 3; *p;) {
        char* end = nullptr;
        const unsigned long long v = std::strtoull(p, &end, 10);
        // No digits were read, as at the closing newline; without this the loop would never
        // advance.
        if (end == p) break;
        values.push_back(v);
        p = end;
        while (*p == ',' || *p == ' ') ++p;
    }
    return values;
}

// Runs in the child: a window of the sdl backend, and its icon as the X
// server holds it; 0 when it is the program's icon, pixel for pixel.
int CheckIcon(const std::string& display) {
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    platform::Backend* backend = platform::StartBackend("sdl");
    if (!backend) return 10;
    // The process id makes the title unique, so that xprop finds this window and not one of
    // another test process.
    const std::string title = "MovraPlay icon " + std::to_string(getpid());
    auto window = backend->windows->OpenWindow({title.c_str(), 96, 64, true});
    if (!window) return 12;
    window->Show();
    platform::Event event;
    std::vector<uint64_t> icon;
    // The property may appear some time after Show, so it is asked for up to 100 times, with
    // events handled before each try and 20 ms between tries.
    for (int i = 0; i < 100 && icon.empty(); ++i) {
        while (backend->windows->PollEvent(event)) {
        }
        icon = WindowProperty(title, "_NET_WM_ICON");
        if (icon.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The width and height words must be there before they are read below.
    if (icon.size() < 2) return 15;
    const std::vector<uint8_t> want = platform::DrawAppIcon(48);
    // The property is width, height, then one word a pixel: 2 + 48 * 48 = 2306 values. The exact
    // count also rules out a second icon size behind the first.
    if (icon[0] != 48 || icon[1] != 48 || icon.size() != 2 + want.size() / 4) {
        std::fprintf(stderr, "icon of %zu values, %llu x %llu\n", icon.size(), static_cast<unsigned long long>(icon[0]),
                     static_cast<unsigned long long>(icon[1]));
        return 16;
    }
    uint32_t bad = 0;
    for (size_t i = 0; i < want.size() / 4; ++i) {
        const uint8_t* p = &want[4 * i];
        // The drawn icon has its bytes in the order red, green, blue, alpha, while the property
        // packs alpha on top: 10 20 30 FF becomes 0xFF102030.
        const uint64_t argb = (uint64_t{p[3]} << 24) | (uint64_t{p[0]} << 16) | (uint64_t{p[1]} << 8) | p[2];
        if (icon[2 + i] != argb && ++bad <= 3)
            std::fprintf(stderr, "icon pixel %zu: %08llx, expected %08llx\n", i,
                         static_cast<unsigned long long>(icon[2 + i]), static_cast<unsigned long long>(argb));
    }
    return bad == 0 ? 0 : 20;
}

TEST(SdlWindowIcon, EveryWindowCarriesTheProgramsIcon) {
    // A missing tool skips the test; otherwise the empty answers would look like a window without
    // an icon.
    if (access("/usr/bin/xprop", X_OK) != 0) GTEST_SKIP() << "xprop is not installed";
    const movra::test::Xvfb server(320, 240);
    if (!server.Running()) GTEST_SKIP() << "no X server: " << server.Problem();
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(CheckIcon(server.Display()));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 10 no sdl backend, 12 no window, 15 no icon, 16 its size, 20 its pixels.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
