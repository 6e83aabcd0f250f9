// The compressed audio stream, decoded straight into a ring.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "decode/audio.h"
#include "decode/trees.h"
#include "support/audio_writer.h"

namespace {

using movra::decode::DecompressAudio;
using movra::test::AudioBitSink;
using movra::test::ByteTreeShape;

struct Work {
    alignas(16) uint8_t bytes[movra::decode::kAudioWorkSize];
};

// A ring with guard bytes on both sides that must stay untouched.
struct GuardedRing {
    explicit GuardedRing(size_t size) : storage(size + 64, 0xEE) {}
    uint8_t* start() { return storage.data() + 32; }
    uint8_t* end() { return storage.data() + storage.size() - 32; }
    bool GuardsIntact() const {
        for (size_t i = 0; i < 32; ++i)
            if (storage[i] != 0xEE || storage[storage.size() - 1 - i] != 0xEE) return false;
        return true;
    }
    std::vector<uint8_t> storage;
};

uint32_t Decompress(const std::vector<uint8_t>& stream, uint32_t n, GuardedRing& ring, size_t at = 0) {
    static Work work;
    return DecompressAudio(stream.data(), stream.data() + stream.size(), n, work.bytes, ring.start(), ring.end(),
                           ring.start() + at);
}

// Stream header and single-leaf trees: every delta is the leaf's value and
// takes no bits.
AudioBitSink ConstantDeltaStream(bool stereo, bool sixteen, const std::vector<uint8_t>& deltas) {
    AudioBitSink s;
    s.Bit(1);
    s.Bit(stereo);
    s.Bit(sixteen);
    for (uint8_t d : deltas) {
        s.Bit(1);  // presence bit of the tree
        ByteTreeShape::SingleLeaf(d).Write(s);
    }
    return s;
}

TEST(DecompressAudio, FirstFrameOfStereo16TakesRightChannelFirst) {
    // Fields 0x02 0x34 0x00 0x27: right high, right low, left high, left low.
    AudioBitSink s = ConstantDeltaStream(true, true, {0, 0, 0, 0});
    for (uint32_t v : {0x02u, 0x34u, 0x00u, 0x27u}) s.Field(v, 8);
    GuardedRing ring(102400);
    ASSERT_EQ(Decompress(s.Finish(), 94464, ring), 94464u);
    int16_t first[2];
    std::memcpy(first, ring.start(), 4);
    EXPECT_EQ(first[0], 39);   // left
    EXPECT_EQ(first[1], 564);  // right
    // Zero deltas: every frame repeats the first.
    for (uint32_t i = 0; i < 94464; i += 4) ASSERT_EQ(std::memcmp(ring.start() + i, first, 4), 0) << i;
    EXPECT_EQ(ring.start()[94464], 0xEE);  // n bytes exactly
}

TEST(DecompressAudio, ValuesWrapAndCarry) {
    struct Case {
        const char* name;
        bool stereo, sixteen;
        std::vector<uint8_t> deltas;   // per tree
        std::vector<uint8_t> initial;  // fields in stream order
        std::vector<uint8_t> expected;  // ring bytes
    };
    const Case cases[] = {
        {"8-bit mono 0xFF + 2", false, false, {2}, {0xFF}, {0xFF, 0x01}},
        {"8-bit stereo, left tree 0, right tree 1", true, false, {1, 0xFF}, {0x10, 0x80},
         {0x80, 0x10, 0x81, 0x0F}},
        {"16-bit mono carry into the high byte", false, true, {0x01, 0x00}, {0x00, 0xFF},
         {0xFF, 0x00, 0x00, 0x01}},
        {"16-bit mono wraps at 65536", false, true, {0x02, 0x00}, {0xFF, 0xFF}, {0xFF, 0xFF, 0x01, 0x00}},
        {"16-bit stereo", true, true, {0x01, 0x01, 0xFF, 0xFF}, {0x00, 0x10, 0x00, 0x20},
         {0x20, 0x00, 0x10, 0x00, 0x21, 0x01, 0x0F, 0x00}},
    };
    for (const Case& c : cases) {
        AudioBitSink s = ConstantDeltaStream(c.stereo, c.sixteen, c.deltas);
        for (uint8_t v : c.initial) s.Field(v, 8);
        GuardedRing ring(64);
        const auto n = static_cast<uint32_t>(c.expected.size());
        EXPECT_EQ(Decompress(s.Finish(), n, ring), n) << c.name;
        EXPECT_EQ(std::vector<uint8_t>(ring.start(), ring.start() + n), c.expected) << c.name;
    }
}

TEST(DecompressAudio, RoundTripsEveryFormAcrossTheRingEnd) {
    for (int form = 0; form < 4; ++form) {
        const bool stereo = (form & 1) != 0, sixteen = (form & 2) != 0;
        const uint32_t frameSize = (stereo ? 2u : 1u) * (sixteen ? 2u : 1u);
        const std::vector<uint8_t> pcm = movra::test::TestTone(stereo, sixteen, 3000, 7 + form);
        const std::vector<uint8_t> stream = movra::test::EncodeAudioStream(stereo, sixteen, pcm);
        // Ring sizes that are and are not whole frames; starts near the end.
        for (size_t ringSize : {size_t{16384}, size_t{12001}, size_t{12003}}) {
            for (size_t at : {size_t{0}, ringSize - 1000, ringSize - 1}) {
                GuardedRing ring(ringSize);
                const auto n = static_cast<uint32_t>(pcm.size());
                ASSERT_EQ(Decompress(stream, n, ring, at), n) << form << " " << ringSize << " " << at;
                std::vector<uint8_t> got;
                for (size_t i = 0; i < n; ++i) got.push_back(ring.start()[(at + i) % ringSize]);
                EXPECT_EQ(got, pcm) << "form " << form << " ring " << ringSize << " at " << at;
                EXPECT_TRUE(ring.GuardsIntact());
                (void)frameSize;
            }
        }
    }
}

TEST(DecompressAudio, PresentBitZeroWritesNothing) {
    const std::vector<uint8_t> chunk = movra::test::AbsentAudioChunk(500);
    const std::vector<uint8_t> stream(chunk.begin() + 8, chunk.end());
    GuardedRing ring(1024);
    std::memset(ring.start(), 0x55, 1024);
    EXPECT_EQ(Decompress(stream, 500, ring), 0u);
    EXPECT_EQ(ring.start()[0], 0x55);
}

TEST(DecompressAudio, SizeZeroReadsOnlyTheTrees) {
    AudioBitSink s = ConstantDeltaStream(false, false, {3});
    GuardedRing ring(16);
    EXPECT_EQ(Decompress(s.Finish(), 0, ring), 0u);
    EXPECT_TRUE(ring.GuardsIntact());
    EXPECT_EQ(ring.start()[0], 0xEE);
}

// Malformed streams: nothing outside the ring, never more than n bytes.
TEST(DecompressAudio, MalformedStreamsStayInsideTheirBounds) {
    const std::vector<uint8_t> pcm = movra::test::TestTone(true, true, 2000, 3);
    const std::vector<uint8_t> good = movra::test::EncodeAudioStream(true, true, pcm);
    const auto n = static_cast<uint32_t>(pcm.size());

    {  // a byte tree of 512 leaves does not fit its 2048-byte area
        AudioBitSink s;
        s.Bit(1);
        s.Bit(0);
        s.Bit(0);
        s.Bit(1);
        ByteTreeShape::Complete(9).Write(s);
        s.Field(0x80, 8);
        Work work;
        std::memset(work.bytes, 0xCD, sizeof(work.bytes));
        GuardedRing ring(4096);
        const std::vector<uint8_t> stream = s.Finish();
        EXPECT_EQ(DecompressAudio(stream.data(), stream.data() + stream.size(), 100, work.bytes, ring.start(),
                                  ring.end(), ring.start()),
                  0u);
        EXPECT_EQ(ring.start()[0], 0xEE);
        EXPECT_TRUE(ring.GuardsIntact());
        // Trees of a mono 8-bit chunk use only the first area.
        for (size_t i = 2048; i < sizeof(work.bytes); ++i) ASSERT_EQ(work.bytes[i], 0xCD) << i;
    }
    {  // the stream ends inside the trees
        const std::vector<uint8_t> cut(good.begin(), good.begin() + 40);
        GuardedRing ring(n);
        EXPECT_EQ(Decompress(cut, n, ring), 0u);
        EXPECT_TRUE(ring.GuardsIntact());
    }
    {  // the stream ends inside the deltas: whole frames up to there
        const std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
        GuardedRing ring(n);
        const uint32_t written = Decompress(cut, n, ring);
        EXPECT_GT(written, 0u);
        EXPECT_LT(written, n);
        EXPECT_EQ(written % 4, 0u);
        EXPECT_EQ(std::memcmp(ring.start(), pcm.data(), written), 0);
        EXPECT_EQ(ring.start()[written], 0xEE);
        EXPECT_TRUE(ring.GuardsIntact());
    }
    {  // a size that is not a whole number of frames stops at the last whole one
        GuardedRing ring(n);
        EXPECT_EQ(Decompress(good, n - 6, ring), n - 8);
        EXPECT_EQ(std::memcmp(ring.start(), pcm.data(), n - 8), 0);
        EXPECT_EQ(ring.start()[n - 8], 0xEE);
    }
    {  // a size larger than the ring: one ring's worth, never past it
        GuardedRing ring(1000);
        EXPECT_EQ(Decompress(good, n, ring), 1000u);
        EXPECT_EQ(std::memcmp(ring.start(), pcm.data(), 1000), 0);
        EXPECT_TRUE(ring.GuardsIntact());
    }
    {  // an empty stream
        GuardedRing ring(64);
        EXPECT_EQ(Decompress({}, 64, ring), 0u);
        EXPECT_TRUE(ring.GuardsIntact());
    }
}

// The chunk's byte trees land in the work buffer in the same in-memory form
// as the shared byte-tree reader gives.
TEST(DecompressAudio, WorkBufferHoldsTheTreesAsTheTreeReaderReadsThem) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        const std::vector<uint8_t> pcm = movra::test::TestTone(true, true, 500 + 97 * seed, seed);
        const std::vector<uint8_t> stream = movra::test::EncodeAudioStream(true, true, pcm);
        Work work;
        GuardedRing ring(16);
        ASSERT_EQ(DecompressAudio(stream.data(), stream.data() + stream.size(), 0, work.bytes, ring.start(),
                                  ring.end(), ring.start()),
                  0u);
        movra::decode::TreeBitReader reader;
        reader.Start(stream.data(), stream.data() + stream.size());
        for (int i = 0; i < 3; ++i) reader.Bit();  // present, stereo, sixteen
        for (int k = 0; k < 4; ++k) {
            reader.Bit();  // the tree's presence bit
            uint32_t nodes[movra::decode::kByteTreeNodes] = {};
            ASSERT_TRUE(movra::decode::MovraReadByteTree(reader, nodes));
            const auto* got = reinterpret_cast<const uint32_t*>(work.bytes + 2048 * k);
            size_t count = 1;
            for (size_t i = 0; i < count && i < movra::decode::kByteTreeNodes; ++i) {
                ASSERT_EQ(got[i], nodes[i]) << "seed " << seed << " tree " << k << " node " << i;
                if ((nodes[i] & 0x80000000u) == 0) count += 2;  // an internal node has two children
            }
        }
    }
}

