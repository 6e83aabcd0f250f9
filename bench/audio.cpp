// Audio decompression speed in bytes of PCM out per second, for the four
// stream forms, beside memcpy of the same bytes; and the cost of a colour
// remap over trees the size of a full-length video's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "decode/audio.h"
#include "decode/remap.h"
#include "decode/trees.h"
#include "support/audio_writer.h"

namespace {

struct Form {
    bool stereo, sixteen;
    const char* name;
};
constexpr Form kForms[4] = {
    {false, false, "8-bit mono"}, {true, false, "8-bit stereo"}, {false, true, "16-bit mono"}, {true, true, "16-bit stereo"}};

// Nanoseconds per memcpy of bytes, best of a few runs.
double MemcpyNanos(size_t bytes) {
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    double best = 1e30;
    for (int run = 0; run < 20; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 50; ++i) {
            std::memcpy(to.data(), from.data(), bytes);
            benchmark::DoNotOptimize(to.data());
            benchmark::ClobberMemory();
        }
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count() / 50);
    }
    return best;
}

// A chunk of a tone coded as an audio stream; state.range(0): form,
// state.range(1): decompressed bytes, rounded down to whole sample frames.
struct Chunk {
    explicit Chunk(const benchmark::State& state)
        : form(kForms[state.range(0)]), frameSize((form.stereo ? 2u : 1u) * (form.sixteen ? 2u : 1u)),
          bytes(static_cast<uint32_t>(state.range(1)) / frameSize * frameSize),
          stream(movra::test::EncodeAudioStream(form.stereo, form.sixteen,
                                                movra::test::TestTone(form.stereo, form.sixteen, bytes / frameSize, 11))) {}
    Form form;
    uint32_t frameSize, bytes;
    std::vector<uint8_t> stream;
};

// state.range(0): form; state.range(1): decompressed bytes per chunk.
void BM_DecompressAudio(benchmark::State& state) {
    const Chunk chunk(state);
    const Form& form = chunk.form;
    const uint32_t frameSize = chunk.frameSize, chunkBytes = chunk.bytes;
    const std::vector<uint8_t>& stream = chunk.stream;
    alignas(16) static uint8_t work[movra::decode::kAudioWorkSize];
    std::vector<uint8_t> ring(102400);
    size_t at = 0;
    for (auto _ : state) {
        const uint32_t n = movra::decode::DecompressAudio(stream.data(), stream.data() + stream.size(), chunkBytes,
                                                          work, ring.data(), ring.data() + ring.size(),
                                                          ring.data() + at);
        benchmark::DoNotOptimize(n);
        at = (at + n) % ring.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * chunkBytes);
    const double copyNs = MemcpyNanos(chunkBytes);
    state.counters["memcpy_B/s"] = benchmark::Counter(chunkBytes / copyNs * 1e9);
    state.counters["compressed_bits_per_sample_frame"] =
        static_cast<double>(stream.size()) * 8 / (chunkBytes / frameSize);
    state.SetLabel(form.name);
}
BENCHMARK(BM_DecompressAudio)->ArgsProduct({{0, 1, 2, 3}, {6264, 94464}});

// The fixed cost of a chunk: reading its byte trees alone (a size of 0
// ends decoding after the trees), for the chunks above.
void BM_DecompressAudioTreesOnly(benchmark::State& state) {
    const Chunk chunk(state);
    const Form& form = chunk.form;
    const std::vector<uint8_t>& stream = chunk.stream;
    alignas(16) static uint8_t work[movra::decode::kAudioWorkSize];
    std::vector<uint8_t> ring(64);
    for (auto _ : state) {
        const uint32_t n = movra::decode::DecompressAudio(stream.data(), stream.data() + stream.size(), 0, work,
                                                          ring.data(), ring.data() + ring.size(), ring.data());
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetLabel(form.name);
}
BENCHMARK(BM_DecompressAudioTreesOnly)->ArgsProduct({{0, 3}, {6264}});

void BM_Memcpy(benchmark::State& state) {
    const auto bytes = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> from(bytes, 1), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Memcpy)->Arg(6264)->Arg(94464);

// Tree sizes of a 640x480, 1107-frame video's tree block.
constexpr uint32_t kTreeSizes[4] = {180464, 115768, 215440, 16728};

struct FakeFile {
    FakeFile() : store(movra::decode::kStoreFixedSize + kTreeSizes[0] + kTreeSizes[1] + kTreeSizes[2] + kTreeSizes[3]) {
        std::memcpy(store.data(), kTreeSizes, sizeof kTreeSizes);
        const uint16_t tag = 0x0134;
        std::memcpy(store.data() + movra::decode::kStoreTag, &tag, 2);
        std::mt19937 rng(5);
        // Half the words internal (key = tag), the others leaves.
        for (size_t off = movra::decode::kStoreFixedSize; off + 4 <= store.size(); off += 4) {
            auto w = static_cast<uint32_t>(rng());
            if ((w & 1) != 0) w = (w & 0xFFFF0000u) | tag;
            std::memcpy(store.data() + off, &w, 4);
        }
        std::memset(&movra, 0, sizeof movra);
        movra.trees = store.data();
        for (size_t i = 0; i < 768; ++i) movra.palette[i] = static_cast<uint8_t>(rng());
        for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(rng());
    }
    std::vector<uint8_t> store;
    Movra movra;
    std::vector<uint8_t> palette = std::vector<uint8_t>(256 * 4);
};

void BM_RemapToPalette(benchmark::State& state) {
    FakeFile f;
    for (auto _ : state) {
        MovraRemapToPalette(&f.movra, f.palette.data(), 256, 6);
        benchmark::ClobberMemory();
    }
    const size_t treeBytes = f.store.size() - movra::decode::kStoreFixedSize;
    std::vector<uint8_t> scratch(treeBytes);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i) {
        std::memset(scratch.data(), i, treeBytes);
        benchmark::ClobberMemory();
    }
    const auto t1 = std::chrono::steady_clock::now();
    state.counters["memset_trees_us"] = std::chrono::duration<double, std::micro>(t1 - t0).count() / 100;
}
BENCHMARK(BM_RemapToPalette)->Unit(benchmark::kMicrosecond);

// The two halves: the palette search alone and the tree pass alone.
void BM_RemapSearchOnly(benchmark::State& state) {
    FakeFile f;
    uint8_t map[256];
    for (auto _ : state) {
        movra::decode::BuildRemapMap(f.movra.palette, f.palette.data(), 256, 6, map);
        benchmark::DoNotOptimize(map);
    }
}
BENCHMARK(BM_RemapSearchOnly)->Unit(benchmark::kMicrosecond);

void BM_RemapTreesOnly(benchmark::State& state) {
    FakeFile f;
    uint8_t map[256];
    for (int i = 0; i < 256; ++i) map[i] = static_cast<uint8_t>(255 - i);
    for (auto _ : state) {
        movra::decode::RemapTreeColours(f.store.data(), map);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RemapTreesOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
