/*
 * Bytes go to a temporary file beside the output, which takes the output's name only in Commit.
 * The constructor creates that file and gives its name to the signal handler; Write and Patch both
 * put bytes through Put at explicit offsets. An fd_ of -1 marks the file as closed, so the
 * destructor removes just what was never committed.
 */
#include "output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace movra::tools {
namespace {

// The unfinished output's name while it exists, for the signal handler.
const char* volatile g_interruptName = nullptr;

void OnInterrupt(int sig) {
    if (const char* name = g_interruptName) unlink(name);
    signal(sig, SIG_DFL);
    raise(sig);
}

std::string Folder(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

OutputFile::OutputFile(const std::string& path) : path_(path) {
    const std::string tmpl = path + ".XXXXXX";
    name_.assign(tmpl.begin(), tmpl.end());
    // mkstemp fills in the Xs in place, so it needs a writable, terminated buffer.
    name_.push_back('\0');
    fd_ = mkstemp(name_.data());
    if (fd_ < 0) {
        // Saved first, since stat and the string building below may change errno.
        const int e = errno;
        const std::string folder = Folder(path);
        struct stat st;
        if (e == ENOENT && stat(folder.c_str(), &st) != 0)
            throw std::runtime_error("cannot create " + path + ": the folder " + folder + " does not exist");
        throw std::runtime_error("cannot create " + path + ": " + std::strerror(e));
    }
    // An interrupted run removes its unfinished file too.
    g_interruptName = name_.data();
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
    if (fd_ >= 0) {
        close(fd_);
        unlink(name_.data());
        fd_ = -1;
    }
    g_interruptName = nullptr;
}

void OutputFile::Write(const uint8_t* data, size_t n) {
    Put(data, n, offset_);
    offset_ += n;
}

// Leaves offset_ alone, so the next Write still appends at the end.
void OutputFile::Patch(uint64_t offset, const uint8_t* data, size_t n) { Put(data, n, offset); }

void OutputFile::Commit() {
    // umask can only be read by setting it. mkstemp makes the file private to its owner; a mask of
    // 022 turns that into 0644.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
    // close can report a late write error, so it is checked before the rename.
    const int rc = close(fd_);
    fd_ = -1;
    g_interruptName = nullptr;
    if (rc != 0 || rename(name_.data(), path_.c_str()) != 0) {
        const int e = errno;
        unlink(name_.data());
        throw std::runtime_error("cannot write " + path_ + ": " + std::strerror(e));
    }
}

void OutputFile::Put(const uint8_t* data, size_t n, uint64_t at) {
    while (n > 0) {
        // pwrite may take fewer bytes than asked; the loop goes on with the rest.
        const ssize_t w = pwrite(fd_, data, n, static_cast<off_t>(at));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) throw std::runtime_error(std::string("write failed: ") + std::strerror(errno));
        data += w;
        n -= static_cast<size_t>(w);
        at += static_cast<uint64_t>(w);
    }
}

}  // namespace movra::tools
