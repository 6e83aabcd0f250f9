// The player's run: the file list played one file after the other, each
// frame decoded, presented and held until the next one is due, with the
// keys and the window focus served while it waits.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace movra::player {

// Runs everything. switchText holds the switches (the self-play slot's are
// parsed first); files the names to play. Gives the exit status: 0 when
// every file played, 1 when a file could not be opened, the graphics buffer
// failed or the usage text was shown.
int PlayFiles(std::string switchText, std::vector<std::string> files);

// Tests: called after every pass of the frame loop with the frame shown.
using FrameHook = std::function<void(uint32_t frame)>;
void SetFrameHook(FrameHook hook);

}  // namespace movra::player
