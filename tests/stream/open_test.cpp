// Opening and closing: validation, options in effect, buffering, the
// diagnostic lines and the files that are turned away.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "decode/trees.h"
#include "read_log.h"
#include "stream/reader.h"
#include "stream_support.h"

namespace movra::test {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;

// The size table of a 640x480, 1107-frame, 14 fps file (see the open
// statistics tests) with a 145913-byte tree block: record 0 starts at
// offset 151552 of the video.
FileSpec ExampleFile() {
    FileSpec spec;
    spec.width = 640;
    spec.height = 480;
    spec.framePeriod = -7100;
    spec.leadSize[0] = 94464;
    spec.treeSizes = {180464, 115768, 215440, 16728};
    spec.audioFormat[0] = 0xF0005622u;
    // The size is chosen for where it puts record 0: 104 bytes of header, 5 table bytes for each
    // of 1107 records (5535) and 145913 of tree block make 151552, which is exactly 37 blocks of
    // 4096.
    spec.treeBlock = AbsentTreeBlock(145913);
    // The 14 large records, 943 to 956, form the busiest second: 13 x 24584 + 24572 = 344164
    // bytes. With record 0 and the 1092 records of 7956 bytes the total is 9110112, and divided by
    // 1107 that truncates to the average of 8229.
    std::vector<uint32_t> sizes(1107, 7956);
    sizes[0] = 77996;
    for (int i = 943; i < 956; ++i) sizes[i] = 24584;
    sizes[956] = 24572;
    // The frame number goes into the pattern, so RecordIs can later tell whether a delivered
    // record is the right one and not just one of the right size.
    for (uint32_t i = 0; i < sizes.size(); ++i) spec.records.push_back(VideoRecord(PatternVideo(i, sizes[i])));
    return spec;
}

// True when the current record has the length the size table gives for this frame and holds that
// frame's pattern. It only works for files whose records were made by PatternVideo with their own
// index.
bool RecordIs(const Movra* m, uint32_t frame) {
    const size_t size = m->sizeTable[frame];
    // The length is settled before the bytes are compared, so memcmp stays inside the record.
    if (static_cast<size_t>(m->recordEnd - m->record) != size) return false;
    const Bytes expected = PatternVideo(frame, size);
    return std::memcmp(m->record, expected.data(), size) == 0;
}

TEST(Open, ExampleFileEmbeddedAtAnOffsetThroughAHandle) {
    const FileSpec spec = ExampleFile();
    ASSERT_EQ(FirstRecordOffset(spec), 151552u);
    // The 94720 bytes put before the video are 23 blocks and 512 bytes. Record 0 is block-aligned
    // within the video but not within the file, so alignment worked out from the start of the
    // video would show up as a wrong read position.
    TempFile file(BuildFile(spec), Bytes(94720, 0x77));
    const int fd = ::open(file.path().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The open takes the handle's current position as the start of the video, so the seek has to
    // come before it.
    ASSERT_EQ(::lseek(fd, 94720, SEEK_SET), 94720);
    // Watching starts before the open, because the reads checked first are the ones the open
    // itself makes.
    WatchReads(fd);
    // With MOVRA_OPT_FILE_HANDLE alone the descriptor travels as the pointer value itself.
    // Together with MOVRA_OPT_CALLER_STRUCT it is read from the memory pointed to, as
    // CallerMemoryBecomesTheStructure does.
    Movra* m = MovraOpen(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), MOVRA_OPT_FILE_HANDLE,
                         MOVRA_AUTO_BUFFER);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->period, 7100u);
    EXPECT_EQ(m->largestRecord, 77996u);
    EXPECT_EQ(m->bestSecondBytes, 344164u);
    // One more than 943, the zero-based index of the first large record.
    EXPECT_EQ(m->bestSecondStart, 944u);
    EXPECT_EQ(m->averageRecord, 8229u);
    // The busiest second rounded up to whole 4096-byte blocks: 344164 needs 85 of them, and 85 x
    // 4096 = 348160.
    EXPECT_EQ(m->ringCapacity, 348160u);
    EXPECT_EQ(m->recordBufferSize, 77996u);
    EXPECT_EQ(m->options & MOVRA_OPT_PRELOAD, 0u);
    // A position in the file, not in the video: 94720 + 151552.
    EXPECT_EQ(m->firstRecordPos, 246272u);
    EXPECT_EQ(m->file, fd);
    EXPECT_TRUE(RecordIs(m, 0));

