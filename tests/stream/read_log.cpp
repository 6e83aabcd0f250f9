/*
 * Passes reads on to the kernel and logs those on one chosen descriptor under a mutex. WatchReads
 * empties the log and picks the descriptor; UnwatchReads stops logging but keeps the entries.
 */
#include "read_log.h"

#include <atomic>
#include <mutex>
#include <sys/syscall.h>
#include <unistd.h>

namespace movra::test {
namespace {

std::atomic<int> g_watched{-1};
std::mutex g_lock;
std::vector<ReadCall> g_log;

}  // namespace

void WatchReads(int fd) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_log.clear();
    g_watched.store(fd);
}

void UnwatchReads() { g_watched.store(-1); }

std::vector<ReadCall> LoggedReads() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_log;
}

void ClearReadLog() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_log.clear();
}

}  // namespace movra::test

// Every read of the program comes here; only the watched descriptor is logged.
extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    const bool watched = fd >= 0 && fd == movra::test::g_watched.load();
    // Taken before the read moves the position; a pipe gives -1.
    const int64_t position = watched ? static_cast<int64_t>(::lseek(fd, 0, SEEK_CUR)) : 0;
    // A raw system call, because calling read would re-enter this function.
    const auto result = static_cast<ssize_t>(::syscall(SYS_read, fd, buffer, count));
    if (watched) {
        std::lock_guard<std::mutex> guard(movra::test::g_lock);
        movra::test::g_log.push_back({position, count, static_cast<int64_t>(result)});
    }
    return result;
}
