// From the process arguments to the player's switch text and file list.
#pragma once

#include <string>
#include <vector>

namespace movra::player {

struct CommandLine {
    std::string switches;            // every switch argument, blank-separated
    std::vector<std::string> files;  // every other argument, in order
    bool help = false, version = false;
    std::string badOption;  // the first option (-x, --xyz) the player doesn't know
};

// An argument made only of switches: each '/', one character, optionally a
// signed decimal number (/X10/Y20, /B/C, /B5).
bool IsSwitchText(const std::string& argument);

// --help (-h) and --version are options, as is any other argument starting
// with '-' (an unknown one); "--" ends the options and the switches: every
// argument after it is a file name. Otherwise an argument naming an
// existing file is a file name; switch text when it is made only of
// switches; anything else is a file name.
CommandLine SplitArguments(int argc, const char* const* argv);

}  // namespace movra::player
