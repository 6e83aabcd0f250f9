// The reason the last MovraOpen on this thread failed (MovraOpenError).
#pragma once

#include <cstdint>

namespace movra::stream {

// Sets the reason: one phrase, printf-style, no file name, no full stop.
// Takes no memory, so that an open that ran out of it can still say so.
[[gnu::format(printf, 1, 2)]] void SetOpenError(const char* format, ...);
// "" again (MovraOpen calls it first).
void ClearOpenError();
// "s" for every count but 1, for the phrases' units.
const char* PluralS(uint64_t n);

}  // namespace movra::stream
