// Runs the real movraplay on the recording headless backend (virtual clock)
// and reads back what it showed and played.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/file_builder.h"

namespace movra::player_test {

struct Snapshot {
    uint32_t time = 0, frame = 0, width = 0, height = 0;
    std::vector<uint8_t> rgb;  // width x height x 3, top row first
};

struct AudioTrackRecord {
    uint32_t rate = 0, bits = 0, channels = 0;
    std::vector<uint8_t> pcm;
};

struct RecordedRun {
    int status = -1;
    std::string out, err;
    std::vector<Snapshot> snapshots;
    std::vector<AudioTrackRecord> audio;
};

RecordedRun PlayRecorded(const std::vector<std::string>& args, const std::string& screen = "1024x768x32",
                         const std::vector<std::string>& extraEnv = {});

// The same for another program (a self-playing copy of the player).
RecordedRun PlayRecordedProgram(const std::string& program, const std::vector<std::string>& args);

std::string ConformanceFile(const std::string& name);
using movra::test::ReadWholeFile;

// The expected frames of a conformance file: each 768 bytes of palette and
// the shown picture's indices, turned into RGB rows.
std::vector<std::vector<uint8_t>> ExpectedFramesRgb(const std::string& path, uint32_t width, uint32_t height);

}  // namespace movra::player_test
