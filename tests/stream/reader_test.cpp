// The byte reader: ring and direct reads against the file's contents,
// aligned file reads, the simulated read rate, seeks.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <random>
#include <thread>
#include <unistd.h>
#include <vector>

#include "read_log.h"
#include "stream/reader.h"
#include "stream_support.h"

namespace movra::test {
namespace {

using stream::ReadAheadBlock;
using stream::ReadBytes;

// A streamed file opened through a watched handle placed after a prefix.
struct WatchedFile {
    Bytes video;
    Bytes prefix;
    std::unique_ptr<TempFile> file;
    int fd = -1;
    Movra* movra = nullptr;

    WatchedFile(const FileSpec& spec, size_t prefixSize, uint32_t extraBuffer, uint32_t options = 0)
        : video(BuildFile(spec)), prefix(prefixSize, 0x11) {
        file = std::make_unique<TempFile>(video, prefix);
        fd = ::open(file->path().c_str(), O_RDONLY);
        ::lseek(fd, static_cast<off_t>(prefixSize), SEEK_SET);
        WatchReads(fd);
        movra = MovraOpen(reinterpret_cast<void*>(static_cast<intptr_t>(fd)), MOVRA_OPT_FILE_HANDLE | options,
                          extraBuffer);
    }
    ~WatchedFile() {
        UnwatchReads();
        MovraClose(movra);
        ::close(fd);
    }
    // Byte at absolute file position pos.
    uint8_t At(size_t pos) const { return pos < prefix.size() ? prefix[pos] : video[pos - prefix.size()]; }
    size_t FileSize() const { return prefix.size() + video.size(); }
};

// Every read after the open's alignment read is aligned, except the one
// alignment read after each seek that leaves the ring.
void ExpectAlignedReads(const std::vector<ReadCall>& reads, int64_t from, size_t allowedAlignmentReads) {
    size_t alignment = 0;
    for (const ReadCall& r : reads) {
        // Reads at the end of the file (after its short last block) find nothing.
        if (r.position < from || r.result == 0) continue;
        EXPECT_LE(r.count, 16384u);
        if (r.position % 4096 == 0) {
            EXPECT_EQ(r.count % 4096, 0u) << r.position;
        } else {
            EXPECT_EQ((r.position + static_cast<int64_t>(r.count)) % 4096, 0) << r.position;
            ++alignment;
        }
    }
    EXPECT_EQ(alignment, allowedAlignmentReads);
}

TEST(Reader, RingAndDirectReadsDeliverTheFileInOrder) {
    // Records of 40000 bytes: reads of any length up to that are taken.
    FileSpec spec = PatternFile(60, 40000);
    WatchedFile w(spec, 1234, 3 * 4096);
    ASSERT_NE(w.movra, nullptr);
    Movra* m = w.movra;
    ASSERT_EQ(m->ringCapacity, 12288u);
    std::minstd_rand random(7);
    std::vector<uint8_t> buffer(40000);
    size_t pos = m->nextPos;
    const size_t end = w.FileSize();
    while (pos + 40000 < end) {
        const int ahead = static_cast<int>(random() % 4);
        for (int k = 0; k < ahead; ++k) ReadAheadBlock(m);
        const auto count = static_cast<uint32_t>(random() % 2 == 0 ? random() % 5000 : random() % 40000);
        ASSERT_EQ(ReadBytes(m, buffer.data(), count), count);
        for (uint32_t i = 0; i < count; ++i) ASSERT_EQ(buffer[i], w.At(pos + i)) << pos << "+" << i;
        pos += count;
        ASSERT_EQ(m->nextPos, pos);
        ASSERT_LE(m->ringBytes, m->ringCapacity);
        ASSERT_GE(m->ringRead, m->ringBase);
        ASSERT_LE(m->ringDataEnd, m->ringBase + m->ringCapacity + 4096);
        ASSERT_LE(m->ringWrite, m->ringBase + m->ringCapacity);
        // The file pointer sits right after the bytes held in the ring.
        ASSERT_EQ(::lseek(w.fd, 0, SEEK_CUR), static_cast<off_t>(pos + m->ringBytes));
    }
    EXPECT_EQ(m->readFailed, 0u);
    ExpectAlignedReads(LoggedReads(), m->firstRecordPos, 1);
}

TEST(Reader, LargeRequestsBypassTheRingInPieces) {
    FileSpec spec = PatternFile(10, 40000);
    WatchedFile w(spec, 0, 8192);
    ASSERT_NE(w.movra, nullptr);
    Movra* m = w.movra;
    // Empty the ring so that the next request starts at an aligned position.
    std::vector<uint8_t> buffer(40000);
    ReadBytes(m, buffer.data(), m->ringBytes);
    ASSERT_EQ(m->ringBytes, 0u);
    const int64_t at = m->nextPos;
    ClearReadLog();
    ASSERT_EQ(ReadBytes(m, buffer.data(), 40000), 40000u);
    const auto reads = LoggedReads();
    ASSERT_EQ(reads.size(), 4u);
    EXPECT_EQ(reads[0].position, at);
    EXPECT_EQ(reads[0].count, 16384u);
    EXPECT_EQ(reads[1].count, 16384u);
    EXPECT_EQ(reads[2].count, 4096u);  // 7232 wanted: 4096 straight, the tail through the ring
    EXPECT_EQ(reads[3].count, 4096u);
    EXPECT_EQ(m->ringBytes, 4096u - (40000u - 36864u));
}

TEST(Reader, PlayingAndLoopingKeepReadsAligned) {
    // Records of assorted sizes, small and large, looped three times.
    FileSpec spec;
    spec.framePeriod = 100;
    const uint32_t sizes[] = {100, 30000, 4096, 4, 17000, 8192, 12, 5000, 40000, 3};
    for (uint32_t i = 0; i < 10; ++i) spec.records.push_back(VideoRecord(PatternVideo(i, sizes[i])));
    WatchedFile w(spec, 777, 8192);
    ASSERT_NE(w.movra, nullptr);
    Movra* m = w.movra;
    std::minstd_rand random(3);
    for (int pass = 0; pass < 3; ++pass) {
        for (uint32_t f = 0; f < 10; ++f) {
            ASSERT_EQ(m->currentFrame, f);
            ASSERT_EQ(static_cast<size_t>(m->recordEnd - m->record), sizes[f]);
            if (sizes[f] >= 4) {
                ASSERT_EQ(PatternFrameOf(m->record), f);
            }
            ASSERT_EQ(std::memcmp(m->record, PatternVideo(f, sizes[f]).data(), sizes[f]), 0);
            for (int k = static_cast<int>(random() % 6); k > 0; --k) ReadAheadBlock(m);
            MovraAdvance(m);
        }
    }
    // One alignment read at the open and one after each of the three loops.
    ExpectAlignedReads(LoggedReads(), m->firstRecordPos, 4);
}

TEST(Reader, SeekWithinTheRingDropsBytesWithoutReading) {
    FileSpec spec = PatternFile(30, 1000);
    WatchedFile w(spec, 0, 16384);
    ASSERT_NE(w.movra, nullptr);
    Movra* m = w.movra;
    ASSERT_EQ(m->options & MOVRA_OPT_PRELOAD, 0u);
    while (ReadAheadBlock(m) != 0) {
    }
    ClearReadLog();
    m->currentFrame = 6;  // records 1 to 15 are in the ring
    stream::SeekToFrame(m);
    EXPECT_TRUE(LoggedReads().empty());
    EXPECT_EQ(PatternFrameOf(m->record), 6u);
    EXPECT_EQ(m->nextPos, m->firstRecordPos + 7 * 1000);
}

TEST(Reader, SeekAlignsTheFirstRead) {
    FileSpec spec = PatternFile(20, 5000);
    WatchedFile w(spec, 100, 8192);
    ASSERT_NE(w.movra, nullptr);
    Movra* m = w.movra;
    for (int f = 0; f < 10; ++f) MovraAdvance(m);
    ClearReadLog();
    m->currentFrame = 3;
    stream::SeekToFrame(m);
    const auto reads = LoggedReads();
    ASSERT_FALSE(reads.empty());
    const int64_t target = m->firstRecordPos + 3 * 5000;
    EXPECT_EQ(reads[0].position, target);
    EXPECT_EQ(reads[0].count, 4096u - static_cast<uint64_t>(target % 4096));
    EXPECT_EQ(PatternFrameOf(m->record), 3u);
    EXPECT_EQ(std::memcmp(m->record, PatternVideo(3, 5000).data(), 5000), 0);
}

TEST(Reader, AHandleThatCannotSeekPlaysOnceThenFailsTheLoop) {
    // Small enough (about 30 KB) to fit the pipe's buffer: the writer never blocks.
    FileSpec spec = PatternFile(30, 1000);
    const Bytes bytes = BuildFile(spec);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::thread writer([&] {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fds[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        ::close(fds[1]);
    });
    WatchReads(fds[0]);
    Movra* m = MovraOpen(reinterpret_cast<void*>(static_cast<intptr_t>(fds[0])), MOVRA_OPT_FILE_HANDLE, 8192);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->options & MOVRA_OPT_PRELOAD, 0u);
    for (uint32_t f = 1; f < 30; ++f) {
        MovraAdvance(m);
        ASSERT_EQ(std::memcmp(m->record, PatternVideo(f, 1000).data(), 1000), 0) << f;
        ReadAheadBlock(m);
    }
    EXPECT_EQ(m->readFailed, 0u);
    // Reads after the open are aligned relative to where the stream began.
    const auto reads = LoggedReads();
    size_t sizable = 0;
    for (const ReadCall& r : reads)
        if (r.count >= 4096) ++sizable;
    EXPECT_GT(sizable, 0u);
    MovraAdvance(m);  // back to frame 0: the pipe cannot go there
    EXPECT_EQ(m->readFailed, 1u);
    EXPECT_EQ(MovraFrameDecode(m), 0);
    UnwatchReads();
    MovraClose(m);
    writer.join();
    ::close(fds[0]);
}

class ReaderRate : public VirtualClockTest {};

TEST_F(ReaderRate, SimulatedReadRateSlowsEveryRead) {
    MovraSetReadRate(40960);
    FileSpec spec = PatternFile(40, 20000);
    TempFile file(BuildFile(spec));
    const uint32_t start = platform::TimeGetTime();
    Movra* m = MovraOpen(file.path().c_str(), MOVRA_OPT_SIMULATE_READ_RATE, 8192);
    MovraSetReadRate(0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->readRate, 40960u);
    // Each read waits bytes x 1000 / rate ms (truncated), and the open
    // time is the sum of them.
    EXPECT_EQ(m->openTime, platform::TimeGetTime() - start);
    EXPECT_EQ(m->openTime, m->readTime);
    EXPECT_NEAR(m->readTime, m->readBytes * 1000.0 / 40960, 4.0);

    const uint32_t readTime = m->readTime;
    const uint32_t readBytes = m->readBytes;
    std::vector<uint8_t> buffer(16384);
    ReadBytes(m, buffer.data(), m->ringBytes);
    const uint32_t before = platform::TimeGetTime();
    ASSERT_EQ(ReadBytes(m, buffer.data(), 16384), 16384u);
    EXPECT_EQ(platform::TimeGetTime() - before, 400u);
    EXPECT_EQ(m->readBytes - readBytes, 16384u);
    EXPECT_EQ(m->readTime - readTime, 400u);

    const uint32_t aheadStart = platform::TimeGetTime();
    ASSERT_EQ(ReadAheadBlock(m), 4096u);
    EXPECT_EQ(platform::TimeGetTime() - aheadStart, 100u);
    EXPECT_EQ(m->aheadTime, 100u);
    EXPECT_EQ(m->aheadBytes, 4096u);
    MovraClose(m);

    // Without the option the setting is not used.
    MovraSetReadRate(1000);
    m = MovraOpen(file.path().c_str(), 0, 8192);
    MovraSetReadRate(0);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->readRate, 0u);
    EXPECT_EQ(m->readTime, 0u);
    MovraClose(m);
}

TEST(Reader, ReadAheadStopsAtTheEndAndAfterTheLastFrame) {
    // Record 0 of 20000 bytes, then ten of 100: streamed through 16384.
    FileSpec spec;
    spec.records.push_back(VideoRecord(PatternVideo(0, 20000)));
    for (uint32_t i = 1; i <= 10; ++i) spec.records.push_back(VideoRecord(PatternVideo(i, 100)));
    TempFile file(BuildFile(spec));
    Movra* m = MovraOpen(file.path().c_str(), 0, 16384);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->options & MOVRA_OPT_PRELOAD, 0u);
    uint32_t got = 0;
    for (uint32_t n; (n = ReadAheadBlock(m)) != 0;) got += n;
    EXPECT_EQ(m->nextPos + m->ringBytes, m->firstRecordPos + 21000);  // up to the end of the file
    EXPECT_EQ(m->aheadBytes, got);
    EXPECT_EQ(m->readFailed, 0u);  // a short block at the end is no failure
    for (uint32_t f = 1; f <= 10; ++f) {
        MovraAdvance(m);
        ASSERT_EQ(PatternFrameOf(m->record), f);
    }
    MovraClose(m);

    m = MovraOpen(file.path().c_str(), 0, 16384);
    ASSERT_NE(m, nullptr);
    m->currentFrame = m->header.frameCount;  // the ring frame or past the end: no read-ahead
    EXPECT_EQ(ReadAheadBlock(m), 0u);
    m->currentFrame = 0;
    EXPECT_GT(ReadAheadBlock(m), 0u);
    MovraClose(m);
}

TEST(Reader, AccountedAllocation) {
    Movra m{};
    m.memInUse = 100;
    void* a = stream::AccountedAlloc(&m, 1000);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    EXPECT_EQ(m.memInUse, 1100u);
    EXPECT_EQ(m.memPeak, 1100u);
    stream::AccountedFree(&m, a, 1000);
    EXPECT_EQ(m.memInUse, 100u);
    EXPECT_EQ(m.memPeak, 1100u);
    EXPECT_EQ(stream::AccountedAlloc(&m, 0xFFFFFFFFu), nullptr);
    EXPECT_EQ(m.memInUse, 100u);
}

}  // namespace
}  // namespace movra::test
