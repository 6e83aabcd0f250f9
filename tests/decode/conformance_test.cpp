// Decodes the pictures of the conformance files with a minimal container
// parse of their own and compares them with the expected frames.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decode/trees.h"
#include "decode/video.h"
#include "movra/movra.h"
#include "support/bitstream_writer.h"

namespace {

std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Copies the bytes because lengths inside frame data need not be aligned. The value is in the
// machine's own byte order, and the caller must make sure that four bytes exist at that offset.
uint32_t U32(const std::vector<uint8_t>& d, size_t at) {
    uint32_t v;
    std::memcpy(&v, d.data() + at, 4);
    return v;
}

class Conformance : public ::testing::TestWithParam<const char*> {};

// Builds the tree store once per file, then decodes the frames in order with each reader setting,
// since a frame may leave parts of the previous picture standing.
TEST_P(Conformance, PicturesMatchExpectedFrames) {
    const std::string base = std::string(MOVRA_TEST_DATA) + "/conformance/" + GetParam();
    const std::vector<uint8_t> file = ReadFile(base + ".mvr");
    const std::vector<uint8_t> expected = ReadFile(base + ".frames");
    ASSERT_GE(file.size(), MVR_HEADER_SIZE);
    MovraHeader h;
    std::memcpy(&h, file.data(), sizeof h);
    // The ring frame has entries in the size and type tables but is not counted in frameCount, so
    // 10 frames plus a ring frame make 11 records.
    const uint32_t records = h.frameCount + ((h.flags & MVR_FLAG_RING_FRAME) != 0 ? 1 : 0);
    // After the header come a 4-byte size per record, a type byte per record, the tree block and
    // the frame data. With 20 records the types start 80 bytes after the header and the trees 100
    // bytes after it.
    const size_t typesAt = MVR_HEADER_SIZE + 4 * static_cast<size_t>(records);
    const size_t treesAt = typesAt + records;
    ASSERT_LE(treesAt + h.treeBlockSize, file.size());

    // The builder expects the block 4096 bytes into its work buffer. The size leaves at least four
    // zero bytes behind the block.
    std::vector<uint8_t> work(std::max<size_t>(8192, 4096 + h.treeBlockSize + 4), 0);
    std::memcpy(work.data() + 4096, file.data() + treesAt, h.treeBlockSize);
    std::vector<uint8_t> store(movra::decode::kStoreFixedSize + h.treeSizes[0] + h.treeSizes[1] + h.treeSizes[2] +
                               h.treeSizes[3]);
    ASSERT_TRUE(movra::decode::MovraBuildTrees(work.data(), h.treeBlockSize, store.data(), h.treeSizes[0],
                                               h.treeSizes[1], h.treeSizes[2], h.treeSizes[3]));

    const bool interlaced = (h.flags & MVR_FLAG_INTERLACED) != 0;
    const bool doubled = (h.flags & MVR_FLAG_DOUBLED) != 0;
    // The shown height doubles only when exactly one of the two flags is set; with both or neither
    // it stays h.height.
    const bool heightMode = interlaced != doubled;
    const uint32_t shownHeight = heightMode ? 2 * h.height : h.height;
    const size_t pictureBytes = static_cast<size_t>(h.width) * shownHeight;
    const size_t entry = 768 + pictureBytes;
    ASSERT_EQ(expected.size(), entry * h.frameCount);

    for (uint32_t mmx = 0; mmx < 2; ++mmx) {
        MovraUseMMX(mmx);
        // Zeroed anew for each reader setting, so that the second round does not start from the
        // last frame of the first.
        std::vector<uint8_t> picture(pictureBytes, 0);
        const int32_t pitch = static_cast<int32_t>(h.width);
        // Interlaced alone doubles the pitch, so decoded rows fall on every other line. Doubled
        // alone keeps the pitch and asks the output for doubled rows.
        movra::test::TestOutput out = movra::test::MakeOutput(picture.data(), h.width, h.height,
                                                              heightMode && interlaced ? 2 * pitch : pitch,
                                                              heightMode && doubled, false);
        size_t at = treesAt + h.treeBlockSize;
        for (uint32_t f = 0; f < h.frameCount; ++f) {
            const size_t size = U32(file, MVR_HEADER_SIZE + 4 * f);
            const uint8_t type = file[typesAt + f];
            ASSERT_LE(at + size, file.size());
            size_t p = at;
            // The first byte of the palette chunk is its length in units of 4 bytes, itself
            // included: 3 skips 12 bytes.
            if ((type & MVR_FRAME_PALETTE) != 0) p += 4 * static_cast<size_t>(file[p]);
            // Sound chunks follow in track order, each starting with a 32-bit length that counts
            // itself. The palette must be skipped first, or these lengths are read from the wrong
            // place.
            for (uint32_t n = 0; n < MOVRA_MAX_TRACKS; ++n) {
                if ((type & (MVR_FRAME_AUDIO0 << n)) != 0) p += U32(file, p);
            }
            // Catches a chunk length that runs past the record before the range below is built
            // from it.
            ASSERT_LE(p, at + size);
            std::vector<uint8_t> video(file.begin() + static_cast<ptrdiff_t>(p),
                                       file.begin() + static_cast<ptrdiff_t>(at + size));
            const size_t length = video.size();
            // The decoder is told the true end. The bytes behind it are not zero, so decoding them
            // as data could show as a wrong picture.
            video.resize(length + 16, 0xA5);
            movra::decode::MovraVideoDecode(video.data(), video.data() + length, store.data(), out.output);
            // Skips the palette of the expected entry, as only pictures are compared here.
            const uint8_t* want = expected.data() + entry * f + 768;
            ASSERT_EQ(0, std::memcmp(picture.data(), want, pictureBytes)) << "frame " << f << " mmx " << mmx;
            at += size;
        }
    }
    // The choice of reader is global, so it is set back for the tests that run later.
    MovraUseMMX(1);
}

INSTANTIATE_TEST_SUITE_P(Files, Conformance,
                         ::testing::Values("tiny_8x8", "anim_160x120", "ring_raw8", "doubled_96x64"));

}  // namespace
