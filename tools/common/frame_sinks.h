// Plain frame sinks: the frames file, memory, nothing, and a fan-out.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "common/frame_sink.h"

namespace movra::tools {

// Writes each frame as 768 palette bytes followed by the picture.
class FramesFileSink : public FrameSink {
public:
    // path "-" is standard output.
    explicit FramesFileSink(std::string path);
    ~FramesFileSink() override;
    bool Open(std::string& error);
    bool Frame(const FrameView& frame, std::string& error) override;
    bool Finish(std::string& error) override;

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    bool ownsFile_ = false;
};

// Collects the frames file's bytes in memory.
class MemoryFramesSink : public FrameSink {
public:
    bool Frame(const FrameView& frame, std::string& error) override;
    std::vector<uint8_t> bytes;
};

class NullSink : public FrameSink {
public:
    bool Frame(const FrameView& frame, std::string& error) override;
    uint64_t frames = 0;
};

// Hands every frame to each of its sinks in turn.
class TeeSink : public FrameSink {
public:
    void Add(FrameSink* sink) { sinks_.push_back(sink); }
    bool Frame(const FrameView& frame, std::string& error) override;
    bool Finish(std::string& error) override;

private:
    std::vector<FrameSink*> sinks_;
};

}  // namespace movra::tools
