// Display tests run on the headless backend's virtual screen, on the
// virtual clock, with the display layer's loaders forgotten.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "display/display.h"
#include "display/state.h"
#include "platform/backend.h"
#include "platform/clock.h"
#include "platform/common/screen.h"
#include "platform/headless/headless.h"

namespace display_test {

namespace headless = movra::platform::headless;
using movra::platform::ScreenInfo;

// Closes a graphics buffer a test opened, whatever way the test ends.
struct Deleter {
    void operator()(GraphicsBuffer* b) const { movra::display::GfxClose(b); }
};
using BufferPtr = std::unique_ptr<GraphicsBuffer, Deleter>;

inline ScreenInfo Screen(uint32_t bits, bool rgb555 = false, int32_t width = 1024, int32_t height = 768) {
    ScreenInfo s{width, height, bits, {0, 0, width, height}};
    s.rgb555 = rgb555;
    if (bits == 8) s.reservedColors = 20;
    return s;
}

class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        backend = movra::platform::StartBackend("headless");
        ASSERT_NE(backend, nullptr);
        headless::ClearRecords();
        movra::platform::UseVirtualClock(true);
        movra::platform::SetVirtualTime(1000);
        movra::display::GfxFreeLibraries();
        movra::display::GfxSetLibraryAnswers({});
        movra::display::GfxClearDispDibRequests();
    }
    void TearDown() override {
        movra::display::GfxFreeLibraries();
        movra::platform::UseVirtualClock(false);
    }

    // The player window: visible, in front, its client area at (x, y).
    std::unique_ptr<movra::platform::Window> OpenWindow(int32_t width, int32_t height, int32_t x = 96, int32_t y = 80) {
        auto window = backend->windows->OpenWindow({"MovraPlay", width, height, true});
        window->Place(x, y, width, height);
        window->Show();
        return window;
    }

    movra::platform::Backend* backend = nullptr;
};

// 16-bit colours as the screen shows them.
inline uint32_t Through16(uint32_t rgb, bool rgb555) {
    const uint32_t r = (rgb >> 16) & 255, g = (rgb >> 8) & 255, b = rgb & 255;
    const auto w5 = [](uint32_t v) { return (v << 3) | (v >> 2); };
    const auto w6 = [](uint32_t v) { return (v << 2) | (v >> 4); };
    if (rgb555) return (w5(r >> 3) << 16) | (w5(g >> 3) << 8) | w5(b >> 3);
    return (w5(r >> 3) << 16) | (w6(g >> 2) << 8) | w5(b >> 3);
}

inline uint32_t StaticColor(uint32_t i) {
    const uint32_t k = i < 10 ? i : i - 236;
    const uint8_t* c = &movra::platform::kStaticColors[3 * k];
    return (uint32_t{c[0]} << 16) | (uint32_t{c[1]} << 8) | c[2];
}

}  // namespace display_test
