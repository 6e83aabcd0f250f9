/*
 * Copies the text byte by byte and tracks the column, so that tabs can be widened; null gives an
 * empty string.
 */
#include "platform/common/message_text.h"

namespace movra::platform {

std::string MessageBoxText(const char* text) {
    constexpr size_t kTabStop = 8;
    std::string out;
    size_t column = 0;
    for (const char* p = text ? text : ""; *p; ++p) {
        const char c = *p;
        if (c == '\r' && p[1] == '\n') continue;
        if (c == '\t') {
            // Column 3 gets 5 spaces, column 8 a full 8.
            out.append(kTabStop - column % kTabStop, ' ');
            column += kTabStop - column % kTabStop;
            continue;
        }
        out += c;
        // A lone CR is kept and also restarts the column.
        if (c == '\n' || c == '\r')
            column = 0;
        else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++column;
    }
    return out;
}

}  // namespace movra::platform
