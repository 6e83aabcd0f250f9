/*
 * Turns a string of bytes into one blitter call and aborts when the call breaks its contract.
 * RunBlitInput decodes the bytes in a fixed order, then passes buffer functions, which need no
 * handle, to RunBuffers and the others, with a handle, to RunRaw. Both runners make the call twice
 * on equal destinations, with the plain and then the SIMD form, and compare the results with each
 * other and with the untouched picture. Handles are cached between inputs, so a mode changed for
 * one input has to be put back before the next, just as each runner sets the MovraUseMMX switch
 * back to 1.
 */
#include "fuzz/blit_input.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "movra/movraplw.h"

namespace movra::fuzz {
namespace {

// Unlike assert, this stays active when NDEBUG is defined, so release builds check too.
void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "movra blit check failed: %s\n", what);
        std::abort();
    }
}

// Input bytes, then zeros.
struct Reader {
    const uint8_t* p;
    size_t left;
    uint8_t Byte() {
        // A short input still decodes to a complete call: an empty one becomes a plain blit of
        // width 0 and height 0.
        if (left == 0) return 0;
        --left;
        return *p++;
    }
};

// A linear congruential generator modulo 2^64. Next returns the top byte because the low bits of
// such a generator repeat after short periods. Equal seeds give equal bytes, so a failing input
// fails again when replayed.
struct Random {
    uint64_t state;
    uint8_t Next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint8_t>(state >> 56);
    }
};

// A picture in an allocation of exactly its size. With a negative pitch
// the first row is the allocation's last.
struct Picture {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
    int32_t pitch = 0;
    uint8_t* origin = nullptr;  // row 0

    Picture(uint32_t rowBytes, uint32_t rows, bool negative, Random& random) : size(size_t{rowBytes} * rows) {
        // An empty picture still gets one byte, which size leaves out, so fills and comparisons
        // skip it.
        bytes.reset(new uint8_t[size == 0 ? 1 : size]);
        for (size_t i = 0; i < size; ++i) bytes[i] = random.Next();
        pitch = negative ? -static_cast<int32_t>(rowBytes) : static_cast<int32_t>(rowBytes);
        // With rowBytes 5, rows 3 and a negative pitch, row 0 starts at byte 10 and row 2 at byte
        // 0. The test for rows > 0 keeps rows - 1 from wrapping round to a huge offset.
        origin = negative && rows > 0 ? bytes.get() + size_t{rowBytes} * (rows - 1) : bytes.get();
    }
    // Byte offset in the allocation of (x bytes, row).
    size_t Offset(uint32_t xBytes, uint32_t row) const {
        // The cast keeps the product signed; a uint32_t row times an int32_t pitch would be
        // computed unsigned and lose the minus sign.
        return static_cast<size_t>(origin - bytes.get()) + static_cast<ptrdiff_t>(row) * pitch + xBytes;
    }
};

// Palettes of a few fixed seeds, so that a handle's tables (the 8-bit
// blend table costs 32640 searches) are built once per handle and reused.
void MakePalette(uint8_t seed, uint8_t* rgb) {
    Random random{uint64_t{seed} * 0x9E3779B97F4A7C15ull + 7};
    for (int i = 0; i < 768; ++i) rgb[i] = random.Next();
    // Bytes 3k to 3k + 2 all become k, which makes entry k the grey (k, k, k) and replaces the
    // random fill.
    if (seed == 0)
        for (int i = 0; i < 768; ++i) rgb[i] = static_cast<uint8_t>(i / 3);  // a grey ramp with exact ties
}

// The palette in the layout the flags describe.
std::vector<uint8_t> LayOut(const uint8_t* rgb, uint32_t flags) {
    // Offsets of the components within one entry, changed step by step by the flags. With all four
    // flags set they go from 0, 1, 2 to 1, 2, 3, then 3, 2, 1, and end as r = 6, g = 4, b = 2 in
    // entries of 8 bytes.
    uint32_t length = 3, r = 0, g = 1, b = 2;
    if ((flags & MOVRA_PAL_FOUR) != 0) {
        length = 4;
        if ((flags & MOVRA_PAL_PAD_FIRST) != 0) r = 1, g = 2, b = 3;
    }
    // Has to follow the padding step, which assigns r and b afresh and would undo an earlier swap.
    if ((flags & MOVRA_PAL_BGR) != 0) std::swap(r, b);
    if ((flags & MOVRA_PAL_WORDS) != 0) length *= 2, r *= 2, g *= 2, b *= 2;
    // Padding and the second byte of each word keep this filler, so a conversion that reads the
    // wrong byte shows up in the palette comparison in HandleFor.
    std::vector<uint8_t> out(size_t{length} * 256, 0xEE);
    for (int i = 0; i < 256; ++i) {
        out[i * length + r] = rgb[3 * i];
        out[i * length + g] = rgb[3 * i + 1];
        out[i * length + b] = rgb[3 * i + 2];
    }
    return out;
}

