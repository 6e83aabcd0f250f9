/*
 * Runs a player program as a child process and turns the files it recorded into memory structures
 * that tests can compare. Both public run functions go through PlayIn, which passes the recording
 * folder in the environment, waits for the program and then reads pictures and sound back.
 * ExpectedFramesRgb brings reference frames into the same RGB layout, so the two sides can be
 * compared directly.
 */
#include "player/recorded_run.h"

#include <fstream>
#include <sstream>

#include "link/process.h"

namespace movra::player_test {

std::string ConformanceFile(const std::string& name) { return std::string(MOVRA_TEST_DATA) + "/conformance/" + name; }

namespace {
RecordedRun PlayIn(const std::string& program, const std::vector<std::string>& args, const std::string& screen,
                   const std::vector<std::string>& extraEnv);
}

RecordedRun PlayRecorded(const std::vector<std::string>& args, const std::string& screen,
                         const std::vector<std::string>& extraEnv) {
    return PlayIn(MOVRA_PLAYER_EXE, args, screen, extraEnv);
}

RecordedRun PlayRecordedProgram(const std::string& program, const std::vector<std::string>& args) {
    return PlayIn(program, args, "1024x768x32", {});
}

namespace {
RecordedRun PlayIn(const std::string& program, const std::vector<std::string>& args, const std::string& screen,
                   const std::vector<std::string>& extraEnv) {
    // The folder has to outlive all the reading below, since the recording lies inside it.
    link_test::TempFolder dir;
    const std::string rec = dir.path() + "/rec";
    std::vector<std::string> env = {"MOVRA_PLATFORM=headless", "MOVRA_HEADLESS_CLOCK=virtual",
                                    "MOVRA_HEADLESS_SCREEN=" + screen, "MOVRA_HEADLESS_RECORD=" + rec};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    const link_test::Run run = link_test::RunProgram(program, args, env);
    RecordedRun out;
    out.status = run.status;
    out.out = run.out;
    out.err = run.err;
    const std::vector<uint8_t> rgb = ReadWholeFile(rec + "/screen.rgb");
    std::ifstream txt(rec + "/screen.txt");
    size_t offset = 0;
    for (Snapshot s; txt >> s.time >> s.frame >> s.width >> s.height;) {
        // Widened to size_t before multiplying, so large sizes don't wrap at 32 bits. A 160 x 120
        // picture takes 57600 bytes.
        const size_t n = size_t{s.width} * s.height * 3;
        // screen.rgb holds the pictures back to back in the order of the text lines. If it ends
        // early, the incomplete picture and those after it are left out.
        if (offset + n > rgb.size()) break;
        s.rgb.assign(rgb.begin() + static_cast<std::ptrdiff_t>(offset), rgb.begin() + static_cast<std::ptrdiff_t>(offset + n));
        offset += n;
        out.snapshots.push_back(std::move(s));
    }
    // Tracks are numbered from 0 without gaps; the first missing or unreadable text file ends the
    // list.
    for (int k = 0;; ++k) {
        std::ifstream info(rec + "/audio-" + std::to_string(k) + ".txt");
        AudioTrackRecord a;
        if (!(info >> a.rate >> a.bits >> a.channels)) break;
        a.pcm = ReadWholeFile(rec + "/audio-" + std::to_string(k) + ".pcm");
        out.audio.push_back(std::move(a));
    }
    return out;
}
}  // namespace

std::vector<std::vector<uint8_t>> ExpectedFramesRgb(const std::string& path, uint32_t width, uint32_t height) {
    const std::vector<uint8_t> bytes = ReadWholeFile(path);
    // An 8 x 8 frame takes 768 + 64 = 832 bytes. An incomplete entry at the end is ignored.
    const size_t entry = 768 + size_t{width} * height;
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 0; at + entry <= bytes.size(); at += entry) {
        std::vector<uint8_t> rgb(size_t{width} * height * 3);
        for (size_t i = 0; i < size_t{width} * height; ++i) {
            const uint8_t index = bytes[at + 768 + i];
            // Each frame has its own palette at the start of its entry, 3 bytes per colour: index
            // 2 is found at bytes 6 to 8.
            for (int c = 0; c < 3; ++c) rgb[3 * i + c] = bytes[at + 3 * index + c];
        }
        frames.push_back(std::move(rgb));
    }
    return frames;
}

}  // namespace movra::player_test
