// An X server of the test's own (Xvfb), on a display it picks itself, so
// that tests running side by side never share one. Stopped at the end.
#pragma once

#include <sys/types.h>

#include <string>

namespace movra::test {

class Xvfb {
public:
    // Starts a server with one screen of the given size at 24 bits;
    // Running() tells whether it came up (Problem() says why not).
    explicit Xvfb(int width = 1024, int height = 768);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    bool Running() const { return pid_ > 0; }
    const std::string& Display() const { return display_; }  // ":N"
    const std::string& Problem() const { return problem_; }

private:
    void Stop();
    pid_t pid_ = -1;
    std::string display_, problem_;
};

// A folder for temporary files: TMPDIR when set, else /tmp.
std::string TemporaryFolder();

}  // namespace movra::test
