// The palette rules: reserved colours left alone, a colour equal to a
// reserved upper one moved off it, the input layouts, and full screen.
#include "fixture.h"

namespace display_test {
namespace {

using namespace movra::display;

using Palette = DisplayTest;

// The table holds four bytes per colour, blue first; the fourth is left out. The result is
// 0xRRGGBB, the same form as StaticColor gives.
uint32_t TableRgb(const GraphicsBuffer* b, uint32_t i) {
    const uint8_t* c = &b->colorTable[4 * i];
    return (uint32_t{c[2]} << 16) | (uint32_t{c[1]} << 8) | c[0];
}

TEST_F(Palette, ReservedColoursStayAndCollisionsMoveRed) {
    headless::SetScreen(Screen(8));
    auto window = OpenWindow(32, 32);
    BufferPtr b(GfxOpen(window.get(), GFX_STANDARD_DIB, 32, 32, 0, 0));
    std::vector<uint8_t> colours(768, 0);
    for (uint32_t i = 0; i < 256; ++i) colours[3 * i] = static_cast<uint8_t>(i);
    // Takes 0xRRGGBB and stores it red first, three bytes per entry, which is the layout that
    // format 0 means in GfxSetPalette.
    const auto set = [&](uint32_t i, uint32_t rgb) {
        colours[3 * i] = static_cast<uint8_t>(rgb >> 16);
        colours[3 * i + 1] = static_cast<uint8_t>(rgb >> 8);
        colours[3 * i + 2] = static_cast<uint8_t>(rgb);
    };
    set(100, 0xFFFFFF);  // white, kept by the system at 255: red 254
    set(101, 0xFF0000);  // red (249): 0xFF has both low bits set, so 0xFE
    set(102, 0x808080);  // grey (248): 0x80 + 1
    set(103, 0xA0A0A4);  // (247): 0xA0 + 1
    set(104, 0xFEFFFF);  // near white: no collision
    set(5, 0x123456);    // reserved entries are not the video's
    set(250, 0x123456);
    GfxSetPalette(b.get(), colours.data(), 0);
    // The table must differ from the input by one step of red: down where the low bits are full,
    // as in 0xFF to 0xFE, otherwise up, as in 0x80 to 0x81. Green and blue stay.
    EXPECT_EQ(TableRgb(b.get(), 100), 0xFEFFFFu);
    EXPECT_EQ(TableRgb(b.get(), 101), 0xFE0000u);
    EXPECT_EQ(TableRgb(b.get(), 102), 0x818080u);
    EXPECT_EQ(TableRgb(b.get(), 103), 0xA1A0A4u);
    EXPECT_EQ(TableRgb(b.get(), 104), 0xFEFFFFu);
    EXPECT_EQ(TableRgb(b.get(), 5), StaticColor(5));
    EXPECT_EQ(TableRgb(b.get(), 250), StaticColor(250));
    EXPECT_EQ(TableRgb(b.get(), 255), 0xFFFFFFu);
    EXPECT_EQ(b->drawn, 1u);
    // Realized into the system palette at the same indices; the fixed
    // colours stay.
    GfxRealizePalette(b.get());
    // The system palette comes as 256 entries of three bytes, red first, so entry i starts at 3 *
    // i.
    uint8_t system[768];
    backend->windows->SystemPalette(system);
    EXPECT_EQ(system[3 * 100], 254);
    EXPECT_EQ(system[3 * 101], 0xFE);
    EXPECT_EQ(system[3 * 5], StaticColor(5) >> 16);
    EXPECT_EQ(system[3 * 255 + 1], 255);
}

TEST_F(Palette, InputLayouts) {
    struct Case {
        uint32_t format;
        uint32_t length;     // bytes per entry
        uint32_t r, g, b;    // positions
    };
    // In the last case an entry is four words: padding, blue, green, red. The colour is each
    // word's first byte, hence blue at 2, green at 4 and red at 6.
    const Case cases[] = {
        {0, 3, 0, 1, 2},
        {MOVRA_PAL_BGR, 3, 2, 1, 0},
        {MOVRA_PAL_FOUR, 4, 0, 1, 2},
        {MOVRA_PAL_FOUR | MOVRA_PAL_PAD_FIRST, 4, 1, 2, 3},
        {MOVRA_PAL_FOUR | MOVRA_PAL_BGR, 4, 2, 1, 0},
        {MOVRA_PAL_WORDS, 6, 0, 2, 4},
        {MOVRA_PAL_WORDS | MOVRA_PAL_FOUR | MOVRA_PAL_PAD_FIRST | MOVRA_PAL_BGR, 8, 6, 4, 2},
    };
    auto window = OpenWindow(32, 32);
    BufferPtr b(GfxOpen(window.get(), GFX_STANDARD_DIB, 32, 32, 0, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // The filler stays in the padding and in the words' second bytes, so reading a wrong byte
        // gives 0xEE and shows up as a wrong colour.
        std::vector<uint8_t> in(256 * c.length, 0xEE);
        for (uint32_t i = 0; i < 256; ++i) {
            // The three values differ from one another in each entry, so swapped channels can't go
            // unnoticed: entry 1 holds 1, 0x54 and 254.
            in[i * c.length + c.r] = static_cast<uint8_t>(i);
            in[i * c.length + c.g] = static_cast<uint8_t>(i ^ 0x55);
            in[i * c.length + c.b] = static_cast<uint8_t>(255 - i);
        }
        GfxSetPalette(b.get(), in.data(), c.format);
        for (uint32_t i = 0; i < 256; ++i)
            ASSERT_EQ(TableRgb(b.get(), i), (i << 16) | ((i ^ 0x55) << 8) | (255 - i)) << i;
    }
}

TEST_F(Palette, SixteenColourScreenTakesNone) {
    headless::SetScreen(Screen(4));
    auto window = OpenWindow(32, 32);
    BufferPtr b(GfxOpen(window.get(), GFX_STANDARD_DIB, 32, 32, 0, 0));
    ASSERT_EQ(b->paletteSize, 16u);
    const std::vector<uint8_t> colours(768, 0x77);
    // A copy of the 256 four-byte entries, since the comparison below needs the contents from
    // before the call.
    const std::vector<uint8_t> before(b->colorTable, b->colorTable + 1024);
    GfxSetPalette(b.get(), colours.data(), 0);
    EXPECT_EQ(std::vector<uint8_t>(b->colorTable, b->colorTable + 1024), before);
    EXPECT_EQ(b->drawn, 1u);
}

TEST_F(Palette, FullScreenSendsTheColoursAndKeepsTheIndexTable) {
    headless::SetScreen(Screen(8));
    auto window = OpenWindow(320, 240);
    BufferPtr b(GfxOpen(window.get(), GFX_FULL_320X240, 320, 240, 0, 0));
    ASSERT_NE(b, nullptr);
    // Drops the requests made while opening, so that the single one counted below is the
    // palette's.
    GfxClearDispDibRequests();
    std::vector<uint8_t> colours(768);
    // The values wrap at 256, and the first three bytes are 0, 5 and 10, which is the 0x00050A
    // expected below.
    for (uint32_t i = 0; i < 768; ++i) colours[i] = static_cast<uint8_t>(i * 5);
    GfxSetPalette(b.get(), colours.data(), 0);
    ASSERT_EQ(GfxDispDibRequests().size(), 1u);
    EXPECT_EQ(GfxDispDibRequests()[0].data, 0x8AC50400u);
    EXPECT_EQ(GfxDispDibRequests()[0].size, 1064u);
    const uint8_t* block = GfxDibFormatBlock();
    // Behind the first 40 bytes the block holds two-byte indexes, low byte first, not colours.
    // Entry i must still be i after the call, or pixels would be shown through the wrong entries.
    for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(block[40 + 2 * i] | (block[41 + 2 * i] << 8), static_cast<int>(i));
    // All 256 colours are the video's in full screen; none is moved.
    EXPECT_EQ(TableRgb(b.get(), 0), 0x00050Au);
    EXPECT_EQ(b->repaintAll, 0u);
    // A result of 0 means that nothing was realized through the window; the colours already went
    // out with the request.
    EXPECT_EQ(GfxRealizePalette(b.get()), 0u);
}

}  // namespace
}  // namespace display_test
