// The decompressor's faster paths: trees read a run at a time (and deeper
// ones bit by bit), lookup tables sized to the chunk, codes of two trees
// taken by one lookup, and frames decoded in blocks per refill. Each case
// compares with what the stream says, sample by sample.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "decode/audio.h"
#include "support/audio_writer.h"

namespace {

using movra::decode::DecompressAudio;
using movra::test::AudioBitSink;
using movra::test::ByteTreeShape;

struct Form {
    bool stereo, sixteen;
    const char* name;
    uint32_t Trees() const { return (stereo ? 2u : 1u) * (sixteen ? 2u : 1u); }
};
constexpr Form kForms[4] = {{false, false, "8-bit mono"},
                            {true, false, "8-bit stereo"},
                            {false, true, "16-bit mono"},
                            {true, true, "16-bit stereo"}};

// A tree as the stream carries it: its encoding and the code of a value.
struct TreeCode {
    std::function<void(AudioBitSink&)> write;
    std::function<void(AudioBitSink&, uint8_t)> encode;
};

TreeCode FromShape(const ByteTreeShape& shape) {
    return {[shape](AudioBitSink& s) { shape.Write(s); },
            [shape](AudioBitSink& s, uint8_t v) { shape.Encode(s, v); }};
}

// A comb: leaf i (value first + i) is the 0-child at depth i + 1 and has the
// code of i 1 bits then a 0; the last leaf has leaves - 1 1 bits. So codes
// run from 1 bit to leaves - 1 bits.
TreeCode Comb(uint32_t leaves, uint8_t first) {
    auto write = [leaves, first](AudioBitSink& s) {
        for (uint32_t i = 0; i + 1 < leaves; ++i) {
            s.Bit(1);                                       // internal node
            s.Bit(0);                                       // its 0-child: a leaf
            s.Field(static_cast<uint8_t>(first + i), 8);    // and its value
        }
        s.Bit(0);  // the last leaf, the deepest 1-child
        s.Field(static_cast<uint8_t>(first + leaves - 1), 8);
        s.Bit(0);  // terminator
    };
    auto encode = [leaves, first](AudioBitSink& s, uint8_t v) {
        const uint32_t i = static_cast<uint8_t>(v - first);
        for (uint32_t k = 0; k < i; ++k) s.Bit(1);
        if (i + 1 < leaves) s.Bit(0);
    };
    return {write, encode};
}

// A stream of the form with the given trees (one per tree of the form),
// initial channel values and per-frame symbols (one per tree, in stream
// order), and the PCM it stands for.
struct Made {
    std::vector<uint8_t> stream;
    std::vector<uint8_t> pcm;
    uint64_t headerBits = 0;  // bits up to and including the initial values
};

Made Make(const Form& f, const std::vector<TreeCode>& trees, uint32_t left, uint32_t right,
          const std::vector<std::vector<uint8_t>>& symbols) {
    Made m;
    AudioBitSink s;
    s.Bit(1);
    s.Bit(f.stereo);
    s.Bit(f.sixteen);
    for (const TreeCode& t : trees) {
        s.Bit(1);  // the tree's presence bit
        t.write(s);
    }
    const uint32_t mask = f.sixteen ? 0xFFFF : 0xFF;
    left &= mask;
    right &= mask;
    if (!f.stereo) right = left;
    // Initial fields: right channel first, high byte first.
    for (uint32_t v : f.stereo ? std::vector<uint32_t>{right, left} : std::vector<uint32_t>{left}) {
        if (f.sixteen) s.Field(v >> 8, 8);
        s.Field(v & 0xFF, 8);
    }
    m.headerBits = s.BitCount();
    auto put = [&](uint32_t v) {
        m.pcm.push_back(static_cast<uint8_t>(v));
        if (f.sixteen) m.pcm.push_back(static_cast<uint8_t>(v >> 8));
    };
    put(left);
    if (f.stereo) put(right);
    for (const std::vector<uint8_t>& frame : symbols) {
        for (size_t k = 0; k < trees.size(); ++k) trees[k].encode(s, frame[k]);
        if (f.sixteen) {
            left = (left + frame[0] + (frame[1] << 8)) & mask;
            if (f.stereo) right = (right + frame[2] + (frame[3] << 8)) & mask;
        } else {
            left = (left + frame[0]) & mask;
            if (f.stereo) right = (right + frame[1]) & mask;
        }
        put(left);
        if (f.stereo) put(right);
    }
    m.stream = s.Finish();
    return m;
}

struct Work {
    alignas(16) uint8_t bytes[movra::decode::kAudioWorkSize];
};

// Decodes into a ring of exactly n bytes framed by guard bytes; returns the
// bytes written and the ring.
uint32_t DecodeInto(const std::vector<uint8_t>& stream, uint32_t n, std::vector<uint8_t>& ring) {
    static Work work;
    ring.assign(n + 64, 0xEE);
    return DecompressAudio(stream.data(), stream.data() + stream.size(), n, work.bytes, ring.data() + 32,
                           ring.data() + 32 + n, ring.data() + 32);
}

bool SameAsPcm(const std::vector<uint8_t>& ring, const std::vector<uint8_t>& pcm, uint32_t bytes) {
    return std::memcmp(ring.data() + 32, pcm.data(), bytes) == 0;
}

bool GuardsIntact(const std::vector<uint8_t>& ring, uint32_t written) {
    for (size_t i = 0; i < 32; ++i)
        if (ring[i] != 0xEE) return false;
    for (size_t i = 32 + written; i < ring.size(); ++i)
        if (ring[i] != 0xEE) return false;
    return true;
}

// Trees deeper than the tables, some deeper than the fast tree reader's
// path register (those are read again bit by bit): codes of every length
// from 1 bit up mix in every form, so table hits, codes walked from the
// root, and pairs whose first or second code does not fit all occur.
TEST(DecompressSpeedPaths, DeepTreesDecodeInEveryForm) {
    std::mt19937 rng(17);
    for (const Form& f : kForms) {
        for (uint32_t leaves : {13u, 40u, 60u, 200u}) {
            std::vector<TreeCode> trees;
            for (uint32_t k = 0; k < f.Trees(); ++k) trees.push_back(Comb(leaves, static_cast<uint8_t>(7 * k)));
            // Mostly short codes, now and then a long one.
            std::vector<std::vector<uint8_t>> symbols(2500);
            for (auto& frame : symbols) {
                for (uint32_t k = 0; k < f.Trees(); ++k) {
                    const auto i = static_cast<uint32_t>(rng() % 8 != 0 ? rng() % 4 : rng() % leaves);
                    frame.push_back(static_cast<uint8_t>(7 * k + i));
                }
            }
            const Made m = Make(f, trees, 0x1234, 0xABCD, symbols);
            std::vector<uint8_t> ring;
            const auto n = static_cast<uint32_t>(m.pcm.size());
            ASSERT_EQ(DecodeInto(m.stream, n, ring), n) << f.name << ", " << leaves << " leaves";
            EXPECT_TRUE(SameAsPcm(ring, m.pcm, n)) << f.name << ", " << leaves << " leaves";
            EXPECT_TRUE(GuardsIntact(ring, n)) << f.name;
        }
    }
}

// Chunk sizes from a few frames to more than a table's widest reach, so
// that every table width is built (they follow the number of frames).
TEST(DecompressSpeedPaths, EveryChunkSizeRoundTrips) {
    for (const Form& f : kForms) {
        const uint32_t frameSize = f.Trees();
        for (uint32_t frames : {1u, 2u, 3u, 5u, 130u, 700u, 1566u, 2100u, 5000u, 9000u, 40000u}) {
            const std::vector<uint8_t> pcm = movra::test::TestTone(f.stereo, f.sixteen, frames, frames);
            const std::vector<uint8_t> stream = movra::test::EncodeAudioStream(f.stereo, f.sixteen, pcm);
            std::vector<uint8_t> ring;
            const auto n = frames * frameSize;
            ASSERT_EQ(DecodeInto(stream, n, ring), n) << f.name << ", " << frames << " frames";
            EXPECT_TRUE(SameAsPcm(ring, pcm, n)) << f.name << ", " << frames << " frames";
            EXPECT_TRUE(GuardsIntact(ring, n));
        }
    }
}

// Trees whose codes are all 8 bits: every frame takes exactly 8 bits per
// tree, so a stream cut at any byte must give exactly the frames whose
// codes end before the cut (frames are decoded in blocks per refill; none
// of a block may be lost or made up). Two 8-bit codes never fit one
// lookup of the pair tables, so the second is always looked up alone.
TEST(DecompressSpeedPaths, CutStreamsGiveEveryWholeFrameBeforeTheCut) {
    std::mt19937 rng(3);
    for (const Form& f : kForms) {
        std::vector<TreeCode> trees;
        for (uint32_t k = 0; k < f.Trees(); ++k) trees.push_back(FromShape(ByteTreeShape::Complete(8, 0)));
        std::vector<std::vector<uint8_t>> symbols(300);
        for (auto& frame : symbols)
            for (uint32_t k = 0; k < f.Trees(); ++k) frame.push_back(static_cast<uint8_t>(rng()));
        const Made m = Make(f, trees, 0x8001, 0x7FFE, symbols);
        const auto n = static_cast<uint32_t>(m.pcm.size());
        const uint32_t frameSize = f.Trees();
        const uint64_t frameBits = 8 * f.Trees();
        const size_t firstCut = static_cast<size_t>(m.headerBits / 8);
        for (size_t cut = firstCut; cut <= m.stream.size(); ++cut) {
            const std::vector<uint8_t> part(m.stream.begin(), m.stream.begin() + static_cast<long>(cut));
            const uint64_t bits = 8 * uint64_t{cut};
            const uint64_t whole =
                bits < m.headerBits ? 0 : std::min<uint64_t>(1 + (bits - m.headerBits) / frameBits, n / frameSize);
            std::vector<uint8_t> ring;
            const uint32_t written = DecodeInto(part, n, ring);
            ASSERT_EQ(written, whole * frameSize) << f.name << ", cut at byte " << cut;
            ASSERT_TRUE(SameAsPcm(ring, m.pcm, written)) << f.name << ", cut at byte " << cut;
            ASSERT_TRUE(GuardsIntact(ring, written)) << f.name << ", cut at byte " << cut;
        }
    }
}

// Two trees of a pair that are the same tree, and pairs where one tree is
// a single leaf (its code takes no bits): the lookup then covers the
// other tree's code alone.
TEST(DecompressSpeedPaths, PairsWithSingleLeafOrEqualTrees) {
    std::mt19937 rng(9);
    uint32_t counts[256] = {};
    for (int v = 0; v < 256; ++v) counts[v] = 1 + (v < 16 ? 400u >> (v / 2) : 0u);
    const ByteTreeShape skewed = ByteTreeShape::FromCounts(counts);
    for (const Form& f : kForms) {
        if (f.Trees() == 1) continue;
        for (int layout = 0; layout < 3; ++layout) {
            std::vector<TreeCode> trees;
            std::vector<bool> single;
            for (uint32_t k = 0; k < f.Trees(); ++k) {
                // 0: first of each pair one leaf; 1: second one leaf; 2: both the same tree.
                const bool one = (layout == 0 && k % 2 == 0) || (layout == 1 && k % 2 == 1);
                single.push_back(one);
                trees.push_back(one ? FromShape(ByteTreeShape::SingleLeaf(static_cast<uint8_t>(k + 1)))
                                    : FromShape(skewed));
            }
            std::vector<std::vector<uint8_t>> symbols(3000);
            for (auto& frame : symbols) {
                for (uint32_t k = 0; k < f.Trees(); ++k) {
                    const auto r = static_cast<uint32_t>(rng() % 10 < 7 ? rng() % 16 : rng() % 256);
                    frame.push_back(single[k] ? static_cast<uint8_t>(k + 1) : static_cast<uint8_t>(r));
                }
            }
            const Made m = Make(f, trees, 0xFFFF, 0x0000, symbols);
            std::vector<uint8_t> ring;
            const auto n = static_cast<uint32_t>(m.pcm.size());
            ASSERT_EQ(DecodeInto(m.stream, n, ring), n) << f.name << ", layout " << layout;
            EXPECT_TRUE(SameAsPcm(ring, m.pcm, n)) << f.name << ", layout " << layout;
        }
    }
}

}  // namespace