    // The alignment read, then aligned reads only.
    const auto reads = LoggedReads();
    // Skips the reads of the header and tables, which lie before the first record and are not held
    // to block alignment.
    size_t first = 0;
    while (first < reads.size() && reads[first].position < 246272) ++first;
    ASSERT_LT(first, reads.size());
    EXPECT_EQ(reads[first].position, 246272);
    // Record 0 starts 512 bytes into a block, so 4096 - 512 = 3584 bytes bring the position to
    // 249856, the next multiple of 4096.
    EXPECT_EQ(reads[first].count, 3584u);
    ASSERT_LT(first + 1, reads.size());
    EXPECT_EQ(reads[first + 1].position, 249856);
    for (size_t i = first + 1; i < reads.size(); ++i) {
        EXPECT_EQ(reads[i].position % 4096, 0) << i;
        EXPECT_EQ(reads[i].count % 4096, 0u) << i;
    }

    // Playing on keeps every read aligned and delivers the right records.
    ClearReadLog();
    // Going on to frame 999 takes the reader through the large records at 943 to 956. Between
    // frames it reads ahead 0 to 4 times in turn, so records are fetched with the ring at varying
    // fill levels.
    for (uint32_t f = 1; f < 1000; ++f) {
        MovraAdvance(m);
        ASSERT_TRUE(RecordIs(m, f)) << f;
        for (int k = 0; k < static_cast<int>(f % 5); ++k) stream::ReadAheadBlock(m);
    }
    for (const ReadCall& r : LoggedReads()) {
        EXPECT_EQ(r.position % 4096, 0);
        EXPECT_EQ(r.count % 4096, 0u);
        EXPECT_LE(r.count, 16384u);
    }
    // The log is detached before the descriptor is closed, as the number may be given to another
    // file afterwards.
    UnwatchReads();
    MovraClose(m);
    // The caller keeps the handle.
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
    ::close(fd);
}

// An option asking for a height mode replaces the file's own flag, and the header is rewritten to
// match. Either mode alone turns the stored 8 lines into 16. Both flags together leave the height
// at 8 with no mode option set, and MOVRA_OPT_NO_SCALING drops both flags while the ring frame
// flag stays.
TEST(Open, HeightModesAndTheOptionsInEffect) {
    struct Case {
        uint32_t flags, options;
        uint32_t wantFlags, wantMode, wantHeight;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 8},
        {MVR_FLAG_INTERLACED, 0, MVR_FLAG_INTERLACED, MOVRA_OPT_INTERLACE, 16},
        {MVR_FLAG_DOUBLED, 0, MVR_FLAG_DOUBLED, MOVRA_OPT_DOUBLE, 16},
        {MVR_FLAG_INTERLACED | MVR_FLAG_DOUBLED, 0, MVR_FLAG_INTERLACED | MVR_FLAG_DOUBLED, 0, 8},
        {0, MOVRA_OPT_INTERLACE, MVR_FLAG_INTERLACED, MOVRA_OPT_INTERLACE, 16},
        {MVR_FLAG_INTERLACED, MOVRA_OPT_DOUBLE, MVR_FLAG_DOUBLED, MOVRA_OPT_DOUBLE, 16},
        {MVR_FLAG_INTERLACED | MVR_FLAG_DOUBLED, MOVRA_OPT_NO_SCALING, 0, 0, 8},
        {MVR_FLAG_DOUBLED | MVR_FLAG_RING_FRAME, MOVRA_OPT_NO_SCALING, MVR_FLAG_RING_FRAME, 0, 8},
    };
    for (const Case& c : cases) {
        FileSpec spec = PatternFile(3, 16, (c.flags & MVR_FLAG_RING_FRAME) != 0);
        spec.flags = c.flags;
        TempFile file(BuildFile(spec));
        // An option that has nothing to do with height is added to each case, to show that working
        // out the mode leaves the other bits alone.
        const uint32_t asked = c.options | MOVRA_OPT_NEVER_SKIP;
        Movra* m = MovraOpen(file.path().c_str(), asked, MOVRA_AUTO_BUFFER);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->header.flags, c.wantFlags) << c.flags << " " << c.options;
        EXPECT_EQ(m->header.height, c.wantHeight) << c.flags << " " << c.options;
        // MOVRA_OPT_NO_SCALING serves as the mask here. The expected values need it to cover both
        // the interlace and the double bit.
        EXPECT_EQ(m->options & MOVRA_OPT_NO_SCALING, c.wantMode) << c.flags << " " << c.options;
        EXPECT_NE(m->options & MOVRA_OPT_NEVER_SKIP, 0u);
        MovraClose(m);
    }
}

