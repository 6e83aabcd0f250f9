// A child program with its standard output on a pipe, for tests that talk
// to it while it runs; and a private runtime folder for the link sockets.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace movra::link_test {

class Child {
public:
    // Starts program with args and the extra NAME=VALUE settings in env;
    // its standard output comes to this process, its standard error is left
    // alone.
    Child(const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::string>& env = {});
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    bool Started() const { return pid_ > 0; }
    // The next line of its output without the newline; empty at the end.
    std::string ReadLine();
    // Waits for the end; the exit status (-1 when killed) and the rest of
    // the output in rest.
    int Wait(std::string* rest = nullptr);

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string buffered_;
};

// Runs a program to its end: exit status, standard output and error.
struct Run {
    int status = -1;
    std::string out;
    std::string err;
};
Run RunProgram(const std::string& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env = {});

// A fresh folder of mode 0700 (mkdtemp), removed with its contents at the end.
class TempFolder {
public:
    TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Sets XDG_RUNTIME_DIR to a private folder for the life of the object.
class RuntimeFolder {
public:
    RuntimeFolder();
    ~RuntimeFolder();
    const std::string& path() const { return folder_.path(); }

private:
    TempFolder folder_;
    std::string saved_;
    bool hadSaved_ = false;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

}  // namespace movra::link_test
