#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <cstdlib>
#include <string>
#include <vector>

namespace enctest {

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
        c = static_cast<uint8_t>((x << 2) | (x >> 4));
    }
    return p;
}

}  // namespace enctest