// Four tracks are asked for, but track 0 has no format in this file and track 5 lacks the present
// bit. Only 1 and 4 stay in the options, and the lower of them becomes the master track.
TEST(Open, TrackBitsOnlyForTracksThatOpened) {
    FileSpec spec = PatternFile(3, 64);
    spec.audioFormat[1] = 0x40001F40u;  // raw 8-bit mono 8000 Hz
    spec.audioFormat[4] = 0x40001F40u;
    spec.audioFormat[5] = 0x30001F40u;  // present bit clear
    TempFile file(BuildFile(spec));
    Movra* m = MovraOpen(file.path().c_str(),
                         MOVRA_OPT_TRACK(0) | MOVRA_OPT_TRACK(1) | MOVRA_OPT_TRACK(4) | MOVRA_OPT_TRACK(5),
                         MOVRA_AUTO_BUFFER);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->options & MOVRA_OPT_ALL_TRACKS, MOVRA_OPT_TRACK(1) | MOVRA_OPT_TRACK(4));
    EXPECT_EQ(m->masterTrack, 1);
    EXPECT_EQ(m->tracks[0], nullptr);
    EXPECT_NE(m->tracks[1], nullptr);
    EXPECT_EQ(m->tracks[5], nullptr);
    MovraClose(m);

    // The fake driver's answer is shared state, so it is put back right after the open and before
    // the assertions, which could leave the test early.
    FakeDriverAcceptsTracks() = false;
    m = MovraOpen(file.path().c_str(), MOVRA_OPT_TRACK(1), MOVRA_AUTO_BUFFER);
    FakeDriverAcceptsTracks() = true;
    ASSERT_NE(m, nullptr);  // a refused track is not an error of the open
    EXPECT_EQ(m->options & MOVRA_OPT_ALL_TRACKS, 0u);
    EXPECT_EQ(m->masterTrack, -1);
    MovraClose(m);
}

// The override counts only when the option asks for it, as the second open shows. A rate of 15
// gives 100000 / 15 = 6666 hundredths of a millisecond, stored negative because a positive field
// means whole milliseconds. The value outlives an open, so the test sets it back to 0, which with
// the option gives a period of 0.
TEST(Open, RateOverrideReplacesThePeriodField) {
    MovraSetFrameRateOverride(15);
    TempFile file(BuildFile(PatternFile(3, 16)));
    Movra* m = MovraOpen(file.path().c_str(), MOVRA_OPT_RATE_OVERRIDE, MOVRA_AUTO_BUFFER);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->header.framePeriod, -6666);
    EXPECT_EQ(m->period, 6666u);
    MovraClose(m);
    m = MovraOpen(file.path().c_str(), 0, MOVRA_AUTO_BUFFER);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->header.framePeriod, 100);
    EXPECT_EQ(m->period, 10000u);
    MovraClose(m);
    MovraSetFrameRateOverride(0);
    m = MovraOpen(file.path().c_str(), MOVRA_OPT_RATE_OVERRIDE, MOVRA_AUTO_BUFFER);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->period, 0u);
    MovraClose(m);
}

