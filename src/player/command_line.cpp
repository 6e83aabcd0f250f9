/*
 * Sorts the process arguments in one pass, left to right. Options are matched first, then the file
 * system is asked, then the switch syntax; what none of these claims becomes a file name.
 */
#include "player/command_line.h"

#include <sys/stat.h>

namespace movra::player {

bool IsSwitchText(const std::string& a) {
    if (a.empty()) return false;
    size_t i = 0;
    while (i < a.size()) {
        // Whatever character follows the slash is accepted, but after it only a number or another
        // slash may come: /tmp fails at its m, while /a/b passes.
        if (a[i] != '/' || i + 1 >= a.size()) return false;
        i += 2;
        size_t j = i;
        if (j < a.size() && (a[j] == '-' || a[j] == '+')) ++j;
        size_t digits = j;
        while (digits < a.size() && a[digits] >= '0' && a[digits] <= '9') ++digits;
        if (digits > j) {
            i = digits;
        } else if (j != i) {
            return false;  // a sign without digits
        }
    }
    return true;
}

CommandLine SplitArguments(int argc, const char* const* argv) {
    CommandLine line;
    bool namesOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (namesOnly) {
            line.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            namesOnly = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            line.help = true;
            continue;
        }
        if (arg == "--version") {
            line.version = true;
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            // The loop goes on, so a later --help still sets help, which main tests before
            // badOption.
            if (line.badOption.empty()) line.badOption = arg;
            continue;
        }
        struct stat st{};
        // A directory doesn't count as existing, so /B stays a switch even where a folder /B
        // exists.
        const bool exists = ::stat(arg.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
        if (!exists && IsSwitchText(arg)) {
            if (!line.switches.empty()) line.switches += ' ';
            line.switches += arg;
        } else {
            line.files.push_back(arg);
        }
    }
    return line;
}

}  // namespace movra::player
