/*
 * Writes diagnostic text to stderr, one call at a time.
 */
#include "platform/debug.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace movra::platform {

void DebugOutput(const char* text) {
    if (text == nullptr) return;
    std::string s(text);
    // Searches from the start again, so "\r\r\n" also shrinks to one LF.
    for (size_t at; (at = s.find("\r\n")) != std::string::npos;) s.erase(at, 1);
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    std::fwrite(s.data(), 1, s.size(), stderr);
    std::fflush(stderr);
}

}  // namespace movra::platform
