// Video decoding speed: Huffman symbols per tree, whole 640 x 480 frames
// beside a memcpy of the same picture bytes, a photographic clip made by the
// project's encoder (photo_clip.h), skip-only frames, and building
// a tree store the size of a full-length film's. Stores are decoded with
// and without the second-level tables that MovraOpen adds; times are this
// thread's processor time, so other processes on the machine count less.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "decode/trees.h"
#include "decode/video.h"
#include "movra/movra.h"
#include "photo_clip.h"
#include "support/bitstream_writer.h"
#include "thread_time.h"

namespace {

using namespace movra::test;

using movra::bench::ThreadNs;

// Time on this thread spent decoding and copying, over the iterations.
struct Timing {
    double decodeNs = 0, copyNs = 0;
};

// One iteration: decodes video (16 spare bytes at its end) into output, then
// copies as many bytes from `from` into copy; the iteration time is the decode's.
void TimeDecode(benchmark::State& state, const std::vector<uint8_t>& video, uint8_t* store, MovraOutput* output,
                std::vector<uint8_t>& copy, const std::vector<uint8_t>& from, Timing& timing) {
    const double t0 = ThreadNs();
    movra::decode::MovraVideoDecode(video.data(), video.data() + video.size() - 16, store, output);
    benchmark::ClobberMemory();
    const double t1 = ThreadNs();
    std::memcpy(copy.data(), from.data(), copy.size());
    benchmark::ClobberMemory();
    const double t2 = ThreadNs();
    timing.decodeNs += t1 - t0;
    timing.copyNs += t2 - t1;
    state.SetIterationTime((t1 - t0) * 1e-9);
}

constexpr uint32_t kWidth = 640, kHeight = 480;
constexpr uint32_t kBlocksPerRow = kWidth / 4, kBlockRows = kHeight / 4;
constexpr uint64_t kGrid = uint64_t{kBlocksPerRow} * kBlockRows;

// Values drawn from a vocabulary with a Zipf-like skew, as in real video:
// a few very common values, a long tail of rare ones with long codes.
class Skewed {
public:
    Skewed(uint32_t vocabulary, uint32_t seed, uint32_t salt) : rng_(seed) {
        std::vector<double> weights(vocabulary);
        for (uint32_t i = 0; i < vocabulary; ++i) weights[i] = 1.0 / std::pow(i + 1.0, 1.1);
        pick_ = std::discrete_distribution<uint32_t>(weights.begin(), weights.end());
        for (uint32_t i = 0; i < vocabulary; ++i) values_.push_back(static_cast<uint16_t>((i * 40503u + salt) & 0xFFFF));
    }
    uint16_t operator()() { return values_[pick_(rng_)]; }
    std::mt19937& rng() { return rng_; }

private:
    std::mt19937 rng_;
    std::discrete_distribution<uint32_t> pick_;
    std::vector<uint16_t> values_;
};

// A 640 x 480 frame of runs of one type, or of a typical mix
// (type = -1: a third skipped, some solid, mostly full, some two-colour).
// constant: 1 gives every colour pair one value, 2 every mask one value.
Frame MakeFrame(int type, uint32_t seed, int constant = 0) {
    Skewed full(3000, seed, 17), pairs(600, seed + 1, 3), masks(2000, seed + 2, 5);
    std::mt19937& rng = full.rng();
    Frame frame;
    uint64_t left = kGrid;
    while (left > 0) {
        VideoRun run;
        if (type >= 0) {
            run.type = static_cast<uint32_t>(type);
        } else {
            const uint32_t p = static_cast<uint32_t>(rng()) % 100;
            run.type = p < 30 ? MVR_BLOCK_SKIP : p < 40 ? MVR_BLOCK_SOLID : p < 85 ? MVR_BLOCK_FULL : MVR_BLOCK_MONO;
        }
        uint32_t want = 1 + static_cast<uint32_t>(rng()) % (run.type == MVR_BLOCK_SKIP ? 40 : 12);
        if (type >= 0) want = 1 + static_cast<uint32_t>(rng()) % 59;
        run.runIndex = RunIndexAtMost(static_cast<uint32_t>(std::min<uint64_t>(want, left)));
        const uint32_t blocks = RunLength(run.runIndex);
        run.fill = static_cast<uint32_t>(rng()) % 256;
        for (uint32_t b = 0; b < blocks; ++b) {
            if (run.type == MVR_BLOCK_FULL) {
                for (int i = 0; i < 8; ++i) run.values.push_back(full());
            } else if (run.type == MVR_BLOCK_MONO) {
                run.values.push_back(constant == 1 ? uint16_t{0x1234} : pairs());
                run.values.push_back(constant == 2 ? uint16_t{0x0F0F} : masks());
            }
        }
        frame.push_back(std::move(run));
        left -= blocks;
    }
    return frame;
}

struct Prepared {
    std::vector<uint8_t> store;
    std::vector<uint8_t> second;  // the same trees with the second-level tables
    std::vector<uint8_t> data;  // with 16 spare bytes
    uint64_t symbols[4] = {0, 0, 0, 0};
    uint64_t bits = 0;
};

Prepared Prepare(const Frame& frame) {
    SymbolCounts counts;
    CountSymbols(frame, counts);
    TreePlans trees = TreesFor(counts);
    TreeBlock block = WriteTreeBlock(trees);
    Prepared p;
    p.store = BuildStore(block);
    p.second = p.store;
    p.second.resize(p.store.size() + movra::decode::SecondLevelSize(block.sizes));
    movra::decode::BuildSecondLevel(p.second.data());
    VideoWriter writer(trees);
    p.data = EncodeFrame(writer, frame, kGrid);
    p.bits = writer.Bits().BitCount();
    for (uint32_t t = 0; t < 4; ++t) {
        for (const auto& kv : counts[t]) p.symbols[t] += kv.second;
    }
    return p;
}

// Decodes the frame into a 640 x 480 picture (8- or 16-bit) per iteration
// and copies the same number of picture bytes with memcpy beside it. Both
// are timed in thread processor time; the iteration time is the decode's.
void RunFrame(benchmark::State& state, Prepared& p, bool simd, bool wide, bool second) {
    const uint32_t P = wide ? 2 : 1;
    std::vector<uint8_t> picture(kWidth * kHeight * P, 0), copy(picture.size(), 0), source(picture.size(), 1);
    TestOutput out = MakeOutput(picture.data(), kWidth, kHeight, static_cast<int32_t>(kWidth * P), false, wide);
    MovraUseMMX(simd ? 1 : 0);
    uint8_t* store = second ? p.second.data() : p.store.data();
    Timing timing;
    for (auto _ : state) TimeDecode(state, p.data, store, out.output, copy, source, timing);
    const double decodeNs = timing.decodeNs, copyNs = timing.copyNs;
    MovraUseMMX(1);
    const double n = static_cast<double>(state.iterations());
    const double symbols = static_cast<double>(p.symbols[0] + p.symbols[1] + p.symbols[2] + p.symbols[3]);
    state.counters["fps"] = 1e9 * n / decodeNs;
    state.counters["memcpy_us"] = copyNs / n / 1000;
    state.counters["x_memcpy"] = decodeNs / copyNs;
    state.counters["ns_per_symbol"] = decodeNs / n / symbols;
    state.counters["bits_per_symbol"] = static_cast<double>(p.bits) / symbols;
}

// Frames of one block type; arg 0: reader (32 or 64), arg 1: 16-bit output,
// arg 2: 1 with the second-level tables (as MovraOpen builds the store), 0
// without (first-level lookup, then node by node).
void BM_FrameFull(benchmark::State& state) {
    static Prepared p = Prepare(MakeFrame(MVR_BLOCK_FULL, 1));
    RunFrame(state, p, state.range(0) == 64, state.range(1) != 0, state.range(2) != 0);
}
// Full blocks whose values all have codes of at most 12 bits (256 equally
// likely values): every value is one table lookup, no walk.
void BM_FrameFullShortCodes(benchmark::State& state) {
    static Prepared p = [] {
        Frame frame = MakeFrame(MVR_BLOCK_FULL, 1);
        std::mt19937 rng(9);
        for (VideoRun& run : frame) {
            for (uint16_t& v : run.values) v = static_cast<uint16_t>((static_cast<uint32_t>(rng()) % 256) * 40503u);
        }
        return Prepare(frame);
    }();
    RunFrame(state, p, state.range(0) == 64, state.range(1) != 0, state.range(2) != 0);
}
void BM_FrameTwoColour(benchmark::State& state) {
    static Prepared p = Prepare(MakeFrame(MVR_BLOCK_MONO, 2));
    RunFrame(state, p, state.range(0) == 64, state.range(1) != 0, state.range(2) != 0);
}
void BM_FrameSolid(benchmark::State& state) {
    static Prepared p = Prepare(MakeFrame(MVR_BLOCK_SOLID, 3));
    RunFrame(state, p, state.range(0) == 64, state.range(1) != 0, state.range(2) != 0);
}
void BM_FrameTypical(benchmark::State& state) {
    static Prepared p = Prepare(MakeFrame(-1, 4));
    RunFrame(state, p, state.range(0) == 64, state.range(1) != 0, state.range(2) != 0);
}

#define FRAME_ARGS                                                                                       \
    ->Args({32, 0, 0})->Args({32, 0, 1})->Args({64, 0, 0})->Args({64, 0, 1})->Args({64, 1, 0})->Args({64, 1, 1}) \
        ->UseManualTime()                                                                            \
        ->Unit(benchmark::kMicrosecond)
BENCHMARK(BM_FrameFull) FRAME_ARGS;
BENCHMARK(BM_FrameFullShortCodes) FRAME_ARGS;
BENCHMARK(BM_FrameTwoColour) FRAME_ARGS;
BENCHMARK(BM_FrameSolid) FRAME_ARGS;
BENCHMARK(BM_FrameTypical) FRAME_ARGS;

// Symbols of each tree: the type tree alone through frames of skip runs
// (no pixel work), the full-block tree through full blocks, the mask and
// colour trees through two-colour blocks whose other value never changes
// (its one-leaf tree takes no bits).
// A tree's first-level width and the share of its values beyond it, read
// from a store built with fast tables, as the counters PREFIXbits and
// PREFIXlong.
void FastTreeCounters(benchmark::State& state, const uint8_t* store, uint32_t tree, const std::string& prefix) {
    const uint32_t at = movra::decode::LoadWord(store + movra::decode::kStoreSecondLevel);
    if (at == 0) return;
    movra::decode::FastTree fast;
    std::memcpy(&fast, store + at + sizeof fast * tree, sizeof fast);
    state.counters[prefix + "bits"] = fast.bits;
    state.counters[prefix + "long"] = fast.longShare / 65536.0;
}

void BM_Symbols(benchmark::State& state) {
    const auto tree = static_cast<uint32_t>(state.range(0));
    static Prepared full = Prepare(MakeFrame(MVR_BLOCK_FULL, 1));
    static Prepared masks = Prepare(MakeFrame(MVR_BLOCK_MONO, 2, 1));
    static Prepared pairs = Prepare(MakeFrame(MVR_BLOCK_MONO, 2, 2));
    static Prepared skip = [] {
        std::mt19937 rng(6);
        Frame frame;
        uint64_t left = kGrid;
        while (left > 0) {
            VideoRun run;
            run.type = MVR_BLOCK_SKIP;
            run.runIndex = RunIndexAtMost(static_cast<uint32_t>(std::min<uint64_t>(1 + static_cast<uint32_t>(rng()) % 4, left)));
            left -= RunLength(run.runIndex);
            frame.push_back(run);
        }
        return Prepare(frame);
    }();
    Prepared& p = tree == MVR_TREE_TYPE ? skip : tree == MVR_TREE_FULL ? full : tree == MVR_TREE_BITMAP ? masks : pairs;
    uint8_t* store = state.range(1) != 0 ? p.second.data() : p.store.data();
    std::vector<uint8_t> picture(kWidth * kHeight, 0), copy(picture.size()), source(picture.size(), 1);
    TestOutput out = MakeOutput(picture.data(), kWidth, kHeight, kWidth, false, false);
    Timing timing;
    for (auto _ : state) TimeDecode(state, p.data, store, out.output, copy, source, timing);
    const double decodeNs = timing.decodeNs, copyNs = timing.copyNs;
    // Symbols that take bits: the one-leaf tree's values are not counted.
    double symbols = static_cast<double>(p.symbols[MVR_TREE_TYPE]);
    if (tree != MVR_TREE_TYPE) symbols += static_cast<double>(p.symbols[tree]);
    const double n = static_cast<double>(state.iterations());
    state.counters["ns_per_symbol"] = decodeNs / n / symbols;
    state.counters["memcpy_us"] = copyNs / n / 1000;
    state.counters["x_memcpy"] = decodeNs / copyNs;
    state.counters["symbols"] = symbols;
    state.counters["bits_per_symbol"] = static_cast<double>(p.bits) / symbols;
    if (state.range(1) != 0) FastTreeCounters(state, p.second.data(), tree, "");
    static const char* const names[4] = {"bitmap", "colour", "full", "type (skip runs)"};
    state.SetLabel(names[tree]);
}
// arg 0: tree, arg 1: second-level tables.
BENCHMARK(BM_Symbols)->ArgsProduct({{0, 1, 2, 3}, {0, 1}})->UseManualTime()->Unit(benchmark::kMicrosecond);

// A static picture: skip runs of 2048 only. Time per frame beside a memcpy
// of the picture: skip runs touch no pixel, so the cost is per descriptor.
void BM_FrameSkipOnly(benchmark::State& state) {
    const auto scale = static_cast<uint32_t>(state.range(0));
    const uint32_t width = kWidth * scale, height = kHeight * scale;
    const uint64_t grid = uint64_t{width / 4} * (height / 4);
    Frame frame(static_cast<size_t>((grid + 2047) / 2048), VideoRun{MVR_BLOCK_SKIP, 63, 0, {}});
    SymbolCounts counts;
    CountSymbols(frame, counts);
    TreePlans trees = TreesFor(counts);
    TreeBlock block = WriteTreeBlock(trees);
    std::vector<uint8_t> store = BuildStore(block);
    VideoWriter writer(trees);
    std::vector<uint8_t> data = EncodeFrame(writer, frame, grid);
    std::vector<uint8_t> picture(size_t{width} * height, 0), copy(picture.size());
    TestOutput out = MakeOutput(picture.data(), width, height, static_cast<int32_t>(width), false, false);
    Timing timing;
    for (auto _ : state) TimeDecode(state, data, store.data(), out.output, copy, picture, timing);
    const double decodeNs = timing.decodeNs, copyNs = timing.copyNs;
    const double n = static_cast<double>(state.iterations());
    state.counters["decode_ns"] = decodeNs / n;
    state.counters["memcpy_ns"] = copyNs / n;
    state.counters["x_memcpy"] = decodeNs / copyNs;
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height));
}
BENCHMARK(BM_FrameSkipOnly)->Arg(1)->Arg(4)->UseManualTime();