// A small file is preloaded without being asked: 10 x 1500 = 15000 bytes set the preload option,
// while 40000 bytes are streamed unless the caller asks otherwise. Preloading leaves no ring and
// no open file, and its record buffer holds all the records instead of the largest one.
TEST(Open, BufferingFollowsTheRecordTotal) {
    struct Case {
        const char* what;
        uint32_t records, recordSize, extraBuffer, options;
        bool preload;
        uint32_t ring;
    };
    const Case cases[] = {
        {"40000 bytes streamed", 10, 4000, MOVRA_AUTO_BUFFER, 0, false, 12288},
        {"15000 bytes preloaded", 10, 1500, MOVRA_AUTO_BUFFER, 0, true, 0},
        {"extraBuffer 0 streams through 8192", 10, 4000, 0, 0, false, 8192},
        {"preload asked for", 10, 4000, MOVRA_AUTO_BUFFER, MOVRA_OPT_PRELOAD, true, 0},
    };
    for (const Case& c : cases) {
        TempFile file(BuildFile(PatternFile(c.records, c.recordSize)));
        // Counted after the temporary file is made and before the open, so a difference later on
        // comes from the open itself.
        const int before = OpenDescriptorCount();
        Movra* m = MovraOpen(file.path().c_str(), c.options, c.extraBuffer);
        ASSERT_NE(m, nullptr) << c.what;
        EXPECT_EQ((m->options & MOVRA_OPT_PRELOAD) != 0, c.preload) << c.what;
        EXPECT_EQ(m->ringCapacity, c.ring) << c.what;
        if (c.preload) {
            EXPECT_EQ(m->file, -1) << c.what;
            EXPECT_EQ(m->ringBase, nullptr) << c.what;
            EXPECT_EQ(m->recordBufferSize, c.records * c.recordSize) << c.what;
            EXPECT_EQ(OpenDescriptorCount(), before) << c.what;  // closed at open
        } else {
            EXPECT_EQ(m->recordBufferSize, c.recordSize) << c.what;
        }
        EXPECT_TRUE(RecordIs(m, 0)) << c.what;
        for (uint32_t f = 1; f < c.records; ++f) {
            MovraAdvance(m);
            EXPECT_TRUE(RecordIs(m, f)) << c.what << " " << f;
        }
        MovraClose(m);
        EXPECT_EQ(OpenDescriptorCount(), before) << c.what;
    }
}

// With an extra buffer of 0 the ring is 8192 bytes, far less than the 80000 bytes of records, so
// the fill stops because the ring is full and not because the file ends.
TEST(Open, FillReadAheadFillsTheRingAndCountsItAsForeground) {
    TempFile file(BuildFile(PatternFile(40, 2000)));
    Movra* m = MovraOpen(file.path().c_str(), MOVRA_OPT_FILL_READAHEAD, 0);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->ringCapacity, 8192u);
    // Less than one 4096-byte block is free, so no further whole block would fit.
    EXPECT_GT(m->ringBytes, 8192u - 4096u);
    EXPECT_LE(m->ringBytes, m->ringCapacity);
    EXPECT_EQ(m->ringPeak, m->ringBytes);
    // Read-ahead done during the open is booked as ordinary reading, which leaves the background
    // counters at zero for playing.
    EXPECT_EQ(m->aheadBytes, 0u);
    EXPECT_EQ(m->aheadTime, 0u);
    // Everything read so far, header and tables included.
    EXPECT_EQ(m->readBytes, m->nextPos + m->ringBytes);
    EXPECT_EQ(m->readTimeAtOpen, m->readTime);
    MovraClose(m);
}

