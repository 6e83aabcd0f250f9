// This thread's processor time: on a shared machine the wall clock also
// counts the time other processes held the processor.
#pragma once

#include <time.h>

namespace movra::bench {

// In nanoseconds.
inline double ThreadNs() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return 1e9 * static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec);
}

}  // namespace movra::bench
