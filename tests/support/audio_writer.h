// Test writer for audio chunks: compressed chunks (bit stream with byte
// trees, initial values and deltas) and raw chunks, plus the pieces to
// hand-make malformed ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace movra::test {

// Bits least significant first, in little-endian bytes.
class AudioBitSink {
public:
    void Bit(uint32_t bit);
    void Field(uint32_t value, int bits);  // lowest bit first
    uint64_t BitCount() const { return bits_; }
    // The bytes written, padded with zero bits to a whole 32-bit word.
    std::vector<uint8_t> Finish() const;

private:
    std::vector<uint8_t> bytes_;
    uint64_t bits_ = 0;
};

// A byte tree as a shape: node 0 is the root; internal nodes name their
// 0- and 1-children.
class ByteTreeShape {
public:
    struct Node {
        bool leaf;
        uint8_t value;
        int zero, one;
    };
    // Huffman tree of the values with non-zero counts (a single leaf of
    // value 0 when there are none).
    static ByteTreeShape FromCounts(const uint32_t counts[256]);
    static ByteTreeShape SingleLeaf(uint8_t value);
    // A complete tree of 2^depth leaves with values first, first+1, ...
    // (wrapping at 256); depth 9 gives 512 leaves, more than a byte tree's
    // area holds.
    static ByteTreeShape Complete(int depth, uint8_t first = 0);

    // Pre-order encoding followed by the terminator bit.
    void Write(AudioBitSink& sink) const;
    // The code of value (which must be a leaf).
    void Encode(AudioBitSink& sink, uint8_t value) const;
    size_t Leaves() const;

    std::vector<Node> nodes;

private:
    void Codes();
    std::vector<std::vector<uint8_t>> codes_;  // per value: bits from the root
};

// The bit stream of a compressed chunk for pcm (whole sample frames of the
// given form), trees built from its own deltas.
std::vector<uint8_t> EncodeAudioStream(bool stereo, bool sixteen, const uint8_t* pcm, uint32_t bytes);
inline std::vector<uint8_t> EncodeAudioStream(bool stereo, bool sixteen, const std::vector<uint8_t>& pcm) {
    return EncodeAudioStream(stereo, sixteen, pcm.data(), static_cast<uint32_t>(pcm.size()));
}
// A whole compressed chunk: length, decompressed size n, stream.
std::vector<uint8_t> CompressedChunk(uint32_t n, const std::vector<uint8_t>& stream);
inline std::vector<uint8_t> CompressedChunk(bool stereo, bool sixteen, const std::vector<uint8_t>& pcm) {
    return CompressedChunk(static_cast<uint32_t>(pcm.size()), EncodeAudioStream(stereo, sixteen, pcm));
}
// A compressed chunk whose present bit is 0 and whose size field says n.
std::vector<uint8_t> AbsentAudioChunk(uint32_t n);
// A raw chunk: length, then the PCM padded to a multiple of 4 bytes.
std::vector<uint8_t> RawChunk(const std::vector<uint8_t>& pcm);

// Deterministic test sound: a tone with some noise, as PCM bytes of the
// given form (16-bit little-endian signed, 8-bit unsigned; left then right).
std::vector<uint8_t> TestTone(bool stereo, bool sixteen, uint32_t frames, uint32_t seed = 1);

}  // namespace movra::test