TEST(Open, CallerMemoryBecomesTheStructure) {
    TempFile file(BuildFile(PatternFile(3, 16)));
    // The extra 16 bytes leave room to move the start up to a 16-byte boundary. An address ending
    // in 8 moves by 8, and one already aligned moves by the full 16. The 0xCC fill makes bytes
    // that the open or the close leaves untouched visible.
    std::vector<uint8_t> memory(sizeof(Movra) + 16, 0xCC);
    auto* place = reinterpret_cast<Movra*>(memory.data() + 16 - reinterpret_cast<uintptr_t>(memory.data()) % 16);
    // The file name lies in the same memory that becomes the structure, so the open has to take it
    // out before it clears or fills the place.
    std::strcpy(reinterpret_cast<char*>(place), file.path().c_str());
    Movra* m = MovraOpen(place, MOVRA_OPT_CALLER_STRUCT, MOVRA_AUTO_BUFFER);
    ASSERT_EQ(m, place);
    EXPECT_EQ(m->memInUse >= sizeof(Movra), true);
    EXPECT_TRUE(RecordIs(m, 0));
    MovraClose(m);  // cleared, not freed
    for (size_t i = 0; i < sizeof(Movra); ++i) ASSERT_EQ(reinterpret_cast<uint8_t*>(place)[i], 0) << i;

    // The same memory serves again, now with a 32-bit descriptor at its start in place of a name.
    // Closing the Movra must leave this descriptor open, as it belongs to the caller.
    const int fd = ::open(file.path().c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const int32_t handle = fd;
    std::memcpy(place, &handle, sizeof handle);
    m = MovraOpen(place, MOVRA_OPT_CALLER_STRUCT | MOVRA_OPT_FILE_HANDLE, MOVRA_AUTO_BUFFER);
    ASSERT_EQ(m, place);
    EXPECT_TRUE(RecordIs(m, 0));
    MovraClose(m);
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
    ::close(fd);
}

TEST(Open, DiagnosticLines) {
    TempFile file(BuildFile(PatternFile(3, 16)));
    // The debug switch is read once and then remembered. This open makes sure that has happened,
    // so that turning the switch off in the profile leaves the lines below still printed.
    MovraClose(MovraOpen(file.path().c_str(), 0, MOVRA_AUTO_BUFFER));  // the switch is read by now
    WriteDebugProfile(0);  // not read again

    CaptureStderr();
    Movra* m = MovraOpen(file.path().c_str(), 0, MOVRA_AUTO_BUFFER);
    ASSERT_NE(m, nullptr);
    // The address is printed as a signed decimal number, and it is turned into text while the
    // structure still exists.
    const std::string address = std::to_string(reinterpret_cast<intptr_t>(m));
    MovraClose(m);
    std::string out = GetCapturedStderr();
    EXPECT_EQ(out, "MovraOpen - file: " + file.path() + "\nMovraOpen returned: " + address +
                       "\nMovraClose: " + address + "\n");

    const int fd = ::open(file.path().c_str(), O_RDONLY);
    CaptureStderr();
    m = MovraOpen(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), MOVRA_OPT_FILE_HANDLE, MOVRA_AUTO_BUFFER);
    MovraClose(m);
    out = GetCapturedStderr();
    // Searching backwards from position 0 can only match at the very start, so this tests the
    // first line and lets the address lines after it vary.
    EXPECT_EQ(out.rfind("MovraOpen - file handle: " + std::to_string(fd) + "\n", 0), 0u) << out;
    ::close(fd);

    // The first open names its file before the failure. The second, with the handle in the
    // caller's memory, prints the failure line alone.
    CaptureStderr();
    EXPECT_EQ(MovraOpen("/nonexistent/movra/file.mvr", 0, MOVRA_AUTO_BUFFER), nullptr);
    int32_t bad = -1;
    EXPECT_EQ(MovraOpen(&bad, MOVRA_OPT_FILE_HANDLE | MOVRA_OPT_CALLER_STRUCT, MOVRA_AUTO_BUFFER), nullptr);
    out = GetCapturedStderr();
    EXPECT_EQ(out,
              "MovraOpen - file: /nonexistent/movra/file.mvr\nCouldn't open the Movra file\n"
              "Couldn't open the Movra file\n");
    // Puts the profile back for tests that run in a fresh process.
    WriteDebugProfile(1);
}

TEST(Open, NullArgumentsDoNothing) {
    EXPECT_EQ(MovraOpen(nullptr, 0, MOVRA_AUTO_BUFFER), nullptr);
    MovraClose(nullptr);
    EXPECT_EQ(MovraFrameDecode(nullptr), 0);
    MovraAdvance(nullptr);
    EXPECT_EQ(MovraFramePending(nullptr), 0u);
}

