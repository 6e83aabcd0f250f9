// A failed check of a fuzz harness: says which and aborts, so that the
// fuzzer (or the test replaying the input) reports it.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace movra::fuzz {

[[noreturn]] inline void CheckFailed(const char* harness, const char* what) {
    std::fprintf(stderr, "movra %s check failed: %s\n", harness, what);
    std::abort();
}

}  // namespace movra::fuzz