// The conformance animation (160 x 120), all 20 frames in turn.
void BM_ConformanceAnim(benchmark::State& state) {
    const std::string path = std::string(MOVRA_TEST_DATA) + "/conformance/anim_160x120.mvr";
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    movra::bench::MovieFrames m = movra::bench::LoadMovieFrames(file, state.range(1) != 0);
    if (!m.ok) {
        state.SkipWithError("conformance file missing");
        return;
    }
    std::vector<uint8_t> picture(size_t{m.width} * m.height, 0), copy(picture.size());
    TestOutput out = MakeOutput(picture.data(), m.width, m.height, static_cast<int32_t>(m.width), false, false);
    MovraUseMMX(state.range(0) == 64 ? 1 : 0);
    Timing timing;
    size_t frame = 0;
    for (auto _ : state) {
        TimeDecode(state, m.videos[frame], m.store.data(), out.output, copy, picture, timing);
        frame = (frame + 1) % m.videos.size();
    }
    const double decodeNs = timing.decodeNs, copyNs = timing.copyNs;
    MovraUseMMX(1);
    const double n = static_cast<double>(state.iterations());
    state.counters["fps"] = 1e9 * n / decodeNs;
    state.counters["x_memcpy"] = decodeNs / copyNs;
}
BENCHMARK(BM_ConformanceAnim)->ArgsProduct({{32, 64}, {0, 1}})->UseManualTime()->Unit(benchmark::kMicrosecond);

