// What the differential tests share: temporary files, playing a file
// through the tools' decode loop, and the shown picture a stored one gives.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "movra/movra.h"

namespace movra::diff {

using Bytes = std::vector<uint8_t>;
using Palette = std::array<uint8_t, 768>;

// A file in the temporary directory, removed when destroyed.
class TempMovie {
public:
    explicit TempMovie(const Bytes& content);
    ~TempMovie();
    TempMovie(const TempMovie&) = delete;
    TempMovie& operator=(const TempMovie&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct Shown {
    uint32_t record;
    Palette palette;
    Bytes picture;  // width x shown height, top-down
};

struct Playback {
    bool ok = false;
    std::string error;
    uint32_t width = 0, height = 0;  // height as shown
    std::vector<Shown> frames;
};

// Plays the file loops times through the frame player (as movra-extract
// --frames --loops does), with extra open options and a read-ahead size.
Playback Play(const std::string& path, uint32_t loops, uint32_t options = MOVRA_OPT_NEVER_SKIP,
              uint32_t extraBuffer = MOVRA_AUTO_BUFFER);

// The same playback through the library directly, into a buffer of the
// given output format (MOVRA_OUT_*) with the given MovraUseMMX mode: every
// shown picture, rows top-down, pixels as the format holds them.
struct DirectOutput {
    uint32_t format;
    uint32_t mmx;
};
std::vector<Bytes> DecodeDirect(const std::string& path, uint32_t options, uint32_t loops, DirectOutput out);

enum class Height { Stored, Interlaced, Doubled };

// The height mode in force for header flags and open options.
Height HeightInForce(uint32_t headerFlags, uint32_t options);

// The shown picture of a stored one (width x storedRows).
Bytes ShowPicture(const Bytes& stored, uint32_t width, uint32_t storedRows, Height mode);

// A file laid out from its parts: header fields, tree block and records
// (the ring frame last when flagged).
struct Layout {
    uint32_t width = 8, height = 8;
    int32_t periodField = 100;
    uint32_t flags = 0;
    std::array<uint32_t, 7> lead{};
    std::array<uint32_t, 4> treeSizes{};
    std::array<uint32_t, 7> audioFormat{};
    Bytes treeBlock;
    std::vector<std::pair<uint8_t, Bytes>> records;  // type byte, bytes
};
Bytes LayOut(const Layout& layout);

void PutU32(Bytes& out, uint32_t v);

}  // namespace movra::diff