// The palette's layout is not part of the key, because it changes only how the colours are passed
// and not the colours themselves.
struct HandleKey {
    uint32_t flags;
    uint8_t palette;
    bool operator<(const HandleKey& o) const { return flags != o.flags ? flags < o.flags : palette < o.palette; }
};

// Handles by open flags and palette; the palette has been set once.
MovraBlitter* HandleFor(uint32_t openFlags, uint8_t paletteSeed, uint32_t paletteFlags) {
    // Closed at exit, so that the leak checker sees them go.
    static struct Handles : std::map<HandleKey, MovraBlitter*> {
        ~Handles() {
            for (auto& entry : *this) MovraBlitClose(entry.second);
        }
    } handles;
    uint8_t rgb[768];
    MakePalette(paletteSeed, rgb);
    // The reference creates a null entry on first use. If the open fails, the entry stays null, so
    // a later input with this key tries again and the destructor hands null to MovraBlitClose.
    MovraBlitter*& h = handles[HandleKey{openFlags, paletteSeed}];
    if (h == nullptr) {
        h = MovraBlitOpen(openFlags);
        if (h == nullptr) return nullptr;
    }
    // The same colours in any layout leave the tables as they are.
    const std::vector<uint8_t> laid = LayOut(rgb, paletteFlags);
    // Done for cached handles too, so that each input exercises the conversion from its own
    // layout.
    MovraBlitSetPalette(h, laid.data(), paletteFlags);
    if (h->palette != nullptr) Check(std::memcmp(h->palette, rgb, 768) == 0, "palette conversion");
    return h;
}

// Positions and sizes are in source pixels, and RunRaw scales the destination ones itself. The
// spares are extra bytes at the end of each row, so that the pitch can exceed what the rectangle
// needs.
struct Geometry {
    uint32_t width, height, sx, sy, dx, dy;
    uint32_t spareSource, spareDest;
    bool negativeSource, negativeDest;
};

// The order matters: RunBlitInput sends everything from kBuffer on to RunBuffers, and kFunctions
// is the count it takes the remainder by.
enum Function : uint8_t {
    kBlit, kTrans, kMask, kMerge, kClear, kBuffer, kBufferTrans, kBufferMask, kBufferMerge, kFunctions
};

// The bytes of the destination a call may write: [first, last) in every
// row of the range, in destination bytes and rows.
struct Window {
    uint32_t x0, x1, y0, y1;
};

void CompareOutside(const Picture& before, const Picture& after, uint32_t rowBytes, uint32_t rows,
                    const Window& w) {
    for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < rowBytes; ++x) {
            if (y >= w.y0 && y < w.y1 && x >= w.x0 && x < w.x1) continue;
            // One offset serves both pictures, since they are built with the same row size, row
            // count and pitch sign.
            const size_t at = before.Offset(x, y);
            Check(before.bytes[at] == after.bytes[at], "a byte outside the rectangle was written");
        }
}

