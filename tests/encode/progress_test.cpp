// The encoder's progress line: the time left comes from the pace of the
// step shown, measured from that step's start, on recorded clock readings.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "movra/movra.h"
#include "writer/movra_encode.h"
#include "test_util.h"

#ifdef MOVRA_HAVE_PROGRESS
#include "progress.h"
#endif

namespace {

#ifdef MOVRA_HAVE_PROGRESS
using movra::tools::Progress;
using movra::tools::ProgressText;

struct TextCase {
    uint64_t done, total;
    double elapsed;
    const char* expected;
};

TEST(ProgressText, TimeLeftFollowsThePaceSoFar) {
    const TextCase cases[] = {
        {0, 300, 0.0, "writing [..............................] 0/300 records"},
        // 1 record in 0.1 s: 299 more take 29.9 s.
        {1, 300, 0.1, "writing [..............................] 1/300 records, 0:30 left"},
        {150, 300, 1.5, "writing [###############...............] 150/300 records, 0:02 left"},
        {100, 300, 50.0, "writing [##########....................] 100/300 records, 1:40 left"},
        // Nothing left, or no time measured yet: no estimate.
        {300, 300, 3.0, "writing [##############################] 300/300 records"},
        {5, 300, 0.0, "writing [..............................] 5/300 records"},
        // A total of 0 shows a full bar.
        {0, 0, 1.0, "writing [##############################] 0/0 records"},
    };
    for (const TextCase& c : cases)
        EXPECT_EQ(ProgressText("writing", "records", c.done, c.total, c.elapsed), c.expected)
            << c.done << "/" << c.total << " after " << c.elapsed << " s";
}

TEST(ProgressText, PaceOfARun) {
    EXPECT_DOUBLE_EQ(movra::tools::UnitsPerSecond(300, 1.5), 200.0);
    EXPECT_DOUBLE_EQ(movra::tools::UnitsPerSecond(300, 0.0), 0.0);
}

// The drawn lines, each without its leading "\r\033[K".
std::vector<std::string> Lines(const std::string& drawn) {
    std::vector<std::string> out;
    const std::string clear = "\r\033[K";
    for (size_t at = drawn.find(clear); at != std::string::npos;) {
        const size_t next = drawn.find(clear, at + clear.size());
        out.push_back(drawn.substr(at + clear.size(), next == std::string::npos ? std::string::npos : next - at - clear.size()));
        at = next;
    }
    return out;
}

TEST(Progress, AStepIsTimedFromItsOwnStartNotFromTheStepBefore) {
    char* buffer = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&buffer, &size);
    ASSERT_NE(out, nullptr);
    double now = 100.0;
    {
        Progress p(true, true, out, [&] { return now; });
        p.Start("encoding", "frames", 300);
        now = 101.0;
        p.Step(100);  // 100 a second: 2 s left
        now = 103.0;
        p.Step(300);
        // Planning the trees takes 6 s and counts no records.
        p.Note("planning the trees");
        now = 109.0;
        p.Start("writing", "records", 300);
        now = 109.2;
        p.Step(1);  // 5 a second since writing began, not 1 in 6.2 s
        now = 109.25;
        p.Step(2);  // within a tenth of a second of the last line: not drawn
        now = 112.0;
        p.Step(300);
        p.Done();
    }
    std::fclose(out);
    const std::string drawn(buffer, size);
    std::free(buffer);
    const std::vector<std::string> expected = {
        "encoding [..............................] 0/300 frames",
        "encoding [##########....................] 100/300 frames, 0:02 left",
        "encoding [##############################] 300/300 frames",
        "planning the trees",
        "writing [..............................] 0/300 records",
        "writing [..............................] 1/300 records, 1:00 left",
        "writing [##############################] 300/300 records",
        "",
    };
    EXPECT_EQ(Lines(drawn), expected) << drawn;
}

TEST(Progress, NothingIsDrawnWhenQuietOrNotOnATerminal) {
    for (const auto& [show, terminal] : {std::pair{false, true}, std::pair{true, false}}) {
        char* buffer = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&buffer, &size);
        ASSERT_NE(out, nullptr);
        {
            Progress p(show, terminal, out, [] { return 1.0; });
            p.Start("encoding", "frames", 3);
            p.Step(3);
            p.Note("planning the trees");
            p.Done();
        }
        std::fclose(out);
        EXPECT_EQ(size, 0u);
        std::free(buffer);
    }
}
#endif

// What a sink has received when the writer reports progress.
class CountingSink : public movra::encode::ByteSink {
public:
    void Write(const uint8_t*, size_t n) override { written += n; }
    void Patch(uint64_t, const uint8_t*, size_t) override {}
    uint64_t written = 0;
};

TEST(WriterProgress, TheFirstReportComesWithTheTreesMadeAndNoRecordWritten) {
    movra::encode::MovieSettings s;
    s.width = 32;
    s.height = 16;
    s.ringFrame = true;
    movra::encode::MovieEncoder enc(s);
    const std::vector<uint8_t> pal = enctest::RepresentablePalette(2);
    for (int f = 0; f < 4; ++f) {
        std::vector<uint8_t> p(32 * 16);
        for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>((i / 3 + 5 * f) % 7);
        enc.AddFrame(p.data(), pal.data());
    }
    CountingSink sink;
    std::vector<std::pair<uint32_t, uint32_t>> calls;
    std::vector<uint64_t> writtenAt;
    enc.Finish(sink, [&](uint32_t done, uint32_t total) {
        calls.emplace_back(done, total);
        writtenAt.push_back(sink.written);
    });
    // Five records with the ring frame: 0 first, then one call a record.
    ASSERT_EQ(calls.size(), 6u);
    for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(calls[k], std::make_pair(k, 5u));
    // At the first call the header, the frame tables and the tree block are
    // out, and nothing of the records.
    const uint64_t head = MVR_HEADER_SIZE + 5 * 5 + enc.Report().treeBlockBytes;
    EXPECT_EQ(writtenAt[0], head);
    EXPECT_GT(writtenAt[1], head);
}

}  // namespace