// Files that must be turned away: null, the file closed again, one debug
// line, and the reason MovraOpenError gives.
TEST(Open, MalformedFilesAreRejected) {
    struct Case {
        const char* what;
        Bytes file;
        uint32_t options;
        const char* line;
        std::string reason;
    };
    std::vector<Case> cases;
    // The file is built when a case is added, so the one spec variable can be reset and reused for
    // the next case.
    auto add = [&cases](const char* what, const FileSpec& spec, const char* line, std::string reason,
                        uint32_t options = 0) { cases.push_back({what, BuildFile(spec), options, line, reason}); };
    FileSpec spec = PatternFile(3, 16);
    spec.magic = "MVR1";
    add("wrong magic", spec, "Wasn't a Movra file", "not a Movra file (it does not start with \"MVR2\")");
    {
        // 60 bytes still hold the magic, so the reason is the missing rest of the 104-byte header.
        // With 3 bytes the magic itself is incomplete, and the file counts as not a Movra file at
        // all. The printed line is the same for both.
        Bytes shortHeader = BuildFile(PatternFile(3, 16));
        shortHeader.resize(60);
        cases.push_back({"header cut short", shortHeader, 0, "Wasn't a Movra file",
                         "truncated: 60 bytes, shorter than the 104-byte header"});
        shortHeader.resize(3);
        cases.push_back({"shorter than the magic", shortHeader, 0, "Wasn't a Movra file",
                         "not a Movra file (it does not start with \"MVR2\")"});
    }
    spec = PatternFile(3, 16);
    spec.frameCount = 0;
    // An empty table is given explicitly to agree with the count of 0.
    spec.sizeTable = std::vector<uint32_t>{};
    add("no frames", spec, "Movra file has no frames", "the header says the video has no frames");
    const std::string pictureCaps = " is out of range (at most 16384 pixels a side and 67108864 in all)";
    spec = PatternFile(3, 16);
    spec.width = 16388;
    add("width beyond 16384", spec, "Movra picture size out of range", "the picture size 16388 x 8" + pictureCaps);
    // Each side is checked against 16384, and then the product against 67108864. The second case
    // has both sides exactly at the limit, yet 16384 x 16384 = 268435456 pixels.
    spec = PatternFile(3, 16);
    spec.width = 16384;
    spec.height = 16384;
    add("too many pixels", spec, "Movra picture size out of range", "the picture size 16384 x 16384" + pictureCaps);
    spec = PatternFile(3, 16);
    // The space needed is 104 + 5 x 1073741824 = 5368709224 bytes, more than 32 bits can hold, so
    // the check has to be done in 64 bits to give this figure.
    spec.frameCount = 0x40000000u;
    add("frame count past the end of the file", spec, "Movra file is truncated",
        "truncated: the frame tables of 1073741824 records need 5368709224 bytes but the file has " +
            std::to_string(BuildFile(spec).size()) + " bytes");
    spec = PatternFile(3, 16);
    // The ring frame adds one record, and 0xFFFFFFFF + 1 is 0 in 32 bits. Without a check of its
    // own the file would seem to have no records and pass the size test.
    spec.frameCount = 0xFFFFFFFFu;
    spec.flags = MVR_FLAG_RING_FRAME;
    add("frame count that wraps with the ring frame", spec, "Movra file is truncated",
        "the header's frame count is too large");
    spec = PatternFile(3, 16);
    spec.treeBlockSize = 100000;
    add("tree block past the end of the file", spec, "Movra file is truncated",
        "truncated: the tree block of 100000 bytes runs past the end of the file");
    {
        FileSpec cut = PatternFile(3, 16);
        cut.treeBlock = AbsentTreeBlock(64);
        Bytes bytes = BuildFile(cut);
        // The first cut keeps the header, the 15 table bytes and 10 of the 64 tree block bytes.
        // The second stops one byte short of the tables' end at 119, so the tables are reported
        // and not the tree block.
        bytes.resize(104 + 15 + 10);
        cases.push_back({"tables cut short", bytes, 0, "Movra file is truncated",
                         "truncated: the tree block of 64 bytes runs past the end of the file"});
        bytes.resize(104 + 14);
        cases.push_back({"tables cut short of their end", bytes, 0, "Movra file is truncated",
                         "truncated: the frame tables of 3 records need 119 bytes but the file has 118 bytes"});
    }
    spec = PatternFile(3, 16);
    // The four sizes add up to exactly 16777216, so the fixed part of the store is what takes the
    // total over the limit.
    spec.treeSizes = {0x400000, 0x400000, 0x400000, 0x400000};
    add("tree store of 16 MiB", spec, "Movra tree sizes out of range",
        "the header's tree sizes are out of range (a tree store of " +
            std::to_string(decode::MovraTreeStoreFixedSize() + 0x1000000u) + " bytes, under 16777216 allowed)");
    spec = PatternFile(3, 16);
    spec.treeBlock = Bytes{0xFF, 0xFF, 0xFF, 0xFF};  // a byte tree of internal nodes only
    spec.treeSizes = {64, 64, 64, 64};
    add("tree block that runs out", spec, "Movra tree block is malformed", "the tree block is malformed");
    spec = PatternFile(3, 16);
    spec.sizeTable = std::vector<uint32_t>{16, 1000000, 16};
    add("record larger than the file", spec, "Movra frame sizes exceed the file",
        "truncated: the records total 1000032 bytes but only 48 bytes follow the tree block");
    spec = PatternFile(3, 16);
    // The sum is 3 x 2147483632 = 6442450896. In 32 bits it would wrap to 2147483600, and the
    // reason would give the wrong total.
    spec.sizeTable = std::vector<uint32_t>{0x7FFFFFF0u, 0x7FFFFFF0u, 0x7FFFFFF0u};
    add("record sizes summing past 4 GiB", spec, "Movra frame sizes exceed the file",
        "truncated: the records total 6442450896 bytes but only 48 bytes follow the tree block");
    spec = PatternFile(3, 16);
    // Each record alone is smaller than the 48 bytes present, but together they need 72.
    // Preloading reads them all at the open, so the shortage counts at once, whereas a streamed
    // file may open and play up to its cut, as in TruncatedRecordsPlayUntilTheReadFails.
    spec.sizeTable = std::vector<uint32_t>{16, 16, 40};
    add("preloading a file shorter than its records", spec, "Movra frame sizes exceed the file",
        "truncated: the records total 72 bytes but only 48 bytes follow the tree block", MOVRA_OPT_PRELOAD);

    for (const Case& c : cases) {
        TempFile file(c.file);
        const int before = OpenDescriptorCount();
        CaptureStderr();
        Movra* m = MovraOpen(file.path().c_str(), c.options, MOVRA_AUTO_BUFFER);
        const std::string out = GetCapturedStderr();
        EXPECT_EQ(m, nullptr) << c.what;
        // An open that wrongly succeeds is closed again, so its descriptor does not disturb the
        // count below or the cases that follow.
        if (m != nullptr) MovraClose(m);
        // The newlines on both sides make it a whole line of its own, coming after the one that
        // names the file.
        EXPECT_NE(out.find(std::string("\n") + c.line + "\n"), std::string::npos) << c.what << ": " << out;
        EXPECT_EQ(MovraOpenError(), c.reason) << c.what;
        EXPECT_EQ(OpenDescriptorCount(), before) << c.what;
    }
}

