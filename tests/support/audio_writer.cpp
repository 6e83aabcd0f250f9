/*
 * Encodes PCM into the compressed audio bit stream that the tests feed to the decoder, and wraps
 * streams or plain PCM in chunks with a size field. EncodeAudioStream turns samples into byte-wise
 * differences, builds one prefix-code tree per byte of a sample frame, then writes flags, trees,
 * start values and codes through one AudioBitSink. A tree needs its root at node 0 and its code
 * table built before it can encode. TestTone supplies repeatable input.
 */
#include "support/audio_writer.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <queue>

namespace movra::test {

// Bits fill each byte from the lowest upwards, so 1, 0, 1 gives 5. A new byte starts whenever
// bits_ is a multiple of 8.
void AudioBitSink::Bit(uint32_t bit) {
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if (bit != 0) bytes_.back() = static_cast<uint8_t>(bytes_.back() | (1u << (bits_ % 8)));
    ++bits_;
}

void AudioBitSink::Field(uint32_t value, int bits) {
    for (int i = 0; i < bits; ++i) Bit((value >> i) & 1u);
}

// Pads a copy with zero bytes to a multiple of 4, so 5 bytes become 8 and the sink itself is
// unchanged.
std::vector<uint8_t> AudioBitSink::Finish() const {
    std::vector<uint8_t> out = bytes_;
    while (out.size() % 4 != 0) out.push_back(0);
    return out;
}

// Huffman construction: the two lightest nodes are joined until one is left. Equal weights are
// ordered by node index, so the same counts give the same tree. A byte with count 0 gets no leaf
// and no code; with no counts at all the tree is a single leaf 0.
ByteTreeShape ByteTreeShape::FromCounts(const uint32_t counts[256]) {
    ByteTreeShape t;
    using Item = std::pair<uint64_t, int>;  // weight, node
    std::priority_queue<Item, std::vector<Item>, std::greater<>> queue;
    for (int v = 0; v < 256; ++v) {
        if (counts[v] == 0) continue;
        t.nodes.push_back({true, static_cast<uint8_t>(v), -1, -1});
        queue.push({counts[v], static_cast<int>(t.nodes.size()) - 1});
    }
    if (queue.empty()) return SingleLeaf(0);
    while (queue.size() > 1) {
        const Item a = queue.top();
        queue.pop();
        const Item b = queue.top();
        queue.pop();
        t.nodes.push_back({false, 0, a.second, b.second});
        queue.push({a.first + b.first, static_cast<int>(t.nodes.size()) - 1});
    }
    // Move the root to node 0.
    const int root = queue.top().second;
    // Codes and Write start at node 0, but the root was made last. After the swap, child links to
    // 0 and to the old root index must be exchanged too. With two leaves 0 and 1 and root 2, the
    // root moves to 0 and its zero link changes from 0 to 2.
    std::swap(t.nodes[0], t.nodes[static_cast<size_t>(root)]);
    for (Node& n : t.nodes) {
        if (n.leaf) continue;
        for (int* c : {&n.zero, &n.one}) {
            if (*c == 0)
                *c = root;
            else if (*c == root)
                *c = 0;
        }
    }
    t.Codes();
    return t;
}

// The root is the leaf, so its code is empty and Encode writes no bits for it.
ByteTreeShape ByteTreeShape::SingleLeaf(uint8_t value) {
    ByteTreeShape t;
    t.nodes.push_back({true, value, -1, -1});
    t.Codes();
    return t;
}

// Makes 2^depth leaves numbered upwards from first, wrapping after 255. Depth 2 with first 10
// gives 10, 11, 12 and 13 from left to right.
ByteTreeShape ByteTreeShape::Complete(int depth, uint8_t first) {
    ByteTreeShape t;
    uint32_t next = first;
    std::function<int(int)> build = [&](int d) -> int {
        const int index = static_cast<int>(t.nodes.size());
        t.nodes.push_back({d == 0, 0, -1, -1});
        if (d == 0) {
            t.nodes[static_cast<size_t>(index)].value = static_cast<uint8_t>(next++);
        } else {
            const int zero = build(d - 1);
            const int one = build(d - 1);
            // Looked up by index again because the recursive calls grow nodes and may move its
            // elements.
            t.nodes[static_cast<size_t>(index)].zero = zero;
            t.nodes[static_cast<size_t>(index)].one = one;
        }
        return index;
    };
    build(depth);
    // Beyond depth 8 there are more leaves than byte values, so a byte would no longer have one
    // code.
    if (depth <= 8) t.Codes();
    return t;
}

void ByteTreeShape::Codes() {
    codes_.assign(256, {});
    std::function<void(int, std::vector<uint8_t>&)> walk = [&](int i, std::vector<uint8_t>& path) {
        const Node& n = nodes[static_cast<size_t>(i)];
        if (n.leaf) {
            codes_[n.value] = path;
            return;
        }
        path.push_back(0);
        walk(n.zero, path);
        path.back() = 1;
        walk(n.one, path);
        path.pop_back();
    };
    std::vector<uint8_t> path;
    walk(0, path);
}

// Preorder: 1 for an inner node, 0 and the 8-bit value for a leaf, then a closing 0. A tree with
// two leaves takes 1 + 9 + 9 + 1 = 20 bits.
void ByteTreeShape::Write(AudioBitSink& sink) const {
    std::function<void(int)> walk = [&](int i) {
        const Node& n = nodes[static_cast<size_t>(i)];
        if (n.leaf) {
            sink.Bit(0);
            sink.Field(n.value, 8);
            return;
        }
        sink.Bit(1);
        walk(n.zero);
        walk(n.one);
    };
    walk(0);
    sink.Bit(0);
}

void ByteTreeShape::Encode(AudioBitSink& sink, uint8_t value) const {
    for (uint8_t bit : codes_[value]) sink.Bit(bit);
}

size_t ByteTreeShape::Leaves() const {
    size_t n = 0;
    for (const Node& node : nodes) n += node.leaf ? 1 : 0;
    return n;
}

std::vector<uint8_t> EncodeAudioStream(bool stereo, bool sixteen, const uint8_t* pcm, uint32_t bytes) {
    const int channels = stereo ? 2 : 1;
    const int width = sixteen ? 2 : 1;
    const uint32_t frameSize = static_cast<uint32_t>(channels * width);
    // Bytes after the last whole frame are dropped: 10 bytes of 16-bit stereo make 2 frames.
    const uint32_t frames = bytes / frameSize;
    const int treeCount = channels * width;

    auto sample = [&](uint32_t frame, int channel) -> uint32_t {
        const uint8_t* p = pcm + frame * frameSize + static_cast<uint32_t>(channel * width);
        return sixteen ? static_cast<uint32_t>(p[0] | (p[1] << 8)) : p[0];
    };
    // Symbols per frame in stream order: tree k gets symbol k.
    std::vector<std::vector<uint8_t>> symbols(static_cast<size_t>(treeCount));
    for (uint32_t f = 1; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            // The difference wraps at the sample width, so 8-bit 250 followed by 4 gives 10, and
            // adding modulo 256 restores the 4.
            const uint32_t delta = (sample(f, c) - sample(f - 1, c)) & (sixteen ? 0xFFFFu : 0xFFu);
            if (sixteen) {
                symbols[static_cast<size_t>(2 * c)].push_back(static_cast<uint8_t>(delta));
                symbols[static_cast<size_t>(2 * c + 1)].push_back(static_cast<uint8_t>(delta >> 8));
            } else {
                symbols[static_cast<size_t>(c)].push_back(static_cast<uint8_t>(delta));
            }
        }
    }
    std::vector<ByteTreeShape> trees;
    for (const auto& s : symbols) {
        uint32_t counts[256] = {};
        for (uint8_t v : s) ++counts[v];
        trees.push_back(ByteTreeShape::FromCounts(counts));
    }

