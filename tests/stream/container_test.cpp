// Header values and locating the parts of a frame record.
#include <gtest/gtest.h>

#include <cstring>

#include "stream/container.h"
#include "support/file_builder.h"

namespace movra::test {
namespace {

using stream::LocateRecordParts;

TEST(Container, PeriodFieldConvertsToHundredthsOfAMillisecond) {
    EXPECT_EQ(stream::PeriodFromField(-7100), 7100u);
    EXPECT_EQ(stream::PeriodFromField(100), 10000u);
    EXPECT_EQ(stream::PeriodFromField(0), 0u);
    EXPECT_EQ(stream::PeriodFromField(-6666), 6666u);
    EXPECT_EQ(stream::PeriodFromField(INT32_MIN), 0x80000000u);
}

TEST(Container, TrackByteRates) {
    EXPECT_EQ(stream::TrackBytesPerSecond(0xF0005622u), 88200u);  // compressed 16-bit stereo 22050
    EXPECT_EQ(stream::TrackBytesPerSecond(0x40002B11u), 11025u);  // raw 8-bit mono
    EXPECT_EQ(stream::TrackBytesPerSecond(0x30005622u), 0u);      // present bit clear
    EXPECT_EQ(stream::TrackBytesPerSecond(0x40000000u), 0u);      // rate 0
}

TEST(Container, RingFrameAddsARecord) {
    MovraHeader h{};
    h.frameCount = 10;
    EXPECT_EQ(stream::RecordCount(h), 10u);
    h.flags = MVR_FLAG_RING_FRAME | MVR_FLAG_DOUBLED;
    EXPECT_EQ(stream::RecordCount(h), 11u);
}

// A Movra with one record in a buffer (16 spare bytes after it, like the
// reader's record buffer).
struct OneRecord {
    Movra movra{};
    Bytes buffer;
    uint8_t type = 0;

    OneRecord(const Record& r) : buffer(r.bytes), type(r.type) {
        buffer.resize(r.bytes.size() + 16, 0xEE);
        movra.record = buffer.data();
        movra.recordEnd = buffer.data() + r.bytes.size();
        movra.typeTable = &type;
        LocateRecordParts(&movra);
    }
    size_t VideoOffset() const { return static_cast<size_t>(movra.videoData - movra.record); }
};

TEST(Container, TypeZeroIsVideoOnly) {
    OneRecord r(VideoRecord({1, 2, 3, 4}));
    EXPECT_EQ(r.movra.paletteChunk, r.movra.record);
    EXPECT_EQ(r.VideoOffset(), 0u);
    for (auto* chunk : r.movra.audioChunk) EXPECT_EQ(chunk, nullptr);
}

TEST(Container, CompressedTrackZeroChunkIsSkippedByItsLength) {
    // Chunk length 16, decompressed size 94464, then 8 bytes of bit stream.
    Bytes payload;
    AppendU32(payload, 94464);
    payload.insert(payload.end(), 8, 0x5A);
    const Record rec = MakeRecord({}, {AudioChunk(payload)}, {9, 9, 9, 9});
    ASSERT_EQ(rec.type, 2);
    OneRecord r(rec);
    EXPECT_EQ(r.movra.audioChunk[0], r.movra.record);
    EXPECT_EQ(r.VideoOffset(), 16u);
    EXPECT_EQ(r.movra.videoData[0], 9);
}

TEST(Container, EveryChunkAdvancesWhateverTracksArePlayed) {
    // Type 0x0B: palette, track 0, track 2.
    const Bytes palette = PaletteChunk({0xFF, 0xFF});  // 4 bytes
    std::array<Bytes, 7> audio{};
    audio[0] = AudioChunk(Bytes(12, 1));  // 16 bytes
    audio[2] = AudioChunk(Bytes(4, 2));   // 8 bytes
    const Record rec = MakeRecord(palette, audio, {7, 7, 7, 7});
    ASSERT_EQ(rec.type, 0x0B);
    OneRecord r(rec);
    EXPECT_EQ(r.movra.audioChunk[0] - r.movra.record, 4);
    EXPECT_EQ(r.movra.audioChunk[1], nullptr);
    EXPECT_EQ(r.movra.audioChunk[2] - r.movra.record, 20);
    EXPECT_EQ(r.VideoOffset(), 28u);
}

TEST(Container, ChunkLengthsPastTheRecordAreClipped) {
    struct Case {
        const char* what;
        Record record;
        size_t videoOffset;
        bool chunk0;
    };
    Record hugeAudio = VideoRecord({0, 0, 0, 0, 1, 2, 3, 4});
    hugeAudio.type = MVR_FRAME_AUDIO0;
    PutU32(hugeAudio.bytes, 0, 0xFFFFFFF0u);  // chunk length far past the record
    Record hugePalette = VideoRecord({200, 0, 0, 0});
    hugePalette.type = MVR_FRAME_PALETTE;  // 800 bytes claimed in a 4-byte record
    Record tinyTail = VideoRecord({1, 0x80, 0, 0, 0xAA, 0xBB});
    tinyTail.type = MVR_FRAME_PALETTE | MVR_FRAME_AUDIO0;  // 2 bytes left: no room for a length
    Record empty;
    empty.type = 0xFF;  // every part flagged in a record of 0 bytes
    const Case cases[] = {
        {"audio length past the end", hugeAudio, 8, true},
        {"palette length past the end", hugePalette, 4, false},
        {"audio chunk without room for its length", tinyTail, 4, false},
        {"empty record with every bit set", empty, 0, false},
    };
    for (const Case& c : cases) {
        OneRecord r(c.record);
        EXPECT_EQ(r.VideoOffset(), c.videoOffset) << c.what;
        EXPECT_LE(r.movra.videoData, r.movra.recordEnd) << c.what;
        EXPECT_EQ(r.movra.audioChunk[0] != nullptr, c.chunk0) << c.what;
        for (auto* chunk : r.movra.audioChunk) {
            if (chunk != nullptr) {
                EXPECT_LE(chunk + 4, r.movra.recordEnd) << c.what;
            }
        }
    }
}

}  // namespace
}  // namespace movra::test
