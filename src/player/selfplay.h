// The self-play slot: a marker in the executable's initialised data that a
// self-playing copy fills with ':' + the offset of the appended video and
// optional switches.
#pragma once

#include <cstdint>
#include <string>

namespace movra::player {

constexpr uint32_t kSelfPlaySlotSize = 208;

// The slot's text, empty in a build that doesn't play itself.
std::string SelfPlayText();

// Opens this executable positioned at the offset a ':' name gives; -1 when
// it can't.
int OpenSelfFile(const std::string& name);

}  // namespace movra::player