// What a caller learns from MovraOpenError when there is no file to read,
// and that a later open that succeeds clears it.
TEST(Open, OpenErrorNamesWhatStoodInTheWay) {
    TempFile good(BuildFile(PatternFile(3, 16)));
    const std::string folder = std::filesystem::path(good.path()).parent_path().string();
    int32_t closedHandle = -1;
    struct Case {
        const char* what;
        const void* source;
        uint32_t options;
        std::string reason;
    };
    // The cases keep bare pointers into these strings and to closedHandle, so all of them must
    // live until the loop is done.
    const std::string missing = good.path() + ".missing";
    const Case cases[] = {
        {"missing file", missing.c_str(), 0, "cannot open: No such file or directory"},
        {"a directory", folder.c_str(), 0, "is a directory"},
        {"no file", nullptr, 0, "no file given"},
        {"an invalid handle", &closedHandle, MOVRA_OPT_FILE_HANDLE | MOVRA_OPT_CALLER_STRUCT,
         "cannot open: Bad file descriptor"},
    };
    for (const Case& c : cases) {
        Movra* m = MovraOpen(c.source, c.options, MOVRA_AUTO_BUFFER);
        EXPECT_EQ(m, nullptr) << c.what;
        EXPECT_EQ(MovraOpenError(), c.reason) << c.what;
        // A good open after each failure proves that the text is cleared, and it also keeps one
        // case's reason from passing for the next one's.
        Movra* opened = MovraOpen(good.path().c_str(), 0, MOVRA_AUTO_BUFFER);
        ASSERT_NE(opened, nullptr);
        EXPECT_STREQ(MovraOpenError(), "") << "after " << c.what;
        MovraClose(opened);
    }
}