void RunRaw(MovraBlitter* h, Function fn, const Geometry& g, uint8_t key, int32_t colour, uint64_t seed) {
    // Read from the handle and not from the requested flags, so the expected rectangle stays right
    // after a mode switch, even a refused one.
    const uint32_t mode = h->mode;
    const bool sixteen = (h->flags & MOVRA_BLIT_FORMAT_MASK) != 0;
    const uint32_t bpp = sixteen ? 2 : 1;
    const uint32_t scale = fn == kClear || mode == 0 || mode == 6 ? 1 : 2;
    // Source and mask: exact size.
    Random random{seed};
    const uint32_t sourceRow = g.sx + g.width + g.spareSource;
    const uint32_t sourceRows = g.sy + g.height;
    Picture source(sourceRow, sourceRows, g.negativeSource, random);
    // The raw calls take a mask pointer but no mask pitch, so the mask has the source's layout.
    Picture mask(sourceRow, sourceRows, g.negativeSource, random);
    // Key pixels where the input asked for them, so both branches run.
    for (size_t i = 0; i < source.size; i += 1 + (seed >> 8) % 5) source.bytes[i] = key;
    // The step is 1 to 3 here and 1 to 5 for the source, which mixes key and other pixels
    // differently in the two. A step of 1 makes every pixel the key.
    for (size_t i = 0; i < mask.size; i += 1 + (seed >> 12) % 3) mask.bytes[i] = key;
    // For dx 3, width 10, a doubling mode and 16-bit pixels this is 13 * 2 * 2 = 52 bytes plus the
    // spare, and the window below covers bytes 12 to 51.
    const uint32_t destRow = (g.dx + g.width) * scale * bpp + g.spareDest;
    const uint32_t destRows = (g.dy + g.height) * scale;
    Picture pristine(destRow, destRows, g.negativeDest, random);
    Picture result[2] = {Picture(destRow, destRows, g.negativeDest, random),
                         Picture(destRow, destRows, g.negativeDest, random)};
    for (int form = 0; form < 2; ++form) {
        Picture& d = result[form];
        // Both forms start from the same bytes, so a difference afterwards can only come from the
        // calls.
        std::memcpy(d.bytes.get(), pristine.bytes.get(), pristine.size);
        MovraUseMMX(form);
        const uint8_t* src = source.origin;
        const uint8_t* msk = mask.origin;
        switch (fn) {
            case kBlit:
                MovraBlit(h, d.origin, d.pitch, g.dx, g.dy, src, source.pitch, g.sx, g.sy, g.width, g.height);
                break;
            case kTrans:
                MovraBlitTrans(h, d.origin, d.pitch, g.dx, g.dy, src, source.pitch, g.sx, g.sy, g.width, g.height, key);
                break;
            case kMask:
                MovraBlitMask(h, d.origin, d.pitch, g.dx, g.dy, src, source.pitch, g.sx, g.sy, g.width, g.height, key,
                              msk);
                break;
            case kMerge:
                MovraBlitMerge(h, d.origin, d.pitch, g.dx, g.dy, src, source.pitch, g.sx, g.sy, g.width, g.height,
                               key, msk);
                break;
            default:
                MovraBlitClear(h, d.origin, d.pitch, g.dx, g.dy, g.width, g.height, colour);
                break;
        }
    }
    MovraUseMMX(1);
    Check(std::memcmp(result[0].bytes.get(), result[1].bytes.get(), pristine.size) == 0,
          "plain and SIMD forms differ");
    // Compositing acts only in mode 0; a blit only in the defined modes.
    const bool acts = fn == kClear || (fn == kBlit ? (mode <= 3 || (mode >= 6 && mode <= 9)) : mode == 0);
    Window w{g.dx * scale * bpp, (g.dx + g.width) * scale * bpp, g.dy * scale, (g.dy + g.height) * scale};
    // The empty window puts every byte outside, so a call that should do nothing must leave the
    // whole picture as it was.
    if (!acts || g.width == 0 || g.height == 0) w = Window{0, 0, 0, 0};
    // Checking the first result is enough, as the two were just found equal.
    CompareOutside(pristine, result[0], destRow, destRows, w);
}

// A graphics buffer of exactly its picture, in either row order.
struct Buffer {
    // gb.pixels only borrows the allocation that pixels owns, so gb may not be used after its
    // Buffer is gone.
    GraphicsBuffer gb{};
    std::unique_ptr<uint8_t[]> pixels;
    size_t size = 0;
    Buffer(uint32_t pitch, uint32_t height, bool bottomUp, Random& random) : size(size_t{pitch} * height) {
        pixels.reset(new uint8_t[size == 0 ? 1 : size]);
        for (size_t i = 0; i < size; ++i) pixels[i] = random.Next();
        gb.bottomUp = bottomUp ? 1 : 0;
        gb.height = height;
        gb.width = pitch;
        gb.pitch = pitch;
        gb.pixels = pixels.get();
    }
};

