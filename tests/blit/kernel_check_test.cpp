// Kernel checker: every kernel, plain and each SIMD level the processor
// has (SSE2, and SSE2 with SSSE3 and AVX2 forms), against a pixel-by-pixel
// model on random pictures, for widths 0 to 40, several heights and odd
// pitches of both signs. Guard bytes surround every picture; under the
// address sanitizer the guards and the gaps between rows are poisoned, so
// a kernel that touches anything but the rectangle's rows is caught.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MOVRA_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define MOVRA_TEST_ASAN 1
#endif
#if defined(MOVRA_TEST_ASAN)
#include <sanitizer/asan_interface.h>
#define POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#include "blit/cpu.h"
#include "blit/kernels.h"

namespace {

using namespace movra::blit;

constexpr size_t kGuard = 32;
constexpr uint8_t kKey = 0x5A;

// How a kernel's output relates to its source rectangle, and what it needs.
struct Shape {
    KernelId id;
    uint32_t outBytesPerPixel;
    uint32_t outRowsPerRow;
    size_t tableBytes;  // colour or blend table given as aux
    bool auxPicture;    // aux is a second picture addressed like the source
};

const Shape kShapes[] = {
    {kCopy8, 1, 1, 0, false},        {kDouble8, 2, 2, 0, false},     {kInterlace8, 2, 2, 0, false},
    {kSmooth8, 2, 2, 65536, false},  {kCopy16, 2, 1, 512, false},    {kDouble16, 4, 2, 512, false},
    {kInterlace16, 4, 2, 512, false}, {kSmooth16, 4, 2, 131072, false}, {kTrans, 1, 1, 0, false},
    {kMask, 1, 1, 0, true},          {kMerge, 1, 1, 0, true},
};

// `rows` rows of `rowBytes` bytes, |pitch| apart, between two guards. The
// rectangle's first row is the lowest in memory for a positive pitch and
// the highest for a negative one.
class Rows {
public:
    Rows(size_t rowBytes, size_t rows, ptrdiff_t pitch) : rowBytes_(rowBytes), rows_(rows), pitch_(pitch) {
        const size_t step = static_cast<size_t>(pitch < 0 ? -pitch : pitch);
        span_ = rows == 0 ? 0 : (rows - 1) * step + rowBytes;
        bytes_.resize(kGuard + span_ + kGuard);
        first_ = bytes_.data() + kGuard + (pitch < 0 && rows != 0 ? (rows - 1) * step : 0);
    }
    Rows(const Rows&) = delete;
    ~Rows() { UNPOISON(bytes_.data(), bytes_.size()); }

    uint8_t* first() { return first_; }
    std::vector<uint8_t>& bytes() { return bytes_; }

