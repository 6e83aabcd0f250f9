// The self-play slot of a player executable: where it is, and the text
// that makes a copy of the player play an appended video.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace movra::selfplay {

inline constexpr char kMarker[] = "SELFPLAY";
inline constexpr size_t kMarkerBytes = 8;
inline constexpr size_t kSlotBytes = 208;  // text and its zero

// Offset of the slot (just behind the one marker) in image. Empty result
// and a phrase in problem when the marker is missing, found more than
// once, too close to the end, or the slot already holds a text.
bool FindSlot(const std::vector<uint8_t>& image, size_t& slotOffset, std::string& problem);

// Checks one command-line argument as switch text for the slot: one or
// more switches the player knows, each '/', its letter and, for letters
// that take one, an optional signed decimal number that fits 32 bits.
// Empty when it is sound, else a phrase naming what is wrong.
std::string CheckSwitches(const std::string& argument);

// ":OFFSET" followed by a blank and each switch argument.
std::string SlotText(uint64_t videoOffset, const std::vector<std::string>& switches);

// Writes text into the slot at slotOffset, zero-filled behind it. False
// when the text and its zero do not fit.
bool FillSlot(std::vector<uint8_t>& image, size_t slotOffset, const std::string& text);

}  // namespace movra::selfplay
