// Records the file reads (position and length) made on watched descriptors,
// by standing in for read(2) in this test program.
#pragma once

#include <cstdint>
#include <vector>

namespace movra::test {

struct ReadCall {
    int64_t position;  // file position before the read
    uint64_t count;    // bytes asked for
    int64_t result;    // bytes returned
};

void WatchReads(int fd);    // starts a fresh log for fd
void UnwatchReads();
std::vector<ReadCall> LoggedReads();
void ClearReadLog();

}  // namespace movra::test
