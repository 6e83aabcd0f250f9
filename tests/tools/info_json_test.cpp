// movra-info --json gives valid JSON whose values agree with the
// description that came with each conformance file and with the file's
// own layout.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "json_value.h"
#include "run_tool.h"

namespace {

using movra::testing_tools::JsonValue;
using movra::testing_tools::ParseJson;
using movra::testing_tools::RunTool;
using movra::testing_tools::Slurp;

// Ends in a slash so that a sample's base name can be appended directly. One name leads to the
// video (.mvr), its description (.json) and one .trackN.pcm file for each described track.
const std::string kDir = std::string(MOVRA_TEST_DATA) + "/conformance/";

// EXPECT is used because ASSERT macros need a function that returns void. After a syntax error the
// test therefore goes on with whatever was read so far, and lookups of members that were not
// reached give the null value instead of crashing.
JsonValue Parse(const std::string& text) {
    JsonValue v;
    std::string error;
    EXPECT_TRUE(ParseJson(text, v, error)) << error;
    return v;
}

TEST(JsonReader, RejectsWhatIsNotJson) {
    // Several of these fail late: for "01" the number ends after the 0, and the 1 is then refused
    // as text after the value, just like the second object in "{} {}". "1." fails earlier, because
    // a digit must follow the point.
    for (const char* bad : {"", "{", "{\"a\":1,}", "[1 2]", "{\"a\":1,\"a\":2}", "01", "1.", "tru", "\"a\nb\"",
                            "{} {}", "{a:1}", "[1,]"}) {
        JsonValue v;
        std::string error;
        EXPECT_FALSE(ParseJson(bad, v, error)) << bad;
    }
    JsonValue v;
    std::string error;
    ASSERT_TRUE(ParseJson(" {\"a\": [1, -2.5e3, true, null, \"x\\u0041\"], \"b\": {}} ", v, error)) << error;
    EXPECT_EQ(v["a"][1].number, -2500);
    EXPECT_EQ(v["a"][4].text, "xA");
}

class InfoJson : public testing::TestWithParam<const char*> {};

TEST_P(InfoJson, AgreesWithTheFileDescription) {
    const std::string name = GetParam();
    const auto run = RunTool(MOVRA_INFO_EXE, {"--json", kDir + name + ".mvr"});
    // Stops the test here on failure, since the output of a failed run is not worth parsing. The
    // tool's own error text is shown as the reason.
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const JsonValue info = Parse(run.out);
    const JsonValue want = Parse(Slurp(kDir + name + ".json"));
    ASSERT_EQ(info.kind, JsonValue::Kind::Object);

    // JSON numbers are held as doubles, so whole numbers are compared exactly up to 2^53. The key
    // is added to the message because the loop shares one source line.
    for (const char* key : {"size", "width", "height", "shown_height", "frame_count", "records", "period_field",
                            "period_hundredths_ms", "flags"})
        EXPECT_EQ(info[key].number, want[key].number) << key;
    EXPECT_EQ(info["ring_frame"].boolean, want["ring_frame"].boolean);
    EXPECT_EQ(info["height_mode"].text, want["height_mode"].text);
    EXPECT_EQ(info["magic"].text, "MVR2");
    EXPECT_EQ(info["tree_block_size"].number, want["encoder"]["tree_block_size"].number);
    ASSERT_EQ(info["tree_sizes"].items.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(info["tree_sizes"][i].number, want["encoder"]["tree_sizes"][i].number);
    EXPECT_EQ(info["statistics"]["largest_record"].number, want["encoder"]["largest_record"].number);

    // Offsets follow from the record count and the tree block size.
    const double n = info["records"].number;
    // The header takes 104 bytes, the size table four bytes per record and the type table one.
    // With 11 records the type table starts at 104 + 44 = 148 and the tree block at 104 + 55 =
    // 159.
    EXPECT_EQ(info["offsets"]["size_table"].number, 104);
    EXPECT_EQ(info["offsets"]["type_table"].number, 104 + 4 * n);
    EXPECT_EQ(info["offsets"]["tree_block"].number, 104 + 5 * n);
    EXPECT_EQ(info["offsets"]["record0"].number, 104 + 5 * n + info["tree_block_size"].number);

    // Buffering: a preloaded file has no ring; a streamed one a ring of
    // whole 4096-byte blocks, at least 8192 bytes.
    const JsonValue& buffering = info["buffering"];
    if (buffering["mode"].text == "preload") {
        EXPECT_EQ(buffering["ring_size"].number, 0);
    } else {
        EXPECT_EQ(buffering["mode"].text, "ring");
        EXPECT_GE(buffering["ring_size"].number, 8192);
        // The cast is needed because % does not work on doubles.
        EXPECT_EQ(static_cast<uint64_t>(buffering["ring_size"].number) % 4096, 0u);
    }

    // Frame types: the per-type counts of the record type list.
    std::map<int, int> wantTypes;
    // The description lists one type per record while the tool reports totals, so the list is
    // tallied first: types 1, 0, 0 become {0: 2, 1: 1}. Comparing whole maps ignores order and
    // also catches a type that appears on one side alone.
    for (const JsonValue& t : want["encoder"]["record_types"].items) ++wantTypes[static_cast<int>(t.number)];
    std::map<int, int> gotTypes;
    for (const JsonValue& t : info["frame_types"].items)
        gotTypes[static_cast<int>(t["type"].number)] = static_cast<int>(t["count"].number);
    EXPECT_EQ(gotTypes, wantTypes);

    // Tracks: format, layout and totals (the totals are what the expected
    // sound file holds).
    ASSERT_EQ(info["tracks"].items.size(), want["tracks"].items.size());
    for (size_t i = 0; i < want["tracks"].items.size(); ++i) {
        const JsonValue& got = info["tracks"][i];
        const JsonValue& expected = want["tracks"][i];
        SCOPED_TRACE("track " + std::to_string(i));
        EXPECT_EQ(got["track"].number, expected["track"].number);
        EXPECT_EQ(got["format"].text, expected["format"].text);
        for (const char* key : {"bits", "channels", "rate", "lead_size"})
            EXPECT_EQ(got[key].number, expected[key].number) << key;
        EXPECT_EQ(got["compressed"].boolean, expected["compressed"].boolean);
        EXPECT_EQ(got["present"].boolean, expected["present"].boolean);
        const std::string pcm = kDir + name + ".track" + std::to_string(static_cast<int>(expected["track"].number)) + ".pcm";
        // This form of file_size throws when the file is missing, which the test framework reports
        // as a failure.
        const double bytes = static_cast<double>(std::filesystem::file_size(pcm));
        EXPECT_EQ(got["decoded_bytes"].number, bytes);
        // Bytes per second is rate times bytes per sample times channels: 22050 Hz, 16 bits,
        // stereo gives 22050 * 16 / 8 * 2 = 88200.
        EXPECT_EQ(got["bytes_per_second"].number,
                  expected["rate"].number * expected["bits"].number / 8 * expected["channels"].number);
        // The tool writes durations with three decimals, so rounding alone can move the value by
        // up to half a millisecond.
        EXPECT_NEAR(got["duration_seconds"].number, bytes / got["bytes_per_second"].number, 0.0005);
    }

    // Trees as the encoder reported them.
    const JsonValue& trees = info["trees"];
    // The tool writes null here when it could not read the tree block, and then none of the checks
    // below would mean anything.
    ASSERT_EQ(trees.kind, JsonValue::Kind::Object) << "no tree description";
    EXPECT_EQ(trees["tag"].number, want["encoder"]["tag"].number);
    EXPECT_EQ(trees["bits_used"].number, want["encoder"]["tree_block_bits"].number);
    EXPECT_EQ(trees["problem"].kind, JsonValue::Kind::Null);
    for (const char* tree : {"bitmap", "colour", "full", "type"}) {
        SCOPED_TRACE(tree);
        const JsonValue& got = trees[tree];
        const JsonValue& expected = want["encoder"]["trees"][tree];
        EXPECT_EQ(got["present"].boolean, expected["present"].boolean);
        // For an absent tree the tool writes no member but "present", so there is nothing more to
        // compare.
        if (!expected["present"].boolean) continue;
        for (const char* key : {"leaves", "nodes", "size", "longest_code"})
            EXPECT_EQ(got[key].number, expected[key].number) << key;
        // The description says "reused" or "sent (N leaves, ...)".
        for (const char* byteTree : {"low_byte_tree", "high_byte_tree"}) {
            const std::string said = expected[byteTree].text;
            // With a start position of 0, rfind can match only at the beginning, which makes this
            // a prefix test. "reused" gives npos and therefore false.
            const bool sent = said.rfind("sent (", 0) == 0;
            EXPECT_EQ(got[byteTree]["sent"].boolean, sent) << byteTree;
            if (sent) {
                // The prefix "sent (" is six characters long, so the rest starts with the count.
                // stod stops at the first character that cannot belong to a number: "12 leaves,
                // ..." gives 12.
                EXPECT_EQ(got[byteTree]["leaves"].number, std::stod(said.substr(6))) << byteTree;
            }
        }
        ASSERT_EQ(got["markers"].items.size(), 3u);
        for (size_t k = 0; k < 3; ++k) EXPECT_EQ(got["markers"][k].text, expected["markers"][k].text);
        // This list holds the indices of the markers that are leaves, so its length varies from 0
        // to 3 and has to agree before the entries are compared.
        ASSERT_EQ(got["marker_leaves"].items.size(), expected["marker_leaves"].items.size());
        for (size_t k = 0; k < expected["marker_leaves"].items.size(); ++k)
            EXPECT_EQ(got["marker_leaves"][k].number, expected["marker_leaves"][k].number);
    }
}

// A name added here needs its video, its description and its track sound files in the conformance
// directory.
INSTANTIATE_TEST_SUITE_P(Files, InfoJson, testing::Values("tiny_8x8", "anim_160x120", "ring_raw8", "doubled_96x64"));

}  // namespace

namespace {

// These files are compared with values written out below, not with a description file.
TEST(InfoJsonOddFiles, ReportsWhatTheDecoderMakesOfThem) {
    const std::string fuzzDir = std::string(MOVRA_TEST_DATA) + "/fuzz/";
    {
        // Both height bits set: neither applies, the picture is shown as stored.
        const auto run = RunTool(MOVRA_INFO_EXE, {"--json", fuzzDir + "doubled_both_height_bits.mvr"});
        ASSERT_EQ(run.status, 0) << run.err;
        const JsonValue info = Parse(run.out);
        // 6 is binary 110: the two height bits and nothing else.
        EXPECT_EQ(info["flags"].number, 6);
        EXPECT_EQ(info["height"].number, 64);
        EXPECT_EQ(info["shown_height"].number, 64);
        EXPECT_EQ(info["height_mode"].text, "none");
        EXPECT_EQ(info["problem"].kind, JsonValue::Kind::Null);
    }
    {
        // Opens (one pass never needs the ring frame's missing bytes), with
        // the shortfall reported.
        const auto run = RunTool(MOVRA_INFO_EXE, {"--json", fuzzDir + "ring_cut_in_ring_frame.mvr"});
        ASSERT_EQ(run.status, 0) << run.err;
        const JsonValue info = Parse(run.out);
        // The probe finds the 200 missing bytes (32604 - 32404), yet the decoder opens the file.
        // The finding is thus reported as a problem while the exit status stays 0.
        EXPECT_EQ(info["problem"].text,
                  "truncated: the records total 32604 bytes but only 32404 bytes follow the tree block");
        // The count comes from the header, so cutting the end of the file does not lower it.
        EXPECT_EQ(info["records"].number, 11);
    }
}

}  // namespace