    // Everything but the rows becomes untouchable (under the sanitizer).
    void Poison() {
        const size_t step = static_cast<size_t>(pitch_ < 0 ? -pitch_ : pitch_);
        uint8_t* base = bytes_.data() + kGuard;
        POISON(bytes_.data(), kGuard);
        for (size_t r = 0; r + 1 < rows_; ++r) POISON(base + r * step + rowBytes_, step - rowBytes_);
        POISON(base + span_, kGuard);
    }
    void Unpoison() { UNPOISON(bytes_.data(), bytes_.size()); }

private:
    size_t rowBytes_, rows_, span_ = 0;
    ptrdiff_t pitch_;
    std::vector<uint8_t> bytes_;
    uint8_t* first_;
};

inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// The pixels each kernel must produce, written one output pixel at a time.
void Model(KernelId id, uint8_t* dst, ptrdiff_t dp, const uint8_t* src, ptrdiff_t sp, uint32_t w, uint32_t h,
           const void* aux, uint8_t key) {
    const auto* t8 = static_cast<const uint8_t*>(aux);
    const auto* t16 = static_cast<const uint16_t*>(aux);
    for (ptrdiff_t y = 0; y < ptrdiff_t{h}; ++y) {
        for (ptrdiff_t x = 0; x < ptrdiff_t{w}; ++x) {
            const uint8_t p = src[y * sp + x];
            const uint8_t l = x > 0 ? src[y * sp + x - 1] : p;
            const uint8_t u = y > 0 ? src[(y - 1) * sp + x] : p;
            auto at = [&](ptrdiff_t ox, ptrdiff_t oy) { return dst + oy * dp + ox; };
            switch (id) {
                case kCopy8: *at(x, y) = p; break;
                case kDouble8:
                case kInterlace8:
                    for (ptrdiff_t j = 0; j < (id == kDouble8 ? 2 : 1); ++j)
                        for (ptrdiff_t i = 0; i < 2; ++i) *at(2 * x + i, 2 * y + j) = p;
                    break;
                case kSmooth8:
                    *at(2 * x, 2 * y) = t8[l * 256 + u];
                    *at(2 * x + 1, 2 * y) = t8[p * 256 + u];
                    *at(2 * x, 2 * y + 1) = t8[p * 256 + l];
                    *at(2 * x + 1, 2 * y + 1) = p;
                    break;
                case kCopy16: Put16(at(2 * x, y), t16[p]); break;
                case kDouble16:
                case kInterlace16:
                    for (ptrdiff_t j = 0; j < (id == kDouble16 ? 2 : 1); ++j)
                        for (ptrdiff_t i = 0; i < 2; ++i) Put16(at(2 * (2 * x + i), 2 * y + j), t16[p]);
                    break;
                case kSmooth16:
                    Put16(at(4 * x, 2 * y), t16[l * 256 + u]);
                    Put16(at(4 * x + 2, 2 * y), t16[p * 256 + u]);
                    Put16(at(4 * x, 2 * y + 1), t16[p * 256 + l]);
                    Put16(at(4 * x + 2, 2 * y + 1), t16[p * 257]);
                    break;
                case kTrans:
                    if (p != key) *at(x, y) = p;
                    break;
                case kMask:
                    if (t8[y * sp + x] != key) *at(x, y) = p;
                    break;
                case kMerge: *at(x, y) = p != key ? p : t8[y * sp + x]; break;
                default: break;
            }
        }
    }
}

// Picture bytes: runs of equal pixels, as in video (and for the kernels'
// fast paths); compositing pictures hit the key often.
void FillPicture(std::vector<uint8_t>& bytes, std::mt19937& rng, bool keyed) {
    uint8_t run = 0;
    for (uint8_t& b : bytes) {
        if (rng() % 4 == 0) run = keyed && rng() % 3 == 0 ? kKey : static_cast<uint8_t>(rng());
        b = run;
    }
}
void FillNoise(std::vector<uint8_t>& bytes, std::mt19937& rng) {
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
}

// An odd pitch a little wider than the row.
ptrdiff_t OddPitch(size_t rowBytes, uint32_t variant) {
    size_t p = rowBytes + 1 + (variant & 1) * 16;
    if (p % 2 == 0) ++p;
    return static_cast<ptrdiff_t>(p);
}

// Every SIMD table this processor can run: SSE2 alone, and with each set
// of the further features it has.
std::vector<uint32_t> FeatureSets() {
    std::vector<uint32_t> sets;
    for (uint32_t f = 0; f <= kFeatureAll; ++f)
        if ((f & ~SimdFeatures()) == 0) sets.push_back(f);
    return sets;
}

std::string FeatureName(uint32_t f) {
    std::string name = "sse2";
    if ((f & kFeatureSsse3) != 0) name += "+ssse3";
    if ((f & kFeatureAvx2) != 0) name += "+avx2";
    return name;
}

// Pictures for the wide rows: how the source rectangle is filled.
enum class Fill {
    kRuns,   // runs of equal pixels (FillPicture)
    kNoise,  // no structure at all
    kFlat,   // long runs, and most rows repeating the one above: whole
             // steps of pixels equal to their left and upper neighbours
};

void FillSource(std::vector<uint8_t>& bytes, std::mt19937& rng, Fill fill, bool keyed, size_t rowBytes,
                size_t step) {
    if (fill == Fill::kNoise) return FillNoise(bytes, rng);
    FillPicture(bytes, rng, keyed);
    if (fill != Fill::kFlat) return;
    uint8_t run = static_cast<uint8_t>(rng());
    for (uint8_t& b : bytes) {
        if (rng() % 97 == 0) run = static_cast<uint8_t>(rng());
        b = run;
    }
    // Rows repeating the one above (the whole buffer walks by |pitch|).
    for (size_t at = step; step != 0 && at + rowBytes <= bytes.size(); at += step)
        if (rng() % 4 != 0) std::memmove(bytes.data() + at, bytes.data() + at - step, rowBytes);
}

// One rectangle through the plain and the SIMD form of a kernel, both
// compared with the model; true when both match.
bool CheckOne(const Shape& shape, const KernelTable& plain, const KernelTable& simd,
              const std::vector<uint8_t>& table, std::mt19937& rng, uint32_t w, uint32_t h, uint32_t signs,
              Fill fill) {
    const bool keyed = shape.id >= kTrans;
    const ptrdiff_t sp = OddPitch(w, w + signs) * (signs & 1 ? -1 : 1);
    const size_t outRow = size_t{w} * shape.outBytesPerPixel;
    const size_t outRows = size_t{h} * shape.outRowsPerRow;
    const ptrdiff_t dp = OddPitch(outRow, w + signs + 1) * (signs & 2 ? -1 : 1);

    Rows src(w, h, sp), second(w, h, sp);
    const size_t srcStep = static_cast<size_t>(sp < 0 ? -sp : sp);
    FillSource(src.bytes(), rng, fill, keyed, w, srcStep);
    FillSource(second.bytes(), rng, fill, keyed, w, srcStep);
    Rows model(outRow, outRows, dp), outPlain(outRow, outRows, dp), outSimd(outRow, outRows, dp);
    FillNoise(model.bytes(), rng);  // the guard pattern, everywhere
    outPlain.bytes() = model.bytes();
    outSimd.bytes() = model.bytes();
    const void* aux = shape.auxPicture ? static_cast<const void*>(second.first())
                                       : static_cast<const void*>(table.data());

    Model(shape.id, model.first(), dp, src.first(), sp, w, h, aux, kKey);
    src.Poison();
    second.Poison();
    outPlain.Poison();
    outSimd.Poison();
    plain.fn[shape.id](outPlain.first(), dp, src.first(), sp, w, h, aux, kKey);
    simd.fn[shape.id](outSimd.first(), dp, src.first(), sp, w, h, aux, kKey);
    outPlain.Unpoison();
    outSimd.Unpoison();

    const std::string where = std::string(KernelName(shape.id)) + " w=" + std::to_string(w) +
                              " h=" + std::to_string(h) + " src pitch=" + std::to_string(sp) +
                              " dst pitch=" + std::to_string(dp) + " fill=" + std::to_string(static_cast<int>(fill));
    if (outPlain.bytes() != model.bytes()) {
        ADD_FAILURE() << "plain form differs from the model: " << where;
        return false;
    }
    if (outSimd.bytes() != model.bytes()) {
        ADD_FAILURE() << "SIMD form differs from the plain form: " << where;
        return false;
    }
    return true;
}

// Every shape over the fills, widths and heights given and the four pitch
// signs, the SIMD forms of the feature set against the plain forms and the
// model; a shape stops at its first failure.
void Sweep(uint32_t features, uint32_t seed, const std::vector<Fill>& fills, const std::vector<uint32_t>& widths,
           const std::vector<uint32_t>& heights) {
    std::mt19937 rng(seed);
    const KernelTable& plain = PlainKernels();
    const KernelTable& simd = SimdKernelsFor(features);
    for (const Shape& shape : kShapes) {
        std::vector<uint8_t> table(shape.tableBytes == 0 ? 1 : shape.tableBytes);
        FillNoise(table, rng);
        bool failed = false;
        for (Fill fill : fills)
            for (uint32_t w : widths)
                for (uint32_t h : heights)
                    for (uint32_t signs = 0; signs < 4 && !failed; ++signs)
                        failed = !CheckOne(shape, plain, simd, table, rng, w, h, signs, fill);
    }
}

class KernelCheck : public ::testing::TestWithParam<uint32_t> {};

TEST_P(KernelCheck, SimdAndPlainFormsMatchTheModel) {
    std::vector<uint32_t> widths(41);
    std::iota(widths.begin(), widths.end(), 0u);
    Sweep(GetParam(), 20261218, {Fill::kRuns}, widths, {0, 1, 2, 3, 5});
}

// Rows wider than the kernels' inner blocks (the smoothed forms work in
// chunks of 256 pixels), and pictures whose flat areas take the forms'
// shortcuts, next to noise that takes none.
TEST_P(KernelCheck, WideRowsAndFlatAreasMatchTheModel) {
    Sweep(GetParam(), 20261231, {Fill::kRuns, Fill::kNoise, Fill::kFlat}, {63, 255, 256, 257, 271, 272, 513, 530},
          {1, 2, 4});
}

INSTANTIATE_TEST_SUITE_P(Features, KernelCheck, ::testing::ValuesIn(FeatureSets()),
                         [](const ::testing::TestParamInfo<uint32_t>& p) {
                             std::string name = FeatureName(p.param);
                             for (char& ch : name)
                                 if (ch == '+') ch = '_';
                             return name;
                         });

// The SIMD tables really hold SIMD forms where they exist (on SSE2 hosts),
// so the check above compares different pieces of code.
TEST(KernelForms, SimdFormsExistWhereThereAreAny) {
#if defined(__SSE2__)
    const KernelTable& sse2 = SimdKernelsFor(0);
    for (KernelId id : {kDouble8, kInterlace8, kSmooth8, kDouble16, kInterlace16, kSmooth16, kTrans, kMask, kMerge})
        EXPECT_NE(PlainKernels().fn[id], sse2.fn[id]) << KernelName(id);
    for (KernelId id : {kCopy8, kCopy16})
        EXPECT_EQ(PlainKernels().fn[id], sse2.fn[id]) << KernelName(id);
#endif
#if defined(__x86_64__)
    // The AVX2 level replaces the SSE2 forms of the doubling and compositing kernels.
    if ((SimdFeatures() & kFeatureAvx2) != 0) {
        for (KernelId id : {kDouble8, kInterlace8, kDouble16, kInterlace16, kTrans, kMask, kMerge})
            EXPECT_NE(SimdKernelsFor(0).fn[id], SimdKernelsFor(kFeatureAvx2).fn[id]) << KernelName(id);
    }
#endif
    // The processor's own table is the one for all the features it has.
    EXPECT_EQ(&SimdKernels(), &SimdKernelsFor(SimdFeatures()));
}

}  // namespace
