/*
 * Supplies encoder tests with file access, palettes and known-good frames. ConformanceFrames reads
 * a JSON description and a frame dump, and works out from the description how many bytes each
 * dumped frame takes. Settings() and Picture() then turn the two back into encoder input, so a
 * test can encode the same movie again.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <cstdlib>
#include <string>
#include <vector>

#include "writer/movra_encode.h"

namespace enctest {

// A file that cannot be opened gives an empty vector, not an error.
inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::string ReadText(const std::string& path) {
    std::vector<uint8_t> b = ReadFile(path);
    return std::string(b.begin(), b.end());
}

inline std::string DataPath(const std::string& name) { return std::string(MOVRA_TEST_DATA) + "/conformance/" + name; }

// A top-level number field of a conformance description.
inline long JsonNumber(const std::string& json, const std::string& field) {
    // Matches the text "field": with exactly one space after the colon, and takes the first hit at
    // whatever depth. A missing field gives -1, and a value that is not a number gives 0.
    std::string key = "\"" + field + "\": ";
    size_t at = json.find(key);
    if (at == std::string::npos) return -1;
    return std::strtol(json.c_str() + at + key.size(), nullptr, 10);
}

// A palette whose components are all representable (6-bit steps).
inline std::vector<uint8_t> RepresentablePalette(uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> p(768);
    for (auto& c : p) {
        uint8_t x = static_cast<uint8_t>(rng() % 64);
        // Copying the top two bits into the bottom spreads 0..63 over 0..255: 33 becomes 134 and
        // 63 becomes 255.
        c = static_cast<uint8_t>((x << 2) | (x >> 4));
    }
    return p;
}

// A conformance file's expected frames (768 palette bytes, then the shown
// rows, per frame) and the settings it was made with.
struct ConformanceFrames {
    explicit ConformanceFrames(const std::string& base)
        : json(ReadText(DataPath(base + ".json"))), frames(ReadFile(DataPath(base + ".frames"))),
          width(static_cast<uint32_t>(JsonNumber(json, "width"))),
          height(static_cast<uint32_t>(JsonNumber(json, "height"))),
          shown(static_cast<uint32_t>(JsonNumber(json, "shown_height"))),
          count(static_cast<uint32_t>(JsonNumber(json, "frame_count"))),
          flags(static_cast<uint32_t>(JsonNumber(json, "flags"))), entry(768 + size_t{width} * shown) {}

    movra::encode::MovieSettings Settings() const {
        movra::encode::MovieSettings s;
        s.width = width;
        s.height = height;
        s.periodField = static_cast<int32_t>(JsonNumber(json, "period_field"));
        s.ringFrame = flags & 1u;
        s.interlaced = flags & 2u;
        s.doubled = flags & 4u;
        return s;
    }

    // Frame i's picture at full height: a row shown for two stands once.
    std::vector<uint8_t> Picture(uint32_t i) const {
        // There is no bounds check, so i must be below the number of frames in the dump.
        const uint8_t* e = frames.data() + entry * i;
        std::vector<uint8_t> pic(size_t{width} * height);
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(pic.data() + size_t{y} * width, e + 768 + size_t{shown == height ? y : 2 * y} * width, width);
        return pic;
    }

    // The constructor relies on this order: members are initialised as declared, and the numbers
    // are parsed from json, with entry computed last from width and shown.
    std::string json;
    std::vector<uint8_t> frames;
    uint32_t width, height, shown, count, flags;
    size_t entry;
};

}  // namespace enctest
