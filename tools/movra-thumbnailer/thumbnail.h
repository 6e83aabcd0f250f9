// Thumbnails of Movra files for file managers, which run the thumbnailer on
// every file of a folder they open: every input is treated as hostile, and
// the work is bounded in memory (limits checked before the decoder
// allocates) and in time (a frame budget and a deadline).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace movra::thumbnail {

struct Limits {
    uint64_t maxPixels = uint64_t{1} << 24;       // shown picture (4096 x 4096)
    uint64_t maxRecordBytes = uint64_t{32} << 20; // the largest frame record
    uint64_t maxRecords = uint64_t{1} << 22;      // frame tables of 5 bytes each
    uint64_t pixelBudget = uint64_t{1} << 28;     // pixels decoded in all
    double seconds = 0.5;                          // no new frame decoded after this
};

struct Picture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;  // rows top-down, no padding
};

struct Source {
    std::string path;  // the file
    std::string uri;   // its file:// URI
    uint64_t size = 0;
    int64_t mtime = 0;
};

// INPUT as a path or a local file:// URI. False with error otherwise.
bool ResolveInput(const std::string& input, Source& source, std::string& error);

struct Chosen {
    Picture picture;           // already scaled
    uint32_t frame = 0;        // the frame shown
    uint32_t width = 0, height = 0;  // of the video
    uint64_t durationMs = 0;
    uint32_t framesDecoded = 0;
};

// Decodes the file up to a representative frame (around a tenth of the way
// in, further when that one is blank or nearly one colour) and scales it to
// at most size pixels on its long side, keeping the shape.
bool Choose(const Source& source, uint32_t size, const Limits& limits, Chosen& out, std::string& error);

// Writes the PNG with the freedesktop thumbnail keys through a temporary
// file beside output, renamed into place; nothing is left on failure.
bool WriteThumbnail(const std::string& output, const Source& source, const Chosen& chosen, std::string& error);

}  // namespace movra::thumbnail
