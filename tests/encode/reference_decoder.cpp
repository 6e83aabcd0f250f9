/*
 * Rebuilds the palettes, pictures and sound of a movie held in memory, checking the format's rules
 * as it goes. Decode takes the parts in file order: header, size and type tables, tree block,
 * records. Byte trees supply the leaf values of the four word trees; DecodeWord walks those for
 * video, while DecodeAudio reads byte trees of its own from each compressed chunk. A broken rule
 * throws, and Decode turns that into false and a message. Picture and palette carry over between
 * records, so records must be decoded in order, but the recent-value slots start each record
 * cleared.
 */
#include "reference_decoder.h"

#include <cstring>
#include <stdexcept>

namespace refdec {
namespace {

// Can leave the recursive tree readers from any depth; Decode catches it through std::exception
// and hands what() to its caller.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Lowest byte first: 10 02 00 00 in hex gives 0x210 = 528. The top byte is widened before its
// shift because 0x80 or more shifted by 24 does not fit a signed int.
uint32_t U32(const std::vector<uint8_t>& f, size_t at) {
    if (at + 4 > f.size()) throw Failure("read past the end of the file");
    return f[at] | f[at + 1] << 8 | f[at + 2] << 16 | uint32_t{f[at + 3]} << 24;
}

// Takes bits from the lowest of each byte upward, so 0x05 yields 1, 0, 1 and then five zeros. It
// only points at the data, which must outlive it.
class Bits {
public:
    Bits(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint32_t Bit() {
        if (pos_ / 8 >= size_) throw Failure("bit stream runs past its data");
        uint32_t b = (data_[pos_ / 8] >> (pos_ % 8)) & 1u;
        ++pos_;
        return b;
    }
    // The first bit read becomes bit 0 of the result: 0, 1, 1 gives 6. n must not exceed 32, the
    // width of the result.
    uint32_t Field(unsigned n) {
        uint32_t v = 0;
        for (unsigned i = 0; i < n; ++i) v |= Bit() << i;
        return v;
    }
    size_t Position() const { return pos_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// Byte tree: node array, leaf = value | 0x100, internal = index of 1-child.
struct ByteTree {
    std::vector<int> node;  // >= 0x10000: leaf value + 0x10000; else 1-child index
    // 256 leaves need 255 internal nodes, hence the limit of 511. Clearing first lets one object
    // be read again for a later tree.
    void Read(Bits& b) {
        node.clear();
        ReadNode(b);
        if (node.size() > 511) throw Failure("byte tree with more than 256 leaves");
        if (b.Bit() != 0) throw Failure("byte tree terminator is 1");
    }
    // Stores the tree in preorder: the 0-child directly follows its parent and needs no index, the
    // 1-child starts where the 0-subtree ended. The bits 1, 0 + byte A, 0 + byte B give three
    // nodes with node[0] = 2.
    void ReadNode(Bits& b) {
        size_t p = node.size();
        node.push_back(0);
        if (b.Bit()) {
            ReadNode(b);
            node[p] = static_cast<int>(node.size());
            ReadNode(b);
        } else {
            node[p] = 0x10000 + static_cast<int>(b.Field(8));
        }
        if (node.size() > 4096) throw Failure("byte tree too large");
    }
    // A tree that is a lone leaf gives its value without using a bit and reports length 0.
    uint32_t Decode(Bits& b, unsigned* length = nullptr) const {
        if (node.empty()) throw Failure("decoding from a byte tree never read");
        size_t p = 0;
        unsigned len = 0;
        while (node[p] < 0x10000) {
            p = b.Bit() ? static_cast<size_t>(node[p]) : p + 1;
            ++len;
        }
        if (length) *length = len;
        return static_cast<uint32_t>(node[p] - 0x10000);
    }
};

// child1 is the index of the 1-child, or 0xFFFFFFFF for a leaf. While the tree is read, ref holds
// position + 1; Decode turns that into plain positions and fills the lower halves of word, and
// DecodeWord works only after both steps.
struct WordTree {
    bool present = false;
    std::vector<uint32_t> word;  // upper: value / distance, lower: key / tag
    std::vector<uint32_t> child1;
    std::array<size_t, 3> ref{};
    uint32_t leaves = 0, longest = 0;
};

// Same preorder layout as ByteTree, but each leaf's 16-bit value is itself coded as two bytes
// through low and high. The root has depth 0, so depth equals the code length.
void ReadWordNode(Bits& b, WordTree& t, const ByteTree& low, const ByteTree& high, const uint16_t* markers,
                  unsigned depth) {
    size_t p = t.word.size();
    t.word.push_back(0);
    t.child1.push_back(0);
    if (depth > 32) throw Failure("word tree code longer than 32 bits");
    if (b.Bit()) {
        ReadWordNode(b, t, low, high, markers, depth + 1);
        t.child1[p] = static_cast<uint32_t>(t.word.size());
        // The 0-subtree has an odd number of nodes, so the step from parent to 1-child is even.
        // Half of it must fit the 16-bit upper half of a word: a 0-subtree of 3 nodes gives step
        // 4, stored as 2.
        if ((t.child1[p] - p) % 2 != 0 || (t.child1[p] - p) / 2 > 65535) throw Failure("bad 1-child distance");
        ReadWordNode(b, t, low, high, markers, depth + 1);
    } else {
        uint32_t v = low.Decode(b) | (high.Decode(b) << 8);
        ++t.leaves;
        t.longest = std::max(t.longest, depth);
        // A leaf whose value equals a marker is not a value but the home of a recent-value slot.
        // The first match wins, so of two equal markers the later one gets no leaf.
        int slot = -1;
        for (int k = 0; k < 3 && slot < 0; ++k)
            if (v == markers[k]) slot = k;
        if (slot >= 0) {
            t.ref[slot] = p + 1;  // +1: 0 means "clear"
            t.word[p] = 0;  // its slot holds the value
        } else {
            // The 1 is a placeholder: only the upper half is read before Decode rewrites the word
            // with its key.
            t.word[p] = (v << 16) | 1u;
        }
        t.child1[p] = 0xFFFFFFFFu;
    }
}

// Walks from the root while the lower half equals the tag, then records the result as the most
// recent value. Slot leaves hold a copy of a whole leaf word, key included, so they end the walk
// like ordinary leaves.
uint32_t DecodeWord(Bits& b, WordTree& t, uint16_t tag, unsigned* length = nullptr) {
    if (!t.present) throw Failure("value taken from an absent tree");
    size_t p = 0;
    unsigned len = 0;
    while ((t.word[p] & 0xFFFF) == tag) {
        p = b.Bit() ? t.child1[p] : p + 1;
        ++len;
    }
    if (length) *length = len;
    // Copied before the shift below, because p may itself be a slot leaf that the shift
    // overwrites.
    uint32_t w = t.word[p];
    uint32_t& s0 = t.word[t.ref[0]];
    // A plain shift, not a full move-to-front: with slots A, B, C, decoding B leaves B, A, B. A
    // repeat of the newest value changes nothing.
    if (w != s0) {
        t.word[t.ref[2]] = t.word[t.ref[1]];
        t.word[t.ref[1]] = s0;
        s0 = w;
    }
    return w >> 16;
}

// Run lengths by the 6-bit index in a block type word: 0 to 58 give index + 1, the last five jump
// to 128 and up.
const uint32_t kRun[64] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,  13,  14,  15,  16,
                           17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28,  29,  30,  31,  32,
                           33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44,  45,  46,  47,  48,
                           49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 128, 256, 512, 1024, 2048};

// Appends n bytes of PCM to out. Channel count and sample width come from the stream's own two
// bits, not from the header's format field.
void DecodeAudio(const uint8_t* src, size_t size, uint32_t n, std::vector<uint8_t>& out) {
    Bits b(src, size);
    if (!b.Bit()) throw Failure("audio chunk with present bit 0");
    bool stereo = b.Bit(), sixteen = b.Bit();
    unsigned trees = (stereo ? 2 : 1) * (sixteen ? 2 : 1);
    ByteTree t[4];
    for (unsigned k = 0; k < trees; ++k) {
        b.Bit();
        t[k].Read(b);
    }
    if (n == 0) return;
    // One tree per byte of a sample frame, so the tree count is also the frame size: 1 for 8-bit
    // mono, 4 for 16-bit stereo.
    unsigned fb = trees;
    if (n % fb) throw Failure("audio size not whole sample frames");
    uint32_t l = 0, r = 0;
    // The starting samples are stored right channel first and, at 16 bits, high byte first, unlike
    // the output, which is left first and low byte first.
    if (sixteen) {
        if (stereo) {
            r = b.Field(8) << 8;
            r |= b.Field(8);
        }
        uint32_t first = b.Field(8) << 8;
        first |= b.Field(8);
        l = first;
    } else {
        if (stereo) r = b.Field(8);
        l = b.Field(8);
    }
    auto put = [&]() {
        if (sixteen) {
            out.push_back(static_cast<uint8_t>(l));
            out.push_back(static_cast<uint8_t>(l >> 8));
            if (stereo) {
                out.push_back(static_cast<uint8_t>(r));
                out.push_back(static_cast<uint8_t>(r >> 8));
            }
        } else {
            out.push_back(static_cast<uint8_t>(l));
            if (stereo) out.push_back(static_cast<uint8_t>(r));
        }
    };
    put();
    // The starting samples were already output as the first frame, so counting begins at one
    // frame. The rest are differences that wrap: at 8 bits, 250 plus 10 gives 4.
    for (uint32_t done = fb; done < n; done += fb) {
        if (sixteen) {
            uint32_t d = t[0].Decode(b) | t[1].Decode(b) << 8;
            l = (l + d) & 0xFFFF;
            if (stereo) {
                uint32_t e = t[2].Decode(b) | t[3].Decode(b) << 8;
                r = (r + e) & 0xFFFF;
            }
        } else {
            l = (l + t[0].Decode(b)) & 0xFF;
            if (stereo) r = (r + t[1].Decode(b)) & 0xFF;
        }
        put();
    }
}

// Widens 6-bit components to 8 bits by repeating the top two bits at the bottom: 16 becomes 64 + 1
// = 65 and 63 becomes 255.
const uint8_t kComponent[64] = {
    0,   4,   8,   12,  16,  20,  24,  28,  32,  36,  40,  44,  48,  52,  56,  60,  65,  69,  73,  77,  81,  85,
    89,  93,  97,  101, 105, 109, 113, 117, 121, 125, 130, 134, 138, 142, 146, 150, 154, 158, 162, 166, 170, 174,
    178, 182, 186, 190, 195, 199, 203, 207, 211, 215, 219, 223, 227, 231, 235, 239, 243, 247, 251, 255};

}  // namespace

// Results are appended to the vectors in out, so pass a fresh Decoded. After a failure it keeps
// whatever was decoded before the error.
bool Decode(const std::vector<uint8_t>& f, Decoded& out, std::string& error) {
    try {
        if (f.size() < 104 || std::memcmp(f.data(), "MVR2", 4) != 0) throw Failure("no MVR2 header");
        Header& h = out.header;
        h.width = U32(f, 4);
        h.height = U32(f, 8);
        h.frameCount = U32(f, 12);
        h.period = static_cast<int32_t>(U32(f, 16));
        h.flags = U32(f, 20);
        for (int n = 0; n < 7; ++n) h.lead[n] = U32(f, 24 + 4 * n);
        h.treeBlockSize = U32(f, 52);
        for (int t = 0; t < 4; ++t) h.treeSizes[t] = U32(f, 56 + 4 * t);
        for (int n = 0; n < 7; ++n) h.audioFormat[n] = U32(f, 72 + 4 * n);
        if (h.flags & ~7u) throw Failure("unknown flag bits");
        if (h.width % 4 || h.height % 4 || !h.width || !h.height) throw Failure("size not a multiple of 4");
        // Flag bit 0 adds a ring record after the counted frames, and it has entries in both
        // tables.
        uint32_t N = h.frameCount + (h.flags & 1u);
        out.records = N;
        // Four size bytes per record, then one type byte each: with 3 records the types start at
        // 116 and the trees at 119.
        size_t typeAt = 104 + 4 * size_t{N};
        size_t treeAt = 104 + 5 * size_t{N};
        if (treeAt + h.treeBlockSize > f.size()) throw Failure("tree block past the end");

        // Trees.
        Bits tb(f.data() + treeAt, h.treeBlockSize);
        // Declared outside the loop so that a word tree whose bit for a byte tree is 0 goes on
        // using the one read before it.
        ByteTree low, high;
        std::array<WordTree, 4> trees;
        for (int t = 0; t < 4; ++t) {
            WordTree& w = trees[t];
            w.present = tb.Bit();
            if (!w.present) {
                if (h.treeSizes[t] < 4) throw Failure("absent tree with no room for its slots");
                continue;
            }
            if (tb.Bit()) low.Read(tb);
            if (tb.Bit()) high.Read(tb);
            uint16_t markers[3];
            for (auto& m : markers) m = static_cast<uint16_t>(tb.Field(16));
            ReadWordNode(tb, w, low, high, markers, 0);
            if (tb.Bit()) throw Failure("word tree terminator is 1");
            uint32_t nodes = static_cast<uint32_t>(w.word.size());
            // n leaves make 2n - 1 nodes, and three extra words for slots bring the size to 4 x
            // (2n + 2) = 8n + 8 bytes.
            if (h.treeSizes[t] != 4 * (nodes + 3)) throw Failure("header tree size is not 8n + 8");
            size_t spare = nodes;
            // A marker that met no leaf gets one of the spare words past the tree. No walk reaches
            // it, but DecodeWord can still shift values through it.
            for (auto& r : w.ref) r = r ? r - 1 : spare++;
            w.word.resize(nodes + 3, 0);
            w.child1.resize(nodes + 3, 0xFFFFFFFFu);
            out.treeLeaves[t] = w.leaves;
            out.longestCode[t] = w.longest;
        }
        // Tag: lowest value that is not a key (slot leaves count as 0).
        std::vector<uint8_t> key(65536, 0);
        // One tag serves all four trees, so it must differ from the leaf values of each. The spare
        // words at the end are left out of the scan.
        for (auto& w : trees) {
            if (!w.present) continue;
            for (size_t p = 0; p < w.word.size() - 3; ++p)
                if (w.child1[p] == 0xFFFFFFFFu) key[w.word[p] >> 16] = 1;
        }
        uint32_t tag = 0;
        while (tag < 65536 && key[tag]) ++tag;
        if (tag == 65536) throw Failure("no free value for the tag");
        out.tag = static_cast<uint16_t>(tag);
        for (auto& w : trees) {
            if (!w.present) continue;
            for (size_t p = 0; p < w.word.size() - 3; ++p) {
                uint32_t up = w.word[p] >> 16;
                // A leaf's key is its own value, which cannot equal the tag, so DecodeWord stops
                // there. Internal nodes carry the tag and half the distance to their 1-child.
                if (w.child1[p] == 0xFFFFFFFFu) w.word[p] = up << 16 | up;
                else w.word[p] = static_cast<uint32_t>((w.child1[p] - p) / 2) << 16 | tag;
            }
        }

        // Records.
        size_t at = treeAt + h.treeBlockSize;
        const uint32_t ba = h.width / 4, br = h.height / 4;
        std::vector<uint8_t> picture(size_t{h.width} * h.height, 0);
        std::array<uint8_t, 768> palette{};
        for (uint32_t r = 0; r < N; ++r) {
            uint32_t size = U32(f, 104 + 4 * size_t{r});
            uint8_t type = f.at(typeAt + r);
            if (size % 4) throw Failure("record size not a multiple of 4");
            if (at + size > f.size()) throw Failure("record past the end");
            const uint8_t* rec = f.data() + at;
            size_t p = 0;
            // Later records may leave the palette out and keep the current one, but the first has
            // nothing to keep.
            if (r == 0 && !(type & 1)) throw Failure("first record without a palette");
            if (type & 1) {
                // The first byte gives the chunk length in units of 4 bytes, itself included.
                size_t len = 4 * size_t{rec[0]};
                if (len == 0 || len > size) throw Failure("bad palette chunk length");
                // Runs copy from the palette as it was before this record, so entries already
                // rewritten by this chunk do not leak into them.
                std::array<uint8_t, 768> prev = palette;
                size_t q = 1;
                for (int i = 0; i < 256;) {
                    if (q >= len) throw Failure("palette commands past the chunk");
                    uint8_t b = rec[q];
                    // The top bits of a command choose its kind: 0x83 keeps 4 entries in place,
                    // 0x43 followed by 10 copies old entries 10 to 13, and anything below 0x40 is
                    // the first component of a new colour.
                    if (b & 0x80) {
                        int n = (b & 0x7F) + 1;
                        if (i + n > 256) throw Failure("keep run past entry 255");
                        std::memcpy(&palette[3 * i], &prev[3 * i], 3 * n);
                        i += n;
                        q += 1;
                    } else if (b & 0x40) {
                        int n = (b & 0x3F) + 1, s = rec[q + 1];
                        if (i + n > 256 || s + n > 256) throw Failure("copy run past entry 255");
                        std::memcpy(&palette[3 * i], &prev[3 * s], 3 * n);
                        i += n;
                        q += 2;
                    } else {
                        if (rec[q + 1] > 63 || rec[q + 2] > 63) throw Failure("component above 63");
                        palette[3 * i] = kComponent[b];
                        palette[3 * i + 1] = kComponent[rec[q + 1]];
                        palette[3 * i + 2] = kComponent[rec[q + 2]];
                        i += 1;
                        q += 3;
                    }
                }
                if (q > len) throw Failure("palette commands past the chunk");
                p = len;
            }
            for (int n = 0; n < 7; ++n) {
                if (!(type & (2u << n))) {
                    // A zero keeps the list indexed by record number even where a track has no
                    // chunk.
                    out.chunkBytes[n].push_back(0);
                    continue;
                }
                // The length counts its own 4 bytes. Copying at most what is left of the record
                // lets U32 refuse a cut-off field.
                uint32_t len = U32(std::vector<uint8_t>(rec + p, rec + std::min<size_t>(p + 4, size)), 0);
                if (len % 4 || len < 4 || p + len > size) throw Failure("bad audio chunk length");
                uint32_t fmt = h.audioFormat[n];
                std::vector<uint8_t> pcm;
                if (fmt & 0x80000000u) {
                    uint32_t dn = rec[p + 4] | rec[p + 5] << 8 | rec[p + 6] << 16 | uint32_t{rec[p + 7]} << 24;
                    DecodeAudio(rec + p + 8, len - 8, dn, pcm);
                    bool stereo = fmt & 0x10000000u, sixteen = fmt & 0x20000000u;
                    (void)stereo;
                    (void)sixteen;
                    if (pcm.size() != dn) throw Failure("decompressed size mismatch");
                } else {
                    pcm.assign(rec + p + 4, rec + p + len);
                }
                out.chunkBytes[n].push_back(static_cast<uint32_t>(pcm.size()));
                // The ring record lies past frameCount, so its sound goes into allSound only.
                if (r < h.frameCount) out.sound[n].insert(out.sound[n].end(), pcm.begin(), pcm.end());
                out.allSound[n].insert(out.allSound[n].end(), pcm.begin(), pcm.end());
                p += len;
            }
            // Video.
            if (p >= size) throw Failure("record without video data");
            Bits vb(rec + p, size - p);
            // Each record's video starts with empty slots, so nothing recent carries over from the
            // record before.
            for (auto& w : trees)
                for (size_t k = 0; k < 3; ++k)
                    if (w.present) w.word[w.ref[k]] = 0;
            uint32_t total = ba * br, n = 0;
            while (n < total) {
                // Bits 0-1 are the block kind, bits 2-7 the run index, bits 8-15 the fill colour.
                // 0x2A07 means kind 3, index 1 and colour 42: two blocks filled with 42.
                uint32_t d = DecodeWord(vb, trees[3], out.tag);
                uint32_t run = kRun[(d >> 2) & 63];
                uint32_t kind = d & 3;
                if (kind == 2 && r == 0) throw Failure("skip block in the first record");
                // A run may reach past the last block; it is cut off there.
                for (uint32_t k = 0; k < run && n < total; ++k, ++n) {
                    uint8_t* o = picture.data() + size_t{n / ba} * 4 * h.width + (n % ba) * 4;
                    if (kind == 0) {
                        // Two colours and a 16-bit mask, lowest bit at the top left; a set bit
                        // picks the high byte of the pair. The pair comes before the mask in the
                        // stream.
                        uint32_t pair = DecodeWord(vb, trees[1], out.tag);
                        uint32_t mask = DecodeWord(vb, trees[0], out.tag);
                        for (int b = 0; b < 16; ++b)
                            o[(b / 4) * h.width + b % 4] = static_cast<uint8_t>((mask >> b) & 1 ? pair >> 8 : pair);
                    } else if (kind == 1) {
                        for (int y = 0; y < 4; ++y) {
                            // The first word of each row holds the right two pixels, the second
                            // the left two.
                            uint32_t a = DecodeWord(vb, trees[2], out.tag);
                            uint32_t b2 = DecodeWord(vb, trees[2], out.tag);
                            uint8_t* row = o + y * h.width;
                            row[0] = static_cast<uint8_t>(b2);
                            row[1] = static_cast<uint8_t>(b2 >> 8);
                            row[2] = static_cast<uint8_t>(a);
                            row[3] = static_cast<uint8_t>(a >> 8);
                        }
                    } else if (kind == 3) {
                        for (int y = 0; y < 4; ++y) std::memset(o + y * h.width, static_cast<int>(d >> 8), 4);
                    }
                }
            }
            out.palettes.push_back(palette);
            out.pictures.push_back(picture);
            at += size;
        }
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

}  // namespace refdec
