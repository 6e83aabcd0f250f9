// Replays the kept inputs of the play, failing-allocator, blitter and
// round-trip fuzz targets through their harnesses (the decode target's are
// replayed by movra_tests_conformance). None may crash, trip a sanitizer
// or fail a harness check.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/blit_input.h"
#include "fuzz/play_input.h"
#include "fuzz/round_trip_input.h"

namespace {

using Harness = void (*)(const uint8_t*, size_t);

// The failing-allocator target's inputs start with 3 bytes of its own; the
// rest is a play input, replayed here with the real allocator.
void ReplayAllocInput(const uint8_t* data, size_t size) {
    if (size >= 3) movra::fuzz::RunPlayInput(data + 3, size - 3);
}

size_t ReplayFolder(const std::string& folder, Harness harness) {
    const std::filesystem::path dir = std::filesystem::path(MOVRA_TEST_DATA) / "fuzz" / folder;
    if (!std::filesystem::is_directory(dir)) return 0;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().extension() != ".md") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        SCOPED_TRACE(file.string());
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        harness(bytes.data(), bytes.size());
    }
    return files.size();
}

TEST(FuzzReplay, KeptInputsOfEachTarget) {
    EXPECT_GT(ReplayFolder("play", movra::fuzz::RunPlayInput), 0u);
    ReplayFolder("alloc", ReplayAllocInput);
    ReplayFolder("blit", movra::fuzz::RunBlitInput);
    ReplayFolder("round_trip", movra::fuzz::RunRoundTripInput);
}

TEST(FuzzReplay, ShortAndEmptyInputs) {
    const uint8_t bytes[24] = {0x03, 0xFF, 0x1F, 0x7F, 0x03, 0xFF, 0xFF, 0xFF, 'M', 'V', 'R', '2'};
    for (size_t n : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{20}, sizeof bytes}) {
        movra::fuzz::RunPlayInput(bytes, n);
        movra::fuzz::RunBlitInput(bytes, n);
        movra::fuzz::RunRoundTripInput(bytes, n);
    }
}

}  // namespace