// These calls are 8-bit and unscaled, so bytes and pixels are the same here. The low four bits of
// variant add up to three rows to each buffer's height; bits 4 to 6 choose the mask.
void RunBuffers(Function fn, const Geometry& g, uint8_t key, uint8_t variant, uint64_t seed) {
    Random random{seed};
    const uint32_t sourcePitch = g.sx + g.width + g.spareSource;
    const uint32_t sourceHeight = g.sy + g.height + (variant & 3);
    const uint32_t destPitch = g.dx + g.width + g.spareDest;
    const uint32_t destHeight = g.dy + g.height + ((variant >> 2) & 3);
    Buffer source(sourcePitch, sourceHeight, g.negativeSource, random);
    // Usually a mask like the source; sometimes one of another pitch or
    // row order, which must make the call do nothing.
    const bool mismatch = (variant & 0x30) == 0x30;
    const bool otherOrder = mismatch && (variant & 0x40) != 0;
    // A mismatched mask differs in one respect only: its pitch is one byte larger, or its rows run
    // the other way.
    Buffer mask(sourcePitch + (mismatch && !otherOrder ? 1 : 0), sourceHeight,
                otherOrder ? !g.negativeSource : g.negativeSource, random);
    for (size_t i = 0; i < source.size; i += 1 + (seed >> 8) % 5) source.pixels[i] = key;
    for (size_t i = 0; i < mask.size; i += 1 + (seed >> 12) % 3) mask.pixels[i] = key;
    Buffer pristine(destPitch, destHeight, g.negativeDest, random);
    Buffer result[2] = {Buffer(destPitch, destHeight, g.negativeDest, random),
                        Buffer(destPitch, destHeight, g.negativeDest, random)};
    for (int form = 0; form < 2; ++form) {
        Buffer& d = result[form];
        std::memcpy(d.pixels.get(), pristine.pixels.get(), pristine.size);
        MovraUseMMX(form);
        switch (fn) {
            case kBuffer:
                MovraBufferToBuffer(&d.gb, g.dx, g.dy, &source.gb, g.sx, g.sy, g.width, g.height);
                break;
            case kBufferTrans:
                MovraBufferToBufferTrans(&d.gb, g.dx, g.dy, &source.gb, g.sx, g.sy, g.width, g.height, key);
                break;
            case kBufferMask:
                MovraBufferToBufferMask(&d.gb, g.dx, g.dy, &source.gb, g.sx, g.sy, g.width, g.height, key, &mask.gb);
                break;
            default:
                MovraBufferToBufferMerge(&d.gb, g.dx, g.dy, &source.gb, g.sx, g.sy, g.width, g.height, key,
                                         &mask.gb);
                break;
        }
    }
    MovraUseMMX(1);
    Check(std::memcmp(result[0].pixels.get(), result[1].pixels.get(), pristine.size) == 0,
          "plain and SIMD forms differ");
    // Memory rows of the rectangle: counted from the bottom when bottom-up.
    const bool inert = g.width == 0 || g.height == 0 || (mismatch && (fn == kBufferMask || fn == kBufferMerge));
    // With destHeight 10, dy 2 and height 3, a bottom-up rectangle fills memory rows 5 to 7. The
    // subtraction cannot wrap, because destHeight is at least dy + height.
    const uint32_t firstRow = g.negativeDest ? destHeight - g.dy - g.height : g.dy;
    for (uint32_t y = 0; y < destHeight; ++y)
        for (uint32_t x = 0; x < destPitch; ++x) {
            const bool inside = !inert && y >= firstRow && y < firstRow + g.height && x >= g.dx && x < g.dx + g.width;
            if (inside) continue;
            const size_t at = size_t{y} * destPitch + x;
            Check(pristine.pixels[at] == result[0].pixels[at], "a byte outside the rectangle was written");
        }
    // A plain copy is exact: the rectangle shows the source upright.
    if (fn == kBuffer && !inert)
        for (uint32_t y = 0; y < g.height; ++y) {
            // Each side is converted by its own row order, so buffers of opposite order must come
            // out flipped in memory. With sourceHeight 6 and sy 1, the first row of a bottom-up
            // source is memory row 4.
            const uint32_t sourceRow = g.negativeSource ? sourceHeight - 1 - (g.sy + y) : g.sy + y;
            const uint32_t destRow = g.negativeDest ? destHeight - 1 - (g.dy + y) : g.dy + y;
            Check(std::memcmp(result[0].pixels.get() + size_t{destRow} * destPitch + g.dx,
                              source.pixels.get() + size_t{sourceRow} * sourcePitch + g.sx, g.width) == 0,
                  "buffer copy is not the source");
        }
}

}  // namespace

