/*
 * Runs other programs with fork and execv and collects their output, through a pipe while the
 * child runs or through two temporary files read once it has ended. The argument vector is built
 * before the fork; the child redirects its output, adds its settings and calls execv, leaving with
 * 127 when that fails. Bytes read from the pipe but not yet returned wait in buffered_, which
 * ReadLine and Wait share.
 */
#include "process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace movra::link_test {
namespace {

// The pointers lead into program and args, so both must outlive the vector.
std::vector<char*> Argv(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

std::string ReadAllFrom(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

int StatusOf(pid_t pid) {
    int raw = 0;
    // A failed fork gives -1, which waitpid would take to mean any child, so it is sorted out
    // first. A child ended by a signal has no exit status and gives -1 too.
    if (pid <= 0 || ::waitpid(pid, &raw, 0) != pid || !WIFEXITED(raw)) return -1;
    return WEXITSTATUS(raw);
}

}  // namespace

Child::Child(const std::string& program, const std::vector<std::string>& args,
             const std::vector<std::string>& env) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return;
    std::vector<char*> argv = Argv(program, args);
    std::fflush(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(pipeFds[1], 1);
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        ::execv(program.c_str(), argv.data());
        _exit(127);
    }
    ::close(pipeFds[1]);
    // With the parent's write end closed, reading ends once the child's side closes.
    out_ = pipeFds[0];
}

Child::~Child() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        StatusOf(pid_);
    }
    if (out_ >= 0) ::close(out_);
}

std::string Child::ReadLine() {
    for (;;) {
        const size_t end = buffered_.find('\n');
        if (end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        char buffer[256];
        const ssize_t n = out_ < 0 ? 0 : ::read(out_, buffer, sizeof buffer);
        if (n <= 0) {
            // A last line without a newline is returned as it stands; the swap empties the buffer,
            // so later calls return an empty string.
            std::string line;
            line.swap(buffered_);
            return line;
        }
        buffered_.append(buffer, static_cast<size_t>(n));
    }
}

int Child::Wait(std::string* rest) {
    std::string text = buffered_;
    buffered_.clear();
    // Drained before waitpid: a child with more output than the pipe holds would block in its
    // write and never end.
    if (out_ >= 0) {
        text += ReadAllFrom(out_);
        ::close(out_);
        out_ = -1;
    }
    if (rest) *rest = text;
    const int status = StatusOf(pid_);
    pid_ = -1;
    return status;
}

Run RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env) {
    Run run;
    TempFolder dir;
    const std::string outPath = dir.path() + "/out";
    const std::string errPath = dir.path() + "/err";
    std::vector<char*> argv = Argv(program, args);
    // In the child freopen flushes the old stream, so text still buffered at the fork would be
    // written twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!std::freopen(outPath.c_str(), "wb", stdout) || !std::freopen(errPath.c_str(), "wb", stderr)) _exit(127);
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        ::execv(program.c_str(), argv.data());
        _exit(127);
    }
    run.status = StatusOf(pid);
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    return run;
}

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "movra-link-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

RuntimeFolder::RuntimeFolder() {
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) {
        // Copied, because the setenv below may invalidate the string getenv returned.
        saved_ = old;
        hadSaved_ = true;
    }
    ::setenv("XDG_RUNTIME_DIR", folder_.path().c_str(), 1);
}

RuntimeFolder::~RuntimeFolder() {
    // This body runs before folder_ is destroyed, so the variable is put back before the folder
    // goes.
    if (hadSaved_)
        ::setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

}  // namespace movra::link_test