// Deep trees (codes longer than the first-level table) decode the same.
TEST(DecompressAudio, LongCodesDecodeBitByBit) {
    // Counts 1, 2, 4, ... give a Huffman tree of depth 20 or so.
    std::vector<uint8_t> pcm{0};
    uint8_t v = 0;
    for (int k = 0; k < 20; ++k) {
        for (int i = 0; i < (1 << k) && pcm.size() < 300000; ++i) {
            v = static_cast<uint8_t>(v + k + 1);
            pcm.push_back(v);
        }
    }
    const std::vector<uint8_t> stream = movra::test::EncodeAudioStream(false, false, pcm);
    GuardedRing ring(pcm.size());
    ASSERT_EQ(Decompress(stream, static_cast<uint32_t>(pcm.size()), ring), pcm.size());
    EXPECT_EQ(std::memcmp(ring.start(), pcm.data(), pcm.size()), 0);
}

// The conformance files' compressed chunks, decoded one after another,
// give the expected PCM.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

TEST(DecompressAudio, ConformanceTracksDecodeToTheirPcm) {
    for (const char* name : {"anim_160x120", "doubled_96x64", "ring_raw8"}) {
        const std::string base = std::string(MOVRA_TEST_DATA) + "/conformance/" + name;
        const std::vector<uint8_t> file = ReadFile(base + ".mvr");
        const std::vector<uint8_t> expected = ReadFile(base + ".track0.pcm");
        ASSERT_GT(file.size(), 104u) << name;
        const uint32_t frames = U32(file, 12);
        const uint32_t records = frames + (U32(file, 20) & 1);
        const uint32_t format = U32(file, 72);
        size_t pos = 104 + 5 * size_t{records} + U32(file, 52);
        std::vector<uint8_t> pcm;
        Work work;
        for (uint32_t r = 0; r < frames; ++r) {
            const uint32_t size = U32(file, 104 + 4 * size_t{r});
            const uint8_t type = file[104 + 4 * size_t{records} + r];
            size_t p = pos;
            if ((type & 1) != 0) p += 4 * size_t{file[p]};
            if ((type & 2) != 0) {
                const uint32_t length = U32(file, p);
                if ((format & MVR_AUDIO_COMPRESSED) != 0) {
                    const uint32_t n = U32(file, p + 4);
                    std::vector<uint8_t> out(n);
                    ASSERT_EQ(DecompressAudio(file.data() + p + 8, file.data() + p + length, n, work.bytes,
                                              out.data(), out.data() + n, out.data()),
                              n)
                        << name << " record " << r;
                    pcm.insert(pcm.end(), out.begin(), out.end());
                } else {
                    pcm.insert(pcm.end(), file.begin() + static_cast<long>(p + 4),
                               file.begin() + static_cast<long>(p + length));
                }
            }
            pos += size;
        }
        EXPECT_EQ(pcm.size(), expected.size()) << name;
        EXPECT_TRUE(pcm == expected) << name;
    }
}

}  // namespace
