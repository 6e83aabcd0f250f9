// Summary text, its number formats, the key table.
#include <gtest/gtest.h>

#include "player/key_queue.h"
#include "player/key_table.h"
#include "player/options.h"
#include "player/summary.h"

namespace movra::player {
namespace {

// The cases pin the unit rules: at most two units are shown, the smaller one is dropped instead of
// rounded, and each unit takes its own singular. 1500 ms stays "1 second", and from one hour on
// the seconds vanish, so 3723000 ms, which is 1 h 2 min 3 s, reads "1 hour 2 minutes". The last
// case is the largest 32-bit value.
TEST(Summary, Durations) {
    const std::pair<uint32_t, const char*> cases[] = {
        {0, "0 milliseconds"},     {1, "1 millisecond"},     {999, "999 milliseconds"}, {1000, "1 second"},
        {1500, "1 second"},        {2000, "2 seconds"},      {60000, "1 minute 0 seconds"},
        {61000, "1 minute 1 second"}, {3600000, "1 hour 0 minutes"}, {3723000, "1 hour 2 minutes"},
        {7260000, "2 hours 1 minute"}, {4294967295u, "1193 hours 2 minutes"},
    };
    for (const auto& [ms, text] : cases) {
        std::string out;
        FormatDuration(out, ms);
        EXPECT_EQ(out, text) << ms;
    }
}

// The tenth is cut off, not rounded: 100000 / 7100 is 14.08 and prints 14.0. A divisor of zero
// counts as one, so 5000 stays 5000.0. The last call needs a 64-bit numerator, since 4294967295 *
// 1000 does not fit in 32 bits. Each call appends to the same string, so one comparison checks all
// four.
TEST(Summary, Fixed1DividesWithoutOverflow) {
    std::string out;
    AppendFixed1(out, "a ", 100000, 7100);
    AppendFixed1(out, " b ", 1107ull * 1000, 79000);
    AppendFixed1(out, " c ", 5000, 0);
    AppendFixed1(out, " d ", uint64_t{4294967295u} * 1000, 3);
    EXPECT_EQ(out, "a 14.0 b 14.0 c 5000.0 d 1431655765000.0");
}

SummaryData Example() {
    SummaryData d;
    MovraStatistics& s = d.stats;
    s.playTime = 79000;
    s.period = 7100;
    s.openTime = 12;
    s.framesDecoded = 1107;
    s.framesSkipped = 3;
    s.soundSkips = 1;
    s.blitTime = 7900;
    s.readTime = 790;
    s.decodeTime = 15800;
    s.aheadTime = 79;
    s.deviceSpeed = 1000000;
    s.slowestTime = 40;
    s.secondSlowestTime = 30;
    s.slowestFrame = 5;
    s.secondSlowestFrame = 9;
    s.averageRecord = 4000;
    s.memPeak = 300000;
    s.ringCapacity = 65536;
    s.ringPeak = 40960;
    d.peakSecondBytes = 70000;
    d.peakSecondStart = 12;
    d.screenColors = 16777216;
    d.blitterText = "DIBSection";
    return d;
}

// Compares every byte, including the places where a lone \n follows \r\n. The frame rates of slow
// frames come from 1000 / time: 40 ms gives 25.0 and 30 ms gives 33.3.
TEST(Summary, KnownRunTextForText) {
    EXPECT_EQ(SummaryText(Example()),
              "  Frame rate: 14.0\r\n  Frame rate obtained: 14.0\r\n  Total frames played: 1107\r\n"
              "  Skipped frames: 3\r\n  Sound skips: 1\r\n  Total playback time: 1 minute 19 seconds\r\n"
              "  Total open time: 12 milliseconds\r\n\r\n  Average frame size: 4000\r\n"
              "  Highest one second data rate: 70000\r\n  Highest one second data rate start frame: 12\r\n"
              "  Speed of playback device: 1000000\r\n  Memory used for playback: 300000\r\n"
              "  Total extra buffering memory: 65536\r\n  Highest extra buffering memory used: 40960\r\n\n"
              "  Percentage spent decompressing: 20.0\r\n  Percentage spent blitting: 10.0\r\n"
              "  Percentage spent reading: 1.0\r\n  Percentage spent background reading: 0.1 (when idle)\r\n\n"
              "  Slowest frame: 5  Frame rate: 25.0\r\n  Second slowest frame: 9  Frame rate: 33.3\r\n\r\n"
              "  Screen colors: 16777216\r\n  Display blitter: Window with direct pixels");
}

TEST(Summary, BlitterLineInThisDesktopsWords) {
    const std::pair<const char*, const char*> cases[] = {
        {"DIBSection", "Window with direct pixels"},
        {"WinG", "Window with direct pixels"},
        {"Standard Windows DIBs", "Window through the palette"},
        {"Standard Windows DIBs with accelerated blitting (SSE2)", "Window through the palette on the accelerated path (SSE2)"},
        {"Full screen 320x200", "Full screen 320x200"},
    };
    for (const auto& [display, shown] : cases) {
        SummaryData d = Example();
        d.blitterText = display;
        const std::string text = SummaryText(d);
        // 17 is the length of "Display blitter: ". The substring runs to the end of the text, so
        // this also requires the blitter line to be last, with no line break after it.
        EXPECT_EQ(text.substr(text.rfind("Display blitter: ") + 17), shown) << display;
    }
}

// A period of zero has no rate to print, so words replace the number. With playTime zero the
// divisor becomes one, and 1 frame * 1000 / 1 gives 1000.0.
TEST(Summary, EdgeCases) {
    SummaryData d = Example();
    d.stats.period = 0;
    d.stats.playTime = 0;
    d.stats.framesDecoded = 1;
    d.stats.slowestTime = 1000;
    d.stats.slowestFrame = 1;
    const std::string text = SummaryText(d);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind("  Frame rate: As fast as possible.\r\n  Frame rate obtained: 1000.0\r\n", 0), 0u);
    EXPECT_NE(text.find("Slowest frame: 1  Frame rate: 1.0\r\n\r\n  Screen colors"), std::string::npos);
    // Example() still supplies a second slowest frame and time here, yet the line must be left
    // out.
    EXPECT_EQ(text.find("Second slowest"), std::string::npos);
    // With no frame decoded the whole summary is empty, whatever the other fields hold.
    d.stats.framesDecoded = 0;
    EXPECT_EQ(SummaryText(d), "");
}

// Code 0 means the event gives no key. Function keys run in blocks of ten from F1: 208 plain, 218
// with Shift, 228 with Ctrl and 238 with Alt, so Shift+F3 is 218 + 2 = 220. Shift+Tab is 9 + 128 =
// 137. A KeyDown for a letter gives 0, while characters get their codes from Char events. Close
// shares 241 with Alt+F4, so both lead to the same command.
TEST(Keys, EventsGiveTheirCodes) {
    using platform::Event;
    using platform::EventType;
    namespace key = platform::key;
    struct Case {
        Event event;
        uint8_t code;
    };
    const Case cases[] = {
        {{EventType::Char, ' ', 0}, 32},
        {{EventType::Char, ' ', platform::kModAlt}, 0},  // Alt+Space is no character
        {{EventType::Char, 9, platform::kModShift}, 137},
        {{EventType::Char, 13, 0}, 13},
        {{EventType::KeyDown, key::kF1, 0}, 208},
        {{EventType::KeyDown, key::kF1 + 2, platform::kModShift}, 220},
        {{EventType::KeyDown, key::kF1 + 2, platform::kModCtrl}, 230},
        {{EventType::KeyDown, key::kF1 + 3, platform::kModAlt}, 241},  // Alt+F4: the close code
        {{EventType::KeyDown, key::kF1 + 9, platform::kModAlt}, 247},
        {{EventType::KeyDown, key::kF1 + 9, 0}, 217},
        {{EventType::KeyDown, key::kHome, 0}, 164},
        {{EventType::KeyDown, key::kDelete, 0}, 174},
        {{EventType::KeyDown, 'A', 0}, 0},
        {{EventType::Close, 0, 0}, 241},
        {{EventType::FocusLost, 0, 0}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(KeyCodeForEvent(c.event), c.code) << c.event.code;
}

TEST(Keys, TableAndDisabledControls) {
    EXPECT_EQ(CommandForCode(' ', 0), Command::Pause);
    EXPECT_EQ(CommandForCode(' ', kDisablePause), Command::None);
    EXPECT_EQ(CommandForCode('.', kDisableSkip), Command::None);
    // Escape, the close code and q are all governed by the one quit flag.
    for (uint8_t quit : {uint8_t{27}, uint8_t{241}, uint8_t{'q'}}) {
        EXPECT_EQ(CommandForCode(quit, 0), Command::Quit);
        EXPECT_EQ(CommandForCode(quit, kDisableQuit), Command::None);
    }
    EXPECT_EQ(CommandForCode(13, 7), Command::Step);
    EXPECT_EQ(CommandForCode('s', 0), Command::Screenshot);
    EXPECT_EQ(CommandForCode('x', 0), Command::None);
}

// When full, the queue drops new keys and keeps the oldest: of 70 pushes, 0 to 63 come back in
// order and the last six are lost. Pop on an empty queue returns 0, which is also the first value
// pushed here, so only Empty() tells the two apart.
TEST(Keys, QueueHoldsSixtyFour) {
    KeyQueue q;
    for (int i = 0; i < 70; ++i) q.Push(static_cast<uint8_t>(i));
    for (int i = 0; i < 64; ++i) EXPECT_EQ(q.Pop(), i);
    EXPECT_TRUE(q.Empty());
    EXPECT_EQ(q.Pop(), 0);
}

}  // namespace
}  // namespace movra::player