// The order of the Byte calls is the input format: 22 bytes are read and the rest ignored. Moving
// or adding a read changes what saved inputs mean.
void RunBlitInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    // The last entry is no valid format; MovraBlitOpen must answer it with null.
    static const uint32_t kFormats[4] = {0, MOVRA_BLIT_555, MOVRA_BLIT_565, 0x40000000u};
    const uint8_t b0 = in.Byte();
    const uint8_t b1 = in.Byte();
    // Bits 0 and 1 choose the format and bits 3 to 5 become flag bits 2, 4 and 8. A b0 of 0x12
    // gives kFormats[2] with flag bit 4.
    const uint32_t openFlags = kFormats[b0 & 3] | ((b0 >> 2) & 0xE);  // 2X, SMOOTH, INTERLACE
    const uint32_t setFlags = kFormats[(b1 >> 1) & 3] | ((b1 >> 3) & 0xE);
    const uint8_t paletteSeed = in.Byte() & 3;
    const uint32_t paletteFlags = in.Byte() & 15;
    const auto fn = static_cast<Function>(in.Byte() % kFunctions);
    Geometry g;
    // Zero is allowed, so empty rectangles are tried as well. The limits keep pictures small: a
    // raw destination row has at most (7 + 40) * 2 * 2 + 7 = 195 bytes.
    g.width = in.Byte() % 41;
    g.height = in.Byte() % 13;
    const uint8_t place = in.Byte();
    g.sx = place & 7;
    g.sy = (place >> 3) & 7;
    const uint8_t place2 = in.Byte();
    g.dx = place2 & 7;
    g.dy = (place2 >> 3) & 7;
    g.negativeSource = (place2 & 0x40) != 0;
    g.negativeDest = (place2 & 0x80) != 0;
    const uint8_t spare = in.Byte();
    g.spareSource = spare & 7;
    g.spareDest = (spare >> 3) & 7;
    const uint8_t key = in.Byte();
    const int32_t colour = static_cast<int16_t>(uint16_t{in.Byte()} | uint16_t{in.Byte()} << 8);
    const uint8_t variant = in.Byte();
    uint64_t seed = 0;
    for (int i = 0; i < 8; ++i) seed = seed << 8 | in.Byte();

    if (fn >= kBuffer) {
        RunBuffers(fn, g, key, variant, seed);
        return;
    }
    // Now and then a handle of its own, opened and closed here; smoothing
    // handles always come from the cache (their blend table is costly).
    const bool own = (variant & 0x40) != 0 && (openFlags & MOVRA_BLIT_SMOOTH) == 0;
    MovraBlitter* h = own ? MovraBlitOpen(openFlags) : HandleFor(openFlags, paletteSeed, paletteFlags);
    // Must come before the handle is used, since null is the right result here, from the cache as
    // well as from a direct open.
    if ((openFlags & MOVRA_BLIT_FORMAT_MASK) == 0x40000000u) {
        Check(h == nullptr, "a handle for the format 01");
        MovraBlitClose(h);
        return;
    }
    // A cached handle already got its palette in HandleFor.
    if (own && h != nullptr) {
        uint8_t rgb[768];
        MakePalette(paletteSeed, rgb);
        const std::vector<uint8_t> laid = LayOut(rgb, paletteFlags);
        MovraBlitSetPalette(h, laid.data(), paletteFlags);
    }
    Check(h != nullptr, "MovraBlitOpen failed");
    char text[MOVRA_BLIT_STRING_SIZE + 8];
    // The fill is not zero, so strlen can stop only at a terminator that MovraBlitString wrote.
    std::memset(text, 0x7F, sizeof text);
    Check(MovraBlitString(h, text) == text && std::strlen(text) < MOVRA_BLIT_STRING_SIZE, "mode name");
    // Switch modes within the handle's tables, then back for the next input.
    const bool wantsSixteen = (setFlags & MOVRA_BLIT_FORMAT_MASK) != 0;
    // The handle's tables limit its modes: a 16-bit format needs colorTable and smoothing needs
    // blendTable. Without them MovraBlitSetFlags must return 0.
    const bool canSet = !(wantsSixteen && h->colorTable == nullptr) && !((setFlags & MOVRA_BLIT_SMOOTH) != 0 &&
                                                                          h->blendTable == nullptr);
    const bool switched = (variant & 0x80) != 0;
    if (switched) {
        if ((setFlags & MOVRA_BLIT_FORMAT_MASK) == 0x40000000u) {
            // Not a format: must refuse or leave a usable mode; nothing to blit.
        } else {
            Check(MovraBlitSetFlags(h, setFlags) == (canSet ? 1u : 0u), "MovraBlitSetFlags result");
        }
    }
    if (!(switched && (setFlags & MOVRA_BLIT_FORMAT_MASK) == 0x40000000u))
        RunRaw(h, fn, g, key, colour, seed);
    // The cache finds this handle by its open flags, so leaving another mode set would give the
    // next input with the same key the wrong one.
    if (switched) Check(MovraBlitSetFlags(h, openFlags) == 1, "restoring the open flags");
    // Cached handles stay open for later inputs.
    if (own) MovraBlitClose(h);
}

}  // namespace movra::fuzz
