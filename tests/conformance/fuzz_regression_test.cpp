// Replays the kept fuzz inputs (and the conformance files themselves)
// through the fuzz target's harness: none may crash, trip a sanitizer or
// yield a rectangle outside the picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"

namespace {

// An empty extension takes every regular file. Subdirectories are not entered, and a missing
// directory throws, which fails the test.
std::vector<std::filesystem::path> FilesIn(const std::string& dir, const std::string& extension) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        if (entry.is_regular_file() && (extension.empty() || entry.path().extension() == extension))
            files.push_back(entry.path());
    // Directory order is unspecified, so sorting makes each run replay the files in the same
    // sequence.
    std::sort(files.begin(), files.end());
    return files;
}

void Replay(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The whole file is read first, as the harness takes a pointer and a length. An empty file
    // becomes a length of 0.
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    movra::fuzz::RunMovraInput(bytes.data(), bytes.size());
}

TEST(FuzzRegression, KeptInputsReplayCleanly) {
    const auto files = FilesIn(std::string(MOVRA_TEST_DATA) + "/fuzz", "");
    // Without this check an empty directory would pass with nothing replayed.
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        // Names the input in the message of a failed check inside the harness.
        SCOPED_TRACE(file.filename().string());
        Replay(file);
    }
}

TEST(FuzzRegression, ConformanceFilesRunThroughTheHarness) {
    for (const auto& file : FilesIn(std::string(MOVRA_TEST_DATA) + "/conformance", ".mvr")) {
        SCOPED_TRACE(file.filename().string());
        Replay(file);
    }
}

TEST(FuzzRegression, EmptyAndTinyInputs) {
    // Lengths 0, 4 and 8 cover no data at all, the four characters alone, and the four bytes after
    // them.
    const uint8_t magic[] = {'M', 'V', 'R', '2', 1, 0, 0, 0};
    movra::fuzz::RunMovraInput(nullptr, 0);
    movra::fuzz::RunMovraInput(magic, 4);
    movra::fuzz::RunMovraInput(magic, sizeof magic);
}

}  // namespace
