/*
 * Finds the slot in a player image, checks switch arguments and writes the text that fills the
 * slot. FindSlot yields the offset that FillSlot needs, and SlotText builds the text between the
 * two calls. SlotText does not check its switches, so they must have passed CheckSwitches first.
 * No state is kept between calls; the image belongs to the caller and is changed in place by
 * FillSlot alone.
 */
#include "self_play_slot.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <climits>
#include <functional>

namespace movra::selfplay {
namespace {

// The player's switches: letters with a number (some also bare) and bare ones.
constexpr char kNumberLetters[] = "XYMELTAFUIRVHWD";
// L and F are in both sets, so "/L" and "/L3" both pass.
constexpr char kBareLetters[] = "BCOLPN@GFSKQZJ";

// strchr also matches the set's terminating zero, so a zero character has to be ruled out first.
bool Has(const char* set, char c) { return c != 0 && std::strchr(set, c) != nullptr; }

}  // namespace

bool FindSlot(const std::vector<uint8_t>& image, size_t& slotOffset, std::string& problem) {
    const std::boyer_moore_searcher searcher(kMarker, kMarker + kMarkerBytes);
    const auto first = std::search(image.begin(), image.end(), searcher);
    if (first == image.end()) {
        problem = "no self-play marker \"SELFPLAY\" in it (not a movraplay executable)";
        return false;
    }
    // Starting one byte on finds any second marker, which would leave it unclear which slot to
    // fill.
    if (std::search(first + 1, image.end(), searcher) != image.end()) {
        problem = "the self-play marker \"SELFPLAY\" is in it more than once";
        return false;
    }
    const size_t marker = static_cast<size_t>(first - image.begin());
    // 8 + 208 = 216 bytes must remain from the marker's start. The subtraction cannot wrap, as the
    // marker lies inside the image.
    if (image.size() - marker < kMarkerBytes + kSlotBytes) {
        problem = "the self-play slot runs past the end of the file";
        return false;
    }
    slotOffset = marker + kMarkerBytes;
    // One byte is enough to tell, since a filled slot starts with ':'.
    if (image[slotOffset] != 0) {
        problem = "it already plays a video of its own (its self-play slot is filled)";
        return false;
    }
    return true;
}

std::string CheckSwitches(const std::string& argument) {
    const std::string notSwitch = "not a switch: \"" + argument + "\"";
    const size_t n = argument.size();
    if (n == 0) return notSwitch;
    size_t i = 0;
    while (i < n) {
        if (argument[i] != '/' || i + 1 >= n) return notSwitch;
        const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(argument[i + 1])));
        const std::string name = argument.substr(i, 2);
        i += 2;
        // Steps over a minus sign. In "/X-5" i is 2 and first is 3; the digits end at 4, where the
        // next switch would begin.
        size_t digits = i < n && argument[i] == '-' ? i + 1 : i;
        const size_t first = digits;
        while (digits < n && std::isdigit(static_cast<unsigned char>(argument[digits]))) ++digits;
        if (!Has(kNumberLetters, letter) && !Has(kBareLetters, letter)) return "unknown switch " + name;
        if (digits > first) {
            if (!Has(kNumberLetters, letter)) return "the switch " + name + " takes no number";
            // The ten-digit limit keeps stoll from overflowing, and the comparisons then refuse
            // values such as 2147483648. Leading zeros count as digits.
            if (digits - first > 10 || std::stoll(argument.substr(i, digits - i)) > INT32_MAX ||
                std::stoll(argument.substr(i, digits - i)) < INT32_MIN)
                return "the number of " + name + " is out of range";
            i = digits;
        } else if (i < n && argument[i] != '/') {
            return notSwitch;  // a lone '-' or some other character
        } else if (!Has(kBareLetters, letter)) {
            return "the switch " + name + " needs a number";
        }
    }
    return {};
}

// Offset 500000 with the switches "/I2" and "/L" gives ":500000 /I2 /L".
std::string SlotText(uint64_t videoOffset, const std::vector<std::string>& switches) {
    std::string text = ":" + std::to_string(videoOffset);
    for (const std::string& s : switches) text += " " + s;
    return text;
}

bool FillSlot(std::vector<uint8_t>& image, size_t slotOffset, const std::string& text) {
    // The zero needs a byte too, so at most 207 characters fit. The image is untouched on failure.
    if (text.size() + 1 > kSlotBytes || slotOffset + kSlotBytes > image.size()) return false;
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(slotOffset),
              image.begin() + static_cast<std::ptrdiff_t>(slotOffset + kSlotBytes), uint8_t{0});
    std::memcpy(image.data() + slotOffset, text.data(), text.size());
    return true;
}

}  // namespace movra::selfplay
