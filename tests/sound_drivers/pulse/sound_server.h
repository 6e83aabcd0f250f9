// A PulseAudio daemon of the test's own (its own runtime folder, null sinks
// at 22050, 44100 and 48000 Hz, stopped by its process id), an X server of
// its own (Xvfb -displayfd), the player run against both, and the two
// watches on one clock: a screen pixel polled through X, and a sink's
// monitor recorded through libpulse with its latency taken off.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace sound_server_test {

double Now();  // seconds on the steady clock

// Runs a program to its end (at most timeoutS), with extra environment
// entries; its status, its standard error in err when given.
int Run(const std::vector<std::string>& args, const std::vector<std::string>& env, double timeoutS,
        std::string* err = nullptr);

class PulseDaemon {
public:
    PulseDaemon();
    ~PulseDaemon();
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;
    bool Running() const { return pid_ > 0; }
    const std::string& Problem() const { return problem_; }
    // PULSE_SERVER's value.
    std::string Server() const { return "unix:" + dir_ + "/native"; }
    // Environment entries that send a client to this daemon only.
    std::vector<std::string> Environment() const;
    bool SetDefaultSink(const std::string& sink);

private:
    pid_t pid_ = -1;
    std::string dir_, problem_;
};

// Records a sink's monitor (stereo 16-bit at the sink's rate) from
// construction to Stop, with the time each sample reached the sink.
class MonitorRecording {
public:
    MonitorRecording(const std::string& server, const std::string& sink, uint32_t rate);
    ~MonitorRecording();
    bool Ok() const { return ok_; }
    void Stop();
    const std::vector<int16_t>& Samples() const { return samples_; }  // interleaved
    // The steady-clock time at which frame i reached the sink.
    double TimeOf(size_t frame) const;
    uint32_t Rate() const { return rate_; }

private:
    void Loop();
    void* stream_ = nullptr;
    uint32_t rate_;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<int16_t> samples_;
    std::vector<double> offsets_;  // read time less latency less the frames' own time
    double offset_ = 0;
};

// Polls one screen pixel until Stop; the times it turned bright.
class FlashWatch {
public:
    FlashWatch(const std::string& display, int x, int y);
    ~FlashWatch();
    bool Ok() const { return ok_; }
    std::vector<double> Stop();

private:
    void* display_ = nullptr;
    int x_, y_;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<double> flashes_;
};

}  // namespace sound_server_test
