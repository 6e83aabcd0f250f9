/*
 * Starts a private X server as a child process and learns over a pipe which display it chose. The
 * constructor spawns the server with the pipe's write end, closes its own copies, then waits in
 * ReadDisplayNumber for the digits that become display_. Each failure leaves a text in problem_
 * and no live pid_. Stop, shared by the constructor's last failure path and the destructor, ends
 * the child and reaps it.
 */
#include "support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <vector>

extern char** environ;

namespace movra::test {
namespace {

constexpr const char* kXvfb = "/usr/bin/Xvfb";
// A loaded machine can take a while to bring a server up.
constexpr int kStartMs = 20000;

// The display number Xvfb writes (digits, then a newline) once it accepts
// connections; empty when it exits or the time runs out first.
std::string ReadDisplayNumber(int fd) {
    std::string number;
    // One deadline covers the whole number, so slow bytes or interrupted calls do not extend the
    // wait; each poll gets only what is left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return {};
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};  // the server gave up
        if (c == '\n') return number;
        if (c < '0' || c > '9') return {};
        number += c;
    }
}

}  // namespace

std::string TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder && *folder ? folder : "/tmp";
}

Xvfb::Xvfb(int width, int height) {
    if (::access(kXvfb, X_OK) != 0) {
        problem_ = "Xvfb is not installed";
        return;
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        problem_ = "no pipe for Xvfb";
        return;
    }
    // The child's end goes to a descriptor of its own number (dup2 onto
    // another number clears close-on-exec).
    constexpr int kChildFd = 3;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(kChildFd), "-screen", "0", screen,
                                     "-nolisten", "tcp"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int writeFd = pipeFds[1];
    // If pipe2 handed out 3 itself, a plain dup2 of 3 onto 3 leaves close-on-exec set, so the
    // write end is first copied to 10 or higher.
    if (writeFd == kChildFd) writeFd = ::fcntl(pipeFds[1], F_DUPFD_CLOEXEC, 10);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, writeFd, kChildFd);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, kXvfb, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write ends must go before the read: while one is open, a server that exits
    // early gives no end of file.
    if (writeFd != pipeFds[1]) ::close(writeFd);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        problem_ = "Xvfb could not be started";
        return;
    }
    pid_ = pid;
    const std::string number = ReadDisplayNumber(pipeFds[0]);
    ::close(pipeFds[0]);
    if (number.empty()) {
        // Stop sets pid_ back to -1, which makes Running() false for a server that started but
        // reported no display.
        Stop();
        problem_ = "Xvfb did not come up";
        return;
    }
    display_ = ":" + number;
}

Xvfb::~Xvfb() { Stop(); }

void Xvfb::Stop() {
    // kill with 0 or -1 would reach a whole group of processes, so nothing is signalled without a
    // real child.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

}  // namespace movra::test
