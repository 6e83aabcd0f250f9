// The reason the last open on this thread failed.
#include "stream/open_error.h"

#include <cstdarg>
#include <cstdio>

#include "movra/movra.h"

namespace movra::stream {
namespace {

// Long enough for every phrase with its numbers; a longer one is cut.
thread_local char g_reason[256] = "";

}  // namespace

void SetOpenError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_reason, sizeof g_reason, format, args);
    va_end(args);
}

void ClearOpenError() { g_reason[0] = '\0'; }

const char* PluralS(uint64_t n) { return n == 1 ? "" : "s"; }

}  // namespace movra::stream

extern "C" const char* MovraOpenError(void) { return movra::stream::g_reason; }
