/*
 * Runs the programs the sound tests need and measures what comes out of them. PulseDaemon starts a
 * private server whose files lie in one temporary folder, and Run executes a program against it
 * and collects its error output. MonitorRecording and FlashWatch each fill their results on a
 * thread of their own; Stop joins that thread, and results are to be read after it. Both take
 * their times from Now, so clicks and flashes share one clock.
 */
#include "pulse/sound_server.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <pulse/simple.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace sound_server_test {
namespace {

// Drops each inherited entry whose name, up to the equals sign, also occurs in extra, then appends
// extra. This leaves no older value beside the new one for the child to find first.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& x : extra) replaced |= x.substr(0, x.find('=')) == key;
        if (!replaced) env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Gives the process id, or -1 on failure. args must hold at least the program name, which is
// looked up on the PATH. The copies a and e own the writable strings that argv and envp point
// into, so they must live until the spawn call returns; both pointer lists end in a null.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv,
            posix_spawn_file_actions_t* actions) {
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<std::string> e = MergedEnvironment(extraEnv);
    std::vector<char*> envp;
    for (auto& s : e) envp.push_back(s.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) != 0) return -1;
    return pid;
}

void StopProcess(pid_t pid) {
    // A process id of 0 or -1 would make kill signal a whole group or every process it may reach.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    // Allows two seconds (200 waits of 10 ms) for an orderly end before the process is killed;
    // waitpid also reaps it, so no zombie is left.
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

std::string TempFolder(const char* stem) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(stem) + "XXXXXX")).string();
    // mkdtemp replaces the X characters in place, so pattern then holds the real name; an empty
    // string means failure.
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

}  // namespace

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Gives the exit code, or -1 when the program cannot start, runs out of time or dies from a
// signal. The parent closes its write end of the pipe right after the spawn; otherwise the final
// reads would never meet the end of the output.
int Run(const std::vector<std::string>& args, const std::vector<std::string>& env, double timeoutS, std::string* err) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const pid_t pid = Spawn(args, env, &actions);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (pid < 0) {
        ::close(pipeFds[0]);
        return -1;
    }
    std::string text;
    const double end = Now() + timeoutS;
    int status = -1;
    for (;;) {
        pollfd p{pipeFds[0], POLLIN, 0};
        // Reading while the program runs keeps it from blocking on a full pipe; the 20 ms limit
        // lets the exit and the deadline be checked even when it writes nothing.
        if (::poll(&p, 1, 20) > 0) {
            char buf[4096];
            const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
            if (n > 0) text.append(buf, static_cast<size_t>(n));
        }
        if (::waitpid(pid, &status, WNOHANG) == pid) break;
        if (Now() > end) {
            StopProcess(pid);
            status = -1;
            break;
        }
    }
    // Collects what was still in the pipe when the program ended, up to the end of the output.
    for (char buf[4096];;) {
        const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    if (err) *err = text;
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

PulseDaemon::PulseDaemon() {
    dir_ = TempFolder("movra_pulse_");
    if (dir_.empty()) {
        problem_ = "no runtime folder";
        return;
    }
    // With -n the daemon loads no default script, so it has just the socket and the null sinks
    // named here and touches no sound card.
    std::vector<std::string> args = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                     "--use-pid-file=false", "--log-target=stderr", "--log-level=error",
                                     "-L", "module-native-protocol-unix socket=" + dir_ + "/native auth-anonymous=1"};
    for (const char* rate : {"22050", "44100", "48000"}) {
        args.push_back("-L");
        args.push_back(std::string("module-null-sink sink_name=s") + rate + " rate=" + rate);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ + "/log").c_str(), O_WRONLY | O_CREAT, 0644);
    const pid_t pid = Spawn(args, Environment(), &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (pid < 0) {
        problem_ = "pulseaudio could not be started";
        return;
    }
    for (int i = 0; i < 300; ++i) {
        // The socket file can exist before the server answers, so a pactl query must succeed too.
        // pid_ is set only then; on failure the process is stopped here.
        if (std::filesystem::exists(dir_ + "/native") &&
            Run({"pactl", "info"}, Environment(), 5) == 0) {
            pid_ = pid;
            return;
        }
        if (::waitpid(pid, nullptr, WNOHANG) == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    StopProcess(pid);
    problem_ = "pulseaudio did not come up";
}

PulseDaemon::~PulseDaemon() {
    // The daemon goes first, as its socket and log lie in the folder removed next.
    StopProcess(pid_);
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

std::vector<std::string> PulseDaemon::Environment() const {
    // Server address, cookie, state and home are all set to this daemon's own, which keeps the
    // user's sound server and settings out of the tests.
    return {"PULSE_SERVER=" + Server(), "PULSE_RUNTIME_PATH=" + dir_, "XDG_RUNTIME_DIR=" + dir_,
            "PULSE_STATE_PATH=" + dir_, "PULSE_COOKIE=" + dir_ + "/cookie", "HOME=" + dir_};
}

bool PulseDaemon::SetDefaultSink(const std::string& sink) {
    return Run({"pactl", "set-default-sink", sink}, Environment(), 5) == 0;
}

MonitorRecording::MonitorRecording(const std::string& server, const std::string& sink, uint32_t rate) : rate_(rate) {
    pa_sample_spec spec{PA_SAMPLE_S16LE, rate, 2};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    // Four bytes a stereo frame: at 48000 Hz this asks for 960 bytes at a time. Small fragments
    // keep the time of each read close to the sound it brings.
    attr.fragsize = rate * 4 * 5 / 1000;  // 5 ms
    int error = 0;
    pa_simple* s = pa_simple_new(server.c_str(), "movra-test", PA_STREAM_RECORD, (sink + ".monitor").c_str(), "monitor",
                                 &spec, nullptr, &attr, &error);
    if (!s) return;
    stream_ = s;
    ok_ = true;
    thread_ = std::thread([this] { Loop(); });
}

MonitorRecording::~MonitorRecording() {
    Stop();
    if (stream_) pa_simple_free(static_cast<pa_simple*>(stream_));
}

void MonitorRecording::Loop() {
    auto* s = static_cast<pa_simple*>(stream_);
    std::vector<int16_t> chunk(static_cast<size_t>(rate_) / 200 * 2);  // 5 ms
    while (!stop_.load()) {
        int error = 0;
        if (pa_simple_read(s, chunk.data(), chunk.size() * 2, &error) < 0) break;
        const double read = Now();
        const pa_usec_t latency = pa_simple_get_latency(s, &error);
        samples_.insert(samples_.end(), chunk.begin(), chunk.end());
        const double endFrame = static_cast<double>(samples_.size() / 2);
        // Estimates when frame 0 was at the sink: the time of the read, less the latency, less the
        // length of the sound so far. A read at 10.000 s with 5 ms latency and 48000 frames at
        // 48000 Hz gives 8.995 s.
        offsets_.push_back(read - static_cast<double>(latency) / 1e6 - endFrame / rate_);
    }
}

void MonitorRecording::Stop() {
    // The exchange makes later calls return at once, so the destructor may call Stop again;
    // without a stream there is no thread to join.
    if (stop_.exchange(true) || !thread_.joinable()) return;
    thread_.join();
    // A sink waking up delivers its first second or so unevenly; later reads
    // agree to a millisecond: the median of the second half is the clock.
    if (offsets_.empty()) return;
    std::vector<double> o(offsets_.begin() + static_cast<ptrdiff_t>(offsets_.size() / 2), offsets_.end());
    std::sort(o.begin(), o.end());
    offset_ = o[o.size() / 2];
}

// Valid after Stop, which settles offset_.
double MonitorRecording::TimeOf(size_t frame) const { return offset_ + static_cast<double>(frame) / rate_; }

FlashWatch::FlashWatch(const std::string& display, int x, int y) : x_(x), y_(y) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return;
    display_ = d;
    ok_ = true;
    // The thread polls one pixel of the root window and has the X connection to itself until it is
    // joined; the destructor closes the connection after that.
    thread_ = std::thread([this] {
        auto* dpy = static_cast<Display*>(display_);
        const Window root = DefaultRootWindow(dpy);
        bool bright = false;
        while (!stop_.load()) {
            XImage* image = XGetImage(dpy, root, x_, y_, 1, 1, AllPlanes, ZPixmap);
            const double t = Now();
            if (image) {
                const unsigned long p = XGetPixel(image, 0, 0);
                XDestroyImage(image);
                // Two colour bytes must both be above half, which white meets and black does not.
                const bool now = (p & 0xFF) > 0x80 && ((p >> 8) & 0xFF) > 0x80;
                // Notes just the change from dark to bright, so a flash two frames long gives one
                // time, that of its start.
                if (now && !bright) flashes_.push_back(t);
                bright = now;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
}

FlashWatch::~FlashWatch() {
    Stop();
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

std::vector<double> FlashWatch::Stop() {
    if (!stop_.exchange(true) && thread_.joinable()) thread_.join();
    return flashes_;
}

}  // namespace sound_server_test
