/*
 * Turns one run of PCM into a self-contained chunk that opens with its own length: either the
 * samples as they are, or the first sample frame followed by Huffman-coded differences. The
 * compressed path gathers all differences first, because each byte position of a sample frame gets
 * its own tree, built from counts and written ahead of the codes. Input of an unsuitable length
 * throws, and no state is kept between calls.
 */
#include "writer/audio_coder.h"

#include <array>
#include <stdexcept>

#include "writer/bit_writer.h"
#include "writer/huffman.h"

namespace movra::encode {
namespace {

// Short codes keep every decoder's bit-by-bit walk cheap; the cost in
// size is negligible.
constexpr unsigned kAudioCodeLimit = 16;

}  // namespace

std::vector<uint8_t> EncodeAudioChunk(const TrackFormat& format, std::span<const uint8_t> pcm) {
    const uint32_t frameBytes = format.FrameBytes();
    if (pcm.size() % frameBytes != 0) throw std::invalid_argument("audio chunk is not whole sample frames");
    std::vector<uint8_t> chunk;
    if (!format.compressed) {
        if (pcm.size() % 4 != 0) throw std::invalid_argument("raw audio chunk is not a multiple of 4 bytes");
        // The length includes its own four bytes: 100 bytes of PCM give 104.
        AppendU32(chunk, static_cast<uint32_t>(pcm.size() + 4));
        AppendBytes(chunk, pcm.data(), pcm.size());
        return chunk;
    }

    const size_t frames = pcm.size() / frameBytes;
    const unsigned channels = format.stereo ? 2 : 1;
    const unsigned treeCount = (format.sixteenBit ? 2 : 1) * channels;
    auto sample = [&](size_t f, unsigned ch) -> uint32_t {
        size_t at = f * frameBytes + ch * (format.sixteenBit ? 2 : 1);
        return format.sixteenBit ? uint32_t{pcm[at]} | (uint32_t{pcm[at + 1]} << 8) : pcm[at];
    };
    // Symbol streams: tree k takes byte k of every frame's deltas, in the
    // order left (low, high), right (low, high).
    std::vector<std::array<uint8_t, 4>> deltas;
    deltas.reserve(frames > 0 ? frames - 1 : 0);
    for (size_t f = 1; f < frames; ++f) {
        std::array<uint8_t, 4> d{};
        unsigned k = 0;
        for (unsigned ch = 0; ch < channels; ++ch) {
            // Wraps on purpose: only the low 8 or 16 bits are kept, and adding them back modulo
            // the sample size restores the value. In 16 bits, 0x00FF after 0x0100 gives 0xFFFF,
            // stored as FF, FF.
            uint32_t diff = sample(f, ch) - sample(f - 1, ch);
            d[k++] = static_cast<uint8_t>(diff);
            if (format.sixteenBit) d[k++] = static_cast<uint8_t>(diff >> 8);
        }
        deltas.push_back(d);
    }
    std::vector<ByteTree> trees(treeCount);
    for (unsigned k = 0; k < treeCount; ++k) {
        std::array<uint64_t, 256> counts{};
        for (const auto& d : deltas) ++counts[d[k]];
        trees[k] = ByteTree::FromCounts(counts, kAudioCodeLimit);
    }

    BitWriter bits;
    bits.PutBit(1);
    bits.PutBit(format.stereo ? 1 : 0);
    bits.PutBit(format.sixteenBit ? 1 : 0);
    for (const ByteTree& t : trees) {
        bits.PutBit(1);
        t.Write(bits);
    }
    if (frames > 0) {
        // Initial values: right channel before left, high byte before low.
        for (unsigned c = 0; c < channels; ++c) {
            unsigned ch = channels - 1 - c;
            uint32_t s = sample(0, ch);
            if (format.sixteenBit) bits.Put(s >> 8, 8);
            bits.Put(s & 0xFF, 8);
        }
        // Codes are interleaved frame by frame, so a reader has to switch trees after each byte in
        // this same order.
        for (const auto& d : deltas)
            for (unsigned k = 0; k < treeCount; ++k) trees[k].Emit(bits, d[k]);
    }
    std::vector<uint8_t> stream = bits.Finish(4);
    // Both length fields are counted, so a 20-byte stream gives 28; the second field holds the
    // unpacked size.
    AppendU32(chunk, static_cast<uint32_t>(stream.size() + 8));
    AppendU32(chunk, static_cast<uint32_t>(pcm.size()));
    AppendBytes(chunk, stream.data(), stream.size());
    return chunk;
}

}  // namespace movra::encode
