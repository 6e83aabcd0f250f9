// Decoding through GStreamer in this process: decodebin into appsinks,
// pictures converted to RGB, sound as it comes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gst/gst.h>

namespace movra::gsttest {

struct Stream {
    std::string caps;
    std::vector<uint64_t> pts, duration;
    std::vector<std::vector<uint8_t>> buffers;  // pictures: RGB rows without padding
    std::vector<uint8_t> Joined() const;
};

struct Decoded {
    bool eos = false;
    std::string error;  // the first error message, if any
    Stream video;
    std::map<std::string, Stream> audio;  // by decodebin's pad name
};

// source: the start of a pipeline description ("filesrc location=...").
Decoded DecodeAll(const std::string& source);

// A running pipeline showing one picture at a time: seeks, then the picture.
class Seeker {
public:
    // withSound: the first audio pad goes to a second sink.
    explicit Seeker(const std::string& path, bool withSound = false);
    ~Seeker();
    bool Ready() const { return ready_; }
    GstElement* Pipeline() const { return pipeline_; }
    // A flushing accurate seek to t (nanoseconds); false when refused.
    bool Seek(uint64_t t);
    // The picture shown after the last seek (RGB), and its timestamp.
    bool Picture(std::vector<uint8_t>& rgb, uint64_t& pts);
    // The sound after the last seek to the end, buffer by buffer.
    bool Sound(std::vector<uint8_t>& bytes, uint64_t& firstPts);

private:
    GstElement* pipeline_ = nullptr;
    GstElement* sink_ = nullptr;
    GstElement* soundSink_ = nullptr;
    bool ready_ = false;
};

// Converts the picture of a sample to packed RGB rows.
std::vector<uint8_t> PackedRgb(GstSample* sample);

}  // namespace movra::gsttest
