/*
 * Drives windows, events, the screen surface, palettes and message boxes through the backend's
 * interfaces and reads the results back from the headless records. Pictures go in through Present
 * and come out of CurrentWindow as 0xRRGGBB pixels, one per client pixel, row after row.
 * CurrentWindow describes the newest window still open, so the order in which windows are opened
 * and closed matters. SetScreen changes the screen the backend reports, and tests that depend on
 * its depth call it before they open a window or surface.
 */
#include <array>
#include <chrono>
#include <vector>

#include "fixture.h"
#include "platform/backend.h"
#include "platform/clock.h"

namespace {

using namespace movra::platform;

// A colour table of (blue, green, red, 0) entries where index i is red i,
// green 255 - i, blue i / 2.
std::array<uint8_t, 1024> RampTable() {
    std::array<uint8_t, 1024> t{};
    for (int i = 0; i < 256; ++i) {
        t[4 * i + 0] = static_cast<uint8_t>(i / 2);
        t[4 * i + 1] = static_cast<uint8_t>(255 - i);
        t[4 * i + 2] = static_cast<uint8_t>(i);
    }
    return t;
}

// The colour RampTable's entry i should show as, for example 0x0AF505 for entry 10: red 10, green
// 245, blue 5. Red is the index itself, so no two entries look alike and a misplaced pixel is
// noticed.
uint32_t RampRgb(uint32_t i) { return (i << 16) | ((255 - i) << 8) | (i / 2); }

using VirtualScreen = Headless;

TEST_F(VirtualScreen, ShowsAnIndexedPictureThroughItsPalette) {
    auto window = backend->windows->OpenWindow({"MovraPlay", 4, 2, true});
    ASSERT_NE(window, nullptr);
    const auto table = RampTable();
    // 4 x 2 picture, pitch 8 (the spare bytes must not show).
    const uint8_t pixels[16] = {0, 1, 2, 3, 99, 99, 99, 99, 10, 20, 30, 40, 99, 99, 99, 99};
    // The pitch is 8 for a width of 4, so the second row starts at byte 8. Index 99 in an output
    // would mean that the padding was read as pixels.
    Picture picture{pixels, 8, 4, 2, PixelFormat::Indexed8, false, table.data()};
    window->Present(picture, nullptr, 0);
    const auto state = headless::CurrentWindow();
    const std::vector<uint32_t> expected = {RampRgb(0),  RampRgb(1),  RampRgb(2),  RampRgb(3),
                                            RampRgb(10), RampRgb(20), RampRgb(30), RampRgb(40)};
    EXPECT_EQ(state.pixels, expected);
    EXPECT_EQ(state.presents, 1u);

    picture.bottomUp = true;  // the same memory read last row first
    window->Present(picture, nullptr, 0);
    const std::vector<uint32_t> flipped = {RampRgb(10), RampRgb(20), RampRgb(30), RampRgb(40),
                                           RampRgb(0),  RampRgb(1),  RampRgb(2),  RampRgb(3)};
    EXPECT_EQ(headless::CurrentWindow().pixels, flipped);
}

TEST_F(VirtualScreen, WidensSixteenBitPixels) {
    struct Case {
        PixelFormat format;
        uint16_t pixel;
        uint32_t rgb;
    };
    // Narrow channels are widened by repeating their top bits below, so that full stays 0xFF. In
    // 0x8410 red and blue are 16 of 31, giving 128 + 4 = 0x84, and green is 32 of 63, giving 128 +
    // 2 = 0x82. In 0x4210 all three have five bits and give 0x84.
    const Case cases[] = {
        {PixelFormat::Rgb565, 0xF800, 0xFF0000}, {PixelFormat::Rgb565, 0x07E0, 0x00FF00},
        {PixelFormat::Rgb565, 0x001F, 0x0000FF}, {PixelFormat::Rgb565, 0x8410, 0x848284},
        {PixelFormat::Rgb555, 0x7C00, 0xFF0000}, {PixelFormat::Rgb555, 0x03E0, 0x00FF00},
        {PixelFormat::Rgb555, 0x4210, 0x848484}, {PixelFormat::Rgb555, 0x8000, 0x000000},  // top bit unused
    };
    auto window = backend->windows->OpenWindow({"", 1, 1, true});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixel);
        // Pixels lie in memory with the low byte first.
        const uint8_t bytes[2] = {static_cast<uint8_t>(c.pixel & 0xFF), static_cast<uint8_t>(c.pixel >> 8)};
        window->Present({bytes, 2, 1, 1, c.format, false, nullptr}, nullptr, 0);
        EXPECT_EQ(headless::CurrentWindow().pixels[0], c.rgb);
    }
}