    AudioBitSink sink;
    sink.Bit(1);
    sink.Bit(stereo ? 1 : 0);
    sink.Bit(sixteen ? 1 : 0);
    for (const ByteTreeShape& t : trees) {
        sink.Bit(1);
        t.Write(sink);
    }
    if (frames == 0) return sink.Finish();
    // Initial values: right channel first, high byte first.
    for (int c = channels - 1; c >= 0; --c) {
        const uint32_t v = sample(0, c);
        if (sixteen) sink.Field(v >> 8, 8);
        sink.Field(v & 0xFF, 8);
    }
    // Codes are interleaved frame by frame, one from each tree. Frame 0 went out as start values,
    // so frame f has its symbols at f - 1.
    for (uint32_t f = 1; f < frames; ++f)
        for (int k = 0; k < treeCount; ++k)
            trees[static_cast<size_t>(k)].Encode(sink, symbols[static_cast<size_t>(k)][f - 1]);
    return sink.Finish();
}

namespace {

void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// The size field counts the 8 header bytes and the padding: a stream of 5 bytes is padded to 8 and
// stores 16.
std::vector<uint8_t> CompressedChunk(uint32_t n, const std::vector<uint8_t>& stream) {
    const size_t padded = (stream.size() + 3) & ~size_t{3};
    std::vector<uint8_t> out(8 + padded, 0);
    PutU32(out, 0, static_cast<uint32_t>(8 + padded));
    PutU32(out, 4, n);
    for (size_t i = 0; i < stream.size(); ++i) out[8 + i] = stream[i];
    return out;
}

// A leading 0 stands where EncodeAudioStream writes 1, and nothing follows it but padding, 12
// bytes in all.
std::vector<uint8_t> AbsentAudioChunk(uint32_t n) {
    AudioBitSink sink;
    sink.Bit(0);
    return CompressedChunk(n, sink.Finish());
}

// The header is the size field alone, padding included, so 6 bytes of PCM store 12 and the
// unpadded length is not kept.
std::vector<uint8_t> RawChunk(const std::vector<uint8_t>& pcm) {
    const size_t padded = (pcm.size() + 3) & ~size_t{3};
    std::vector<uint8_t> out(4 + padded, 0);
    PutU32(out, 0, static_cast<uint32_t>(4 + padded));
    for (size_t i = 0; i < pcm.size(); ++i) out[4 + i] = pcm[i];
    return out;
}

// The same arguments give the same bytes. Noise of -32 to 32 varies the differences, and the
// amplitudes leave room for it: 16-bit samples stay within 9256 of zero, 8-bit ones between 44 and
// 212.
std::vector<uint8_t> TestTone(bool stereo, bool sixteen, uint32_t frames, uint32_t seed) {
    std::vector<uint8_t> out;
    uint32_t state = seed * 2654435761u + 1;
    auto noise = [&]() {
        state = state * 1664525u + 1013904223u;
        return static_cast<int>((state >> 16) % 65) - 32;
    };
    for (uint32_t f = 0; f < frames; ++f) {
        for (int c = 0; c < (stereo ? 2 : 1); ++c) {
            const double phase = f * (c == 0 ? 0.031 : 0.047);
            if (sixteen) {
                const int v = static_cast<int>(9000.0 * std::sin(phase)) + noise() * 8;
                const auto u = static_cast<uint16_t>(static_cast<int16_t>(v));
                out.push_back(static_cast<uint8_t>(u));
                out.push_back(static_cast<uint8_t>(u >> 8));
            } else {
                const int v = 128 + static_cast<int>(80.0 * std::sin(phase)) + noise() / 8;
                out.push_back(static_cast<uint8_t>(v));
            }
        }
    }
    return out;
}

}  // namespace movra::test