// The photographic clip (photo_clip.h): 64 frames of 640 x 480 made by the
// project's encoder, decoded in order, each beside a memcpy of the picture.
// arg 0: reader (32 or 64), arg 1: 16-bit output, arg 2: second-level tables.
void BM_PhotoClip(benchmark::State& state) {
    struct Clip {
        std::vector<uint8_t> file;
        uint64_t blocks[4] = {0, 0, 0, 0};
    };
    static const Clip clip = [] {
        const movra::bench::PhotoClip pictures = movra::bench::MakePhotoClip(64);
        movra::encode::MovieSettings s;
        s.width = pictures.width;
        s.height = pictures.height;
        movra::encode::MovieEncoder enc(s);
        for (const auto& p : pictures.pictures) enc.AddFrame(p.data(), pictures.palette.data());
        Clip c;
        c.file = enc.Finish();
        for (uint32_t t = 0; t < 4; ++t) c.blocks[t] = enc.Report().blocks[t];
        return c;
    }();
    movra::bench::MovieFrames m = movra::bench::LoadMovieFrames(clip.file, state.range(2) != 0);
    if (!m.ok) {
        state.SkipWithError("clip did not load");
        return;
    }
    const bool wide = state.range(1) != 0;
    const uint32_t P = wide ? 2 : 1;
    std::vector<uint8_t> picture(size_t{m.width} * m.height * P, 0), copy(picture.size()), source(picture.size(), 1);
    TestOutput out =
        MakeOutput(picture.data(), m.width, m.height, static_cast<int32_t>(m.width * P), false, wide);
    MovraUseMMX(state.range(0) == 64 ? 1 : 0);
    Timing timing;
    size_t frame = 0, frames = 0;
    for (auto _ : state) {
        // Frame 0 is a key picture; the clip is timed from frame 1 on, in order.
        if (frame == 0) {
            movra::decode::MovraVideoDecode(m.videos[0].data(), m.videos[0].data() + m.videos[0].size() - 16,
                                            m.store.data(), out.output);
            frame = 1;
        }
        TimeDecode(state, m.videos[frame], m.store.data(), out.output, copy, source, timing);
        frame = (frame + 1) % m.videos.size();
        ++frames;
    }
    MovraUseMMX(1);
    const double n = static_cast<double>(frames);
    const double all = static_cast<double>(clip.blocks[0] + clip.blocks[1] + clip.blocks[2] + clip.blocks[3]);
    // Values taken from the pixel trees (descriptors not counted).
    const double symbols = (8.0 * static_cast<double>(clip.blocks[MVR_BLOCK_FULL]) +
                            2.0 * static_cast<double>(clip.blocks[MVR_BLOCK_MONO])) /
                           static_cast<double>(m.videos.size());
    state.counters["fps"] = 1e9 * n / timing.decodeNs;
    state.counters["frame_us"] = timing.decodeNs / n / 1000;
    state.counters["memcpy_us"] = timing.copyNs / n / 1000;
    state.counters["x_memcpy"] = timing.decodeNs / timing.copyNs;
    state.counters["ns_per_symbol"] = timing.decodeNs / n / symbols;
    state.counters["skipped"] = static_cast<double>(clip.blocks[MVR_BLOCK_SKIP]) / all;
    state.counters["full"] = static_cast<double>(clip.blocks[MVR_BLOCK_FULL]) / all;
    if (state.range(2) != 0) FastTreeCounters(state, m.store.data(), MVR_TREE_FULL, "full_");
    state.counters["bytes_per_frame"] = static_cast<double>(clip.file.size()) / static_cast<double>(m.videos.size());
}
BENCHMARK(BM_PhotoClip)
    ->Args({32, 0, 1})
    ->Args({64, 0, 0})
    ->Args({64, 0, 1})
    ->Args({64, 1, 1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// Trees with the leaf counts of a full-length 640 x 480 film's tree block:
// 22557, 14470, 26929 and 2090 leaves.
void BM_BuildTrees(benchmark::State& state) {
    static const TreeBlock block = [] {
        const uint32_t leaves[4] = {22557, 14470, 26929, 2090};
        TreePlans trees;
        std::mt19937 rng(8);
        for (uint32_t t = 0; t < 4; ++t) {
            std::map<uint32_t, uint64_t> counts;
            for (uint32_t i = 0; i < leaves[t]; ++i) {
                const uint32_t value = (i * 2654435761u >> 7) & 0xFFFF;
                counts[counts.count(value) != 0 ? (value + i) & 0xFFFF : value] = 1 + 100000 / (i + 1) + static_cast<uint32_t>(rng()) % 3;
            }
            while (counts.size() < leaves[t]) counts[static_cast<uint32_t>(rng()) & 0xFFFF] = 1;
            while (counts.size() > leaves[t]) counts.erase(std::prev(counts.end()));
            trees[t].markers[0] = static_cast<uint16_t>(counts.begin()->first);
            trees[t].markers[1] = static_cast<uint16_t>(std::next(counts.begin())->first);
            trees[t].markers[2] = static_cast<uint16_t>(std::next(counts.begin(), 2)->first);
            trees[t].leaves = HuffmanCodes(counts, 32);
        }
        return WriteTreeBlock(trees);
    }();
    uint64_t total = movra::decode::kStoreFixedSize;
    for (uint32_t s : block.sizes) total += s;
    const bool second = state.range(0) != 0;
    const uint32_t extra = movra::decode::SecondLevelSize(block.sizes);
    std::vector<uint8_t> store(total + (second ? extra : 0)), work(4096 + block.bytes.size() + 4096);
    std::memcpy(work.data() + 4096, block.bytes.data(), block.bytes.size());
    for (auto _ : state) {
        std::memcpy(work.data() + 4096, block.bytes.data(), 4096);  // the bit table overwrote it
        const bool ok = movra::decode::MovraBuildTrees(work.data(), block.size, store.data(), block.sizes[0],
                                                       block.sizes[1], block.sizes[2], block.sizes[3]);
        if (!ok) state.SkipWithError("rejected");
        const uint32_t used = second ? movra::decode::BuildSecondLevel(store.data()) : 0;
        benchmark::ClobberMemory();
        state.counters["second_level_used"] = used;
    }
    state.counters["second_level_bytes"] = second ? extra : 0;
    state.counters["block_bytes"] = block.size;
    state.counters["store_bytes"] = static_cast<double>(total);
}
// arg: 1 also builds the second-level tables, as MovraOpen does.
BENCHMARK(BM_BuildTrees)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
