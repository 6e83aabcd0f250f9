/*
 * Writes frames to a file or standard output, collects them in memory, counts them, or passes them
 * to several sinks. FramesFileSink needs a successful Open before the first Frame, and no Frame
 * may follow Finish, which resets file_ to null. The file and memory sinks produce the same bytes.
 */
#include "common/frame_sinks.h"

#include <cerrno>
#include <cstring>

namespace movra::tools {

FramesFileSink::FramesFileSink(std::string path) : path_(std::move(path)) {}

FramesFileSink::~FramesFileSink() {
    if (ownsFile_ && file_ != nullptr) std::fclose(file_);
}

bool FramesFileSink::Open(std::string& error) {
    if (path_ == "-") {
        file_ = stdout;
        return true;
    }
    file_ = std::fopen(path_.c_str(), "wb");
    if (file_ == nullptr) {
        error = "cannot write " + path_ + ": " + std::strerror(errno);
        return false;
    }
    ownsFile_ = true;
    return true;
}

bool FramesFileSink::Frame(const FrameView& frame, std::string& error) {
    const size_t pixels = size_t{frame.width} * frame.height;
    // A 320 x 200 frame takes 768 + 64000 = 64768 bytes; an empty picture writes its palette
    // alone.
    if (std::fwrite(frame.palette, 1, 768, file_) != 768 ||
        (pixels != 0 && std::fwrite(frame.pixels, 1, pixels, file_) != pixels)) {
        error = "cannot write " + (path_ == "-" ? std::string("standard output") : path_) + ": " +
                std::strerror(errno);
        return false;
    }
    return true;
}

bool FramesFileSink::Finish(std::string& error) {
    // Buffered bytes may be written only now, so a full disk can first show here.
    const bool ok = ownsFile_ ? std::fclose(file_) == 0 : std::fflush(file_) == 0;
    // Cleared even if fclose failed, since the stream is gone either way and the destructor must
    // not close it again.
    if (ownsFile_) ownsFile_ = false;
    file_ = nullptr;
    if (!ok) error = "cannot write " + (path_ == "-" ? std::string("standard output") : path_) + ": " +
                     std::strerror(errno);
    return ok;
}

bool MemoryFramesSink::Frame(const FrameView& frame, std::string& error) {
    (void)error;
    bytes.insert(bytes.end(), frame.palette, frame.palette + 768);
    bytes.insert(bytes.end(), frame.pixels, frame.pixels + size_t{frame.width} * frame.height);
    return true;
}

bool NullSink::Frame(const FrameView& frame, std::string& error) {
    (void)frame;
    (void)error;
    ++frames;
    return true;
}

bool TeeSink::Frame(const FrameView& frame, std::string& error) {
    // Sinks run in the order added; the first failure keeps the frame from the rest.
    for (FrameSink* sink : sinks_)
        if (!sink->Frame(frame, error)) return false;
    return true;
}

bool TeeSink::Finish(std::string& error) {
    for (FrameSink* sink : sinks_)
        if (!sink->Finish(error)) return false;
    return true;
}

}  // namespace movra::tools