TEST_F(VirtualScreen, ScalesToTheClientAreaAndPresentsOnlyTheGivenRectangles) {
    auto window = backend->windows->OpenWindow({"", 4, 4, true});
    window->Place(10, 20, 8, 4);  // twice as wide, as high
    const auto table = RampTable();
    const uint8_t pixels[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const Picture picture{pixels, 4, 4, 4, PixelFormat::Indexed8, false, table.data()};
    // Rectangles are in picture pixels, not client pixels. Each picture column covers two client
    // columns here, so the first one, holding values 2 and 3, fills client columns 2 to 5 of row
    // 0. The second keeps only the picture's last pixel, value 16, which lands in columns 6 and 7
    // of row 3.
    const Rect rects[] = {{1, 0, 2, 1}, {3, 3, 5, 5}, {-2, -2, 1, 1}};  // the second clipped, the third outside
    window->Present(picture, rects, 3);
    const auto state = headless::CurrentWindow();
    EXPECT_EQ(state.x, 10);
    EXPECT_EQ(state.y, 20);
    ASSERT_EQ(state.pixels.size(), 32u);
    // Client pixels outside the given rectangles stay 0, as they were before the first Present.
    std::vector<uint32_t> expected(32, 0);
    expected[2] = expected[3] = RampRgb(2);
    expected[4] = expected[5] = RampRgb(3);
    expected[3 * 8 + 6] = expected[3 * 8 + 7] = RampRgb(16);
    EXPECT_EQ(state.pixels, expected);

    // Columns 0 and 2 of rows 0 and 2 are taken, not averaged, which gives values 1, 3, 9 and 11.
    window->Place(0, 0, 2, 2);  // half size: every other pixel
    window->Present(picture, nullptr, 0);
    EXPECT_EQ(headless::CurrentWindow().pixels,
              (std::vector<uint32_t>{RampRgb(1), RampRgb(3), RampRgb(9), RampRgb(11)}));
}

TEST_F(VirtualScreen, KeepsCaptionStyleAndFullScreenOfTheNewestWindow) {
    EXPECT_FALSE(headless::CurrentWindow().exists);
    auto first = backend->windows->OpenWindow({"first", 320, 240, true});
    auto bare = backend->windows->OpenWindow({"MovraPlay", 160, 1, false});
    auto state = headless::CurrentWindow();
    EXPECT_EQ(state.caption, "MovraPlay");
    EXPECT_FALSE(state.decorated);
    EXPECT_FALSE(state.visible);
    EXPECT_EQ(bare->Borders().top, 0);
    EXPECT_GT(first->Borders().top, 0);
    bare->SetCaption("MovraPlay - Frame: 1");
    bare->Show();
    EXPECT_TRUE(bare->SetFullScreen(true));
    state = headless::CurrentWindow();
    EXPECT_EQ(state.caption, "MovraPlay - Frame: 1");
    EXPECT_TRUE(state.visible);
    EXPECT_TRUE(state.fullScreen);
    // Closing the newest window makes the older one current again, so the records follow the
    // windows still open.
    bare.reset();
    EXPECT_EQ(headless::CurrentWindow().caption, "first");
}

TEST_F(VirtualScreen, ReportsTheScreenTestsSet) {
    const ScreenInfo defaults = backend->windows->Screen();
    EXPECT_GT(defaults.width, 0);
    EXPECT_GT(defaults.bitsPerPixel, 0u);
    // The work area is 30 rows shorter than the screen, so a mix-up of the two heights would show.
    headless::SetScreen({640, 480, 8, {0, 0, 640, 450}});
    const ScreenInfo s = backend->windows->Screen();
    EXPECT_EQ(s.width, 640);
    EXPECT_EQ(s.bitsPerPixel, 8u);
    EXPECT_EQ(s.workArea.height, 450);
}

using EventQueue = Headless;

TEST_F(EventQueue, GivesPushedEventsInOrderAndFollowsTheFocus) {
    auto window = backend->windows->OpenWindow({"", 32, 32, true});
    EXPECT_FALSE(window->HasFocus());
    window->Show();
    EXPECT_TRUE(window->HasFocus());
    const Event pushed[] = {
        {EventType::Char, ' ', 0},
        {EventType::KeyDown, key::kF1 + 2, kModShift},
        {EventType::FocusLost, 0, 0},
        {EventType::Close, 0, 0},
    };
    // Show gave the window the focus and the third event takes it away. All four are queued before
    // the first poll, so the check below sees what pushing alone does.
    for (const Event& e : pushed) headless::PushEvent(e);
    EXPECT_FALSE(window->HasFocus());  // the focus moves when it happens, not when polled
    for (const Event& e : pushed) {
        Event got;
        ASSERT_TRUE(backend->windows->PollEvent(got));
        EXPECT_EQ(got.type, e.type);
        EXPECT_EQ(got.code, e.code);
        EXPECT_EQ(got.modifiers, e.modifiers);
    }
    // An empty queue makes PollEvent return false at once.
    Event none;
    EXPECT_FALSE(backend->windows->PollEvent(none));
    headless::PushEvent({EventType::FocusGained, 0, 0});
    EXPECT_TRUE(window->HasFocus());
}

TEST_F(EventQueue, WaitEventMovesTheVirtualClockInsteadOfSleeping) {
    Event event;
    const uint32_t start = TimeGetTime();
    // Real time is measured as well: the 5000 ms must pass on the virtual clock only, within one
    // real second.
    const auto real = std::chrono::steady_clock::now();
    EXPECT_FALSE(backend->windows->WaitEvent(event, 5000));
    EXPECT_EQ(TimeGetTime(), start + 5000);
    EXPECT_LT(std::chrono::steady_clock::now() - real, std::chrono::seconds(1));
    headless::PushEvent({EventType::Char, 'q', 0});
    EXPECT_TRUE(backend->windows->WaitEvent(event, 5000));
    EXPECT_EQ(event.code, uint32_t{'q'});
    EXPECT_EQ(TimeGetTime(), start + 5000);  // an event waiting takes no time
}

TEST_F(VirtualScreen, WindowsHaveIdsAndLieOnTheScreen) {
    auto a = backend->windows->OpenWindow({"a", 4, 4, true});
    auto b = backend->windows->OpenWindow({"b", 4, 4, true});
    EXPECT_NE(a->Id(), b->Id());
    EXPECT_EQ(headless::CurrentWindow().id, b->Id());
    // Placing a window does not show it. The position is that of the client area, as ClientArea
    // confirms below.
    b->Place(10, 20, 4, 2);
    EXPECT_FALSE(b->IsVisible());
    b->Show();
    EXPECT_TRUE(b->IsVisible());
    EXPECT_TRUE(b->IsForeground());
    EXPECT_FALSE(a->IsForeground());
    const Rect client = b->ClientArea();
    EXPECT_EQ(client.x, 10);
    EXPECT_EQ(client.height, 2);
    const auto table = RampTable();
    const uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    b->Present({pixels, 4, 4, 2, PixelFormat::Indexed8, false, table.data()}, nullptr, 0);
    // The rectangle is in client coordinates: columns 1 and 2 of row 1, which are window pixels 5
    // and 6 and screen pixels (11, 21) and (12, 21). Value 8 in column 3 stays.
    b->FillBlack({1, 1, 2, 1});
    // The whole screen row after row, 1024 pixels to a row here, so the client's corner at (10,
    // 20) is at 20 * 1024 + 10.
    const auto screen = headless::ScreenPixels();
    EXPECT_EQ(screen[20 * 1024 + 10], RampRgb(1));
    EXPECT_EQ(screen[21 * 1024 + 13], RampRgb(8));
    EXPECT_EQ(screen[21 * 1024 + 11], 0u);
    EXPECT_EQ(headless::CurrentWindow().pixels[5], 0u);
}

TEST_F(VirtualScreen, SurfaceWritesShowInTheWindowAtUnlock) {
    headless::SetScreen({64, 32, 16, {0, 0, 64, 32}});
    auto window = backend->windows->OpenWindow({"", 8, 8, false});
    window->Place(4, 2, 8, 8);
    window->Show();
    auto surface = backend->windows->OpenScreenSurface();
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->Format().redMask, 0xF800u);
    SurfaceLock lock;
    ASSERT_EQ(surface->Lock(lock), SurfaceResult::Ok);
    EXPECT_EQ(lock.bitsPerPixel, 16u);
    // The refused call gets the same lock object, and the writes below still go through it, so a
    // failed Lock has to leave the description as it was.
    EXPECT_EQ(surface->Lock(lock), SurfaceResult::Failed);  // locked already
    // The pitch counts bytes and a pixel takes two, so column 4 starts at byte 8 of row 2. That is
    // the client's first pixel, as the window was placed at (4, 2). The low byte of 0xF800 comes
    // first.
    lock.bits[2 * lock.pitch + 8] = 0x00;                   // pixel (4, 2): pure red
    lock.bits[2 * lock.pitch + 9] = 0xF8;
    EXPECT_EQ(headless::CurrentWindow().pixels[0], 0u);
    surface->Unlock();
    EXPECT_EQ(headless::CurrentWindow().pixels[0], 0xFF0000u);
    // After a loss Lock reports Lost, not Failed, and works again once Restore has succeeded.
    headless::LoseScreenSurface();
    EXPECT_EQ(surface->Lock(lock), SurfaceResult::Lost);
    EXPECT_TRUE(surface->Restore());
    EXPECT_EQ(surface->Lock(lock), SurfaceResult::Ok);
    surface->Unlock();
}

