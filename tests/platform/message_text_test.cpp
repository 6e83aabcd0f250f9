// What a desktop message box is given: no CR before LF, no tab characters.
#include <gtest/gtest.h>

#include "platform/common/message_text.h"

namespace {

using movra::platform::MessageBoxText;

TEST(MessageBoxText, ExpandsTabsToStopsOfEightColumnsAndDropsCarriageReturns) {
    struct Case {
        const char* text;
        const char* shown;
    } const cases[] = {
        {"/P  \t- Preload.", "/P      - Preload."},
        {"\tx", "        x"},
        {"12345678\tx", "12345678        x"},
        {"a\r\n\tb", "a\n        b"},           // the column starts again on each line
        {"Frames:\t12\r\nSkipped:\t0", "Frames: 12\nSkipped:        0"},
        {"\xc3\xa9t\xc3\xa9\tx", "\xc3\xa9t\xc3\xa9     x"},  // a UTF-8 letter is one column
        {"lone\rCR", "lone\rCR"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(MessageBoxText(c.text), c.shown) << c.text;
    EXPECT_EQ(MessageBoxText(nullptr), "");
}

}  // namespace
