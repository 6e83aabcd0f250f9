// What the frame loop does with the sound clock: skipping late pictures,
// waiting on the master track, and the 16-bit colour table.
#include <gtest/gtest.h>

#include <vector>

#include "decode/video.h"
#include "stream_support.h"

namespace movra::test {
namespace {

// 8x8 video whose every picture is solid colour 5, with a raw 8-bit mono
// track 0 at 8000 Hz carrying 800 bytes (one 100 ms frame) per record.
FileSpec SoundFile(uint32_t frames) {
    FileSpec spec;
    // A positive field counts milliseconds, so each frame lasts 100 ms, matching 800 bytes at 8000
    // bytes per second.
    spec.framePeriod = 100;
    // The low part, 0x1F40, is the rate of 8000.
    spec.audioFormat[0] = 0x40001F40u;
    spec.leadSize[0] = 800;
    spec.treeBlock = SingleDescriptorTreeBlock((5u << 8) | 0xFFu);
    spec.treeSizes = kSingleDescriptorTreeSizes;
    for (uint32_t i = 0; i < frames; ++i) {
        std::array<Bytes, 7> audio{};
        audio[0] = AudioChunk(Bytes(800, 0x80));
        spec.records.push_back(MakeRecord({}, audio, PatternVideo(i, 32)));
    }
    return spec;
}

class LatePictures : public VirtualClockTest {
protected:
    void Open(uint32_t options) {
        // Kept as a member so that the file outlives this function, since the stream may still
        // read from it.
        file_ = std::make_unique<TempFile>(BuildFile(SoundFile(6)));
        m_ = MovraOpen(file_->path().c_str(), options | MOVRA_OPT_TRACK0, MOVRA_AUTO_BUFFER);
        ASSERT_NE(m_, nullptr);
        ASSERT_EQ(m_->masterTrack, 0);
        MovraSetOutputBuffer(m_, 0, 0, 8, 8, pixels_.data(), 0);
        ASSERT_NE(m_->output, nullptr);
    }
    void TearDown() override {
        // The stream is closed before the base class tears down. The fake position is shared
        // between tests, so it goes back to 0 or the next test would start out late.
        MovraClose(m_);
        FakePlayedBytes() = 0;
        VirtualClockTest::TearDown();
    }
    // The buffer starts as zeros and every picture is solid 5, so a single other value means the
    // picture was not drawn.
    bool Drawn() {
        for (uint8_t p : pixels_)
            if (p != 5) return false;
        return true;
    }
    std::unique_ptr<TempFile> file_;
    std::vector<uint8_t> pixels_ = std::vector<uint8_t>(64, 0);
    Movra* m_ = nullptr;
};

TEST_F(LatePictures, ALatePictureIsSkipped) {
    Open(0);
    FakePlayedBytes() = 0;
    EXPECT_EQ(MovraFrameDecode(m_), 0);
    EXPECT_TRUE(Drawn());
    EXPECT_EQ(m_->rectState, 1u);
    // The sound clock waits for the track.
    EXPECT_EQ(MovraFramePending(m_), 1u);
    MovraAdvance(m_);

    // Every picture looks the same, so without clearing the buffer the first one would pass for a
    // drawn second one. rectState is cleared for the same reason.
    std::fill(pixels_.begin(), pixels_.end(), 0);
    m_->rectState = 0;
    // At 8000 bytes per second this is 125 seconds, while the whole file holds only 600 ms of
    // sound.
    FakePlayedBytes() = 1000000;  // far past the late position
    EXPECT_EQ(MovraFrameDecode(m_), 1);
    EXPECT_FALSE(Drawn());
    EXPECT_EQ(m_->rectState, 0u);
    EXPECT_EQ(m_->framesSkipped, 1u);
    // A skipped picture still counts as decoded, so the total is 2 with one of them skipped.
    EXPECT_EQ(m_->framesDecoded, 2u);
    EXPECT_EQ(MovraFramePending(m_), 0u);
}

TEST_F(LatePictures, NeverSkipDecodesButStillReportsLate) {
    Open(MOVRA_OPT_NEVER_SKIP);
    FakePlayedBytes() = 1000000;
    EXPECT_EQ(MovraFrameDecode(m_), 1);
    EXPECT_TRUE(Drawn());
    EXPECT_EQ(m_->framesSkipped, 0u);
}

// With sound off the played position is ignored: the same huge value no longer makes the picture
// late, and the next frame is due at once.
TEST_F(LatePictures, SoundOffMakesEveryFrameDue) {
    Open(0);
    EXPECT_EQ(MovraSetSound(m_, 0), 1u);
    FakePlayedBytes() = 1000000;
    EXPECT_EQ(MovraFrameDecode(m_), 0);  // never late while off
    EXPECT_TRUE(Drawn());
    EXPECT_EQ(MovraFramePending(m_), 0u);
}

TEST(ColourTable, RebuiltFromThePaletteForSixteenBitOutput) {
    FileSpec spec;
    spec.treeBlock = SingleDescriptorTreeBlock((5u << 8) | 0xFFu);
    spec.treeSizes = kSingleDescriptorTreeSizes;
    spec.records.push_back(MakeRecord(PaletteSetEntry(5, 63, 0, 0), {}, PatternVideo(0, 32)));
    spec.records.push_back(MakeRecord(PaletteSetEntry(5, 0, 0, 63), {}, PatternVideo(1, 32)));
    TempFile file(BuildFile(spec));
    Movra* m = MovraOpen(file.path().c_str(), 0, MOVRA_AUTO_BUFFER);
    ASSERT_NE(m, nullptr);
    std::vector<uint16_t> pixels(64, 0);
    // The fourth argument is the row pitch in bytes: 8 pixels of 2 bytes make 16.
    MovraSetOutputBuffer(m, 0, 0, 16, 8, pixels.data(), MOVRA_OUT_RGB565);
    ASSERT_NE(m->colorTable, nullptr);
    // Attaching the output only marks the table as outdated; the decode that follows fills it from
    // the palette. A full red of 63 becomes 31 in the top five bits, 0xF800.
    EXPECT_EQ(m->colorTableDirty, 1u);
    MovraFrameDecode(m);
    EXPECT_EQ(m->colorTable[5], 0xF800);  // red in 5-6-5
    EXPECT_EQ(decode::CurrentColorTable()[5], 0xF800);
    EXPECT_EQ(pixels[0], 0xF800);
    // The second record turns entry 5 blue, so the table must be rebuilt during playback and not
    // just once after the buffer is attached.
    MovraAdvance(m);
    MovraFrameDecode(m);
    EXPECT_EQ(m->colorTable[5], 0x001F);  // blue
    EXPECT_EQ(pixels[63], 0x001F);
    MovraClose(m);
}

}  // namespace
}  // namespace movra::test