TEST_F(VirtualScreen, PaletteManagedScreenKeepsItsFixedColours) {
    headless::SetScreen({32, 32, 8, {0, 0, 32, 32}});
    EXPECT_EQ(backend->windows->Screen().reservedColors, 20u);
    uint8_t system[768];
    backend->windows->SystemPalette(system);
    // The system palette is three bytes an entry, red, green, blue: 3 * 249 is the red of entry
    // 249 and 3 * 255 + 2 the blue of entry 255.
    EXPECT_EQ(system[3 * 249], 255);  // red
    EXPECT_EQ(system[3 * 255 + 2], 255);
    PaletteEntry entries[256];
    for (uint32_t i = 0; i < 256; ++i) entries[i] = {static_cast<uint8_t>(i), 1, 2, kPaletteNoCollapse};
    entries[100].flags = 0;  // no entry of its own asked
    // The 20 fixed colours leave 236 of 256 entries, and entry 100, without kPaletteNoCollapse,
    // takes none for itself: 235.
    EXPECT_EQ(backend->windows->RealizePalette(entries, 256, false), 235u);
    backend->windows->SystemPalette(system);
    EXPECT_EQ(system[3 * 10], 10);
    // The caller's entry 249 has green 1, so a 0 here shows that it did not replace the fixed
    // colour.
    EXPECT_EQ(system[3 * 249 + 1], 0);  // still the system's red
    // An indexed picture of system indices shows through the system palette.
    auto window = backend->windows->OpenWindow({"", 2, 1, false});
    window->Show();
    const uint8_t pixels[8] = {10, 249};
    // There is no colour table: with paletteIndices set, index 10 shows the entry realized above,
    // (10, 1, 2), and 249 the fixed red.
    Picture picture{pixels, 8, 2, 1, PixelFormat::Indexed8, false, nullptr};
    picture.paletteIndices = true;
    window->Present(picture, nullptr, 0);
    EXPECT_EQ(headless::CurrentWindow().pixels[0], 0x0A0102u);
    EXPECT_EQ(headless::CurrentWindow().pixels[1], 0xFF0000u);
}

