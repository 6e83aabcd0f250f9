// Changing the display resolution for the run (switch /D).
#include "display/state.h"

namespace movra::display {
using namespace detail;

bool SetDisplayMode(uint32_t code) {
    static constexpr int32_t kSizes[5][2] = {{0, 0}, {640, 400}, {640, 480}, {800, 600}, {1024, 768}};
    // Unsigned: a code of -1 is out of the table, not before it.
    if (code > 4) return false;
    DisplayState& d = D();
    if (!d.displayModeLooked) {
        d.displayModeLooked = true;
        d.displayModeMissing = Windows() == nullptr;
    }
    if (d.displayModeMissing) return false;
    return Windows()->SetDisplaySize(kSizes[code][0], kSizes[code][1]);
}

}  // namespace movra::display
