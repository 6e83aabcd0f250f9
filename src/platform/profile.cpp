/*
 * Looks up one integer in an ini file, reading the file from the top at each call, so an edit
 * counts at the next lookup. ProfilePath picks the file from the environment, and GetProfileInt
 * scans it line by line, remembering only whether the last section header matched. The first
 * matching key decides the result, and later duplicates are not reached.
 */
#include "platform/profile.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <strings.h>

namespace movra::platform {
namespace {

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

}  // namespace

std::string ProfilePath() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is passed over in favour of HOME, so that variable can't tie the
    // path to the working directory.
    if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/movra/movra.ini";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] == '\0') return {};
    return std::string(home) + "/.config/movra/movra.ini";
}

int GetProfileInt(const char* section, const char* key, int def) {
    const std::string path = ProfilePath();
    if (path.empty()) return def;
    std::ifstream in(path);
    if (!in) return def;
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        const std::string t = Trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') continue;
        if (t.front() == '[') {
            const size_t close = t.find(']');
            // A header with no closing bracket ends the current section and matches none. "[ Video
            // ] x" gives " Video ", trimmed to "Video".
            inSection = close != std::string::npos &&
                        strcasecmp(Trim(t.substr(1, close - 1)).c_str(), section) == 0;
            continue;
        }
        if (!inSection) continue;
        const size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        if (strcasecmp(Trim(t.substr(0, eq)).c_str(), key) != 0) continue;
        const std::string value = Trim(t.substr(eq + 1));
        // Like the classic profile reader: leading digits count, anything else is 0.
        char* end = nullptr;
        const long v = std::strtol(value.c_str(), &end, 10);
        if (end == value.c_str()) return 0;
        return static_cast<int>(v);
    }
    return def;
}

}  // namespace movra::platform