using MessageBoxRecord = Headless;

TEST_F(MessageBoxRecord, RecordsTitleTextAndIcon) {
    backend->messages->ShowMessage(nullptr, "MovraPlay", " Error opening file: a.Mvr.", MessageIcon::Error);
    backend->messages->ShowMessage(nullptr, "Movra Summary", " Frame rate: 14.0\r\n", MessageIcon::None);
    // Messages are kept in the order shown, with leading spaces and line ends unchanged.
    const auto messages = headless::Messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].title, "MovraPlay");
    EXPECT_EQ(messages[0].text, " Error opening file: a.Mvr.");
    EXPECT_EQ(messages[0].icon, MessageIcon::Error);
    EXPECT_EQ(messages[1].text, " Frame rate: 14.0\r\n");
    EXPECT_EQ(messages[1].icon, MessageIcon::None);
}

TEST(BackendChoice, TheFirstBackendStartedStays) {
    // The choice holds for the whole process. Starting the same name again returns the same
    // backend, so this passes whether or not an earlier test has started it.
    Backend* headless = StartBackend("headless");
    ASSERT_NE(headless, nullptr);
    EXPECT_STREQ(headless->name, "headless");
    EXPECT_EQ(StartBackend("headless"), headless);
    EXPECT_EQ(StartBackend("sdl"), nullptr);  // another one is in use
    EXPECT_EQ(StartBackend("nonesuch"), nullptr);
    // The refused starts above leave the active backend in place.
    EXPECT_EQ(ActiveBackend(), headless);
}

}  // namespace