// The reason is the calling thread's own: an open failing on another
// thread leaves it as it was.
TEST(Open, OpenErrorIsKeptPerThread) {
    EXPECT_EQ(MovraOpen("/nonexistent/movra/file.mvr", 0, MOVRA_AUTO_BUFFER), nullptr);
    std::string other;
    // The new thread first sees an empty text although this thread has just failed, then gets a
    // reason of its own from opening a directory. The join comes before the string is read, so the
    // two threads never touch it at once.
    std::thread([&other] {
        other = MovraOpenError();
        EXPECT_EQ(MovraOpen("/", 0, MOVRA_AUTO_BUFFER), nullptr);
        other += "|" + std::string(MovraOpenError());
    }).join();
    EXPECT_EQ(other, "|is a directory");
    EXPECT_STREQ(MovraOpenError(), "cannot open: No such file or directory");
}

// A file cut inside its records opens and plays until the cut.
TEST(Open, TruncatedRecordsPlayUntilTheReadFails) {
    Bytes bytes = BuildFile(PatternFile(20, 3000));
    const uint32_t first = FirstRecordOffset(PatternFile(20, 3000));
    // Records 0 to 11 are whole, and record 12 has 100 of its 3000 bytes.
    bytes.resize(first + 12 * 3000 + 100);  // record 12 is cut
    TempFile file(bytes);
    Movra* m = MovraOpen(file.path().c_str(), 0, MOVRA_AUTO_BUFFER);
    ASSERT_NE(m, nullptr);
    // The test depends on streaming: 60000 bytes are declared but only 36100 are there, which a
    // preloading open would turn away.
    ASSERT_EQ(m->options & MOVRA_OPT_PRELOAD, 0u);
    for (uint32_t f = 1; f < 12; ++f) {
        MovraAdvance(m);
        ASSERT_TRUE(RecordIs(m, f)) << f;
        EXPECT_EQ(m->readFailed, 0u);
    }
    // The advance still moves to frame 12 when its read fails, but from then on nothing is pending
    // and decoding returns 0. The failure mark stays set for the rest of the file.
    MovraAdvance(m);
    EXPECT_EQ(m->currentFrame, 12u);
    EXPECT_EQ(m->readFailed, 1u);
    EXPECT_EQ(MovraFrameDecode(m), 0);
    EXPECT_EQ(m->framesDecoded, 0u);
    EXPECT_EQ(MovraFramePending(m), 0u);
    // Advancing only counts on, so the player reaches the end quickly.
    const uint8_t* record = m->record;
    // The record pointer staying the same shows that no later record is fetched once a read has
    // failed; only the frame number goes up.
    for (uint32_t f = 13; f < 20; ++f) {
        MovraAdvance(m);
        EXPECT_EQ(m->currentFrame, f);
        EXPECT_EQ(m->record, record);
    }
    EXPECT_EQ(m->readFailed, 1u);
    MovraClose(m);
}

}  // namespace
}  // namespace movra::test
