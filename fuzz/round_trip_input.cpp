/*
 * Builds a small clip of indexed pictures from the fuzz bytes, encodes it, decodes it again and
 * aborts on the first byte that differs. One Reader supplies all the choices in a fixed order:
 * MakeClip draws size, settings, pictures and palettes from it, then RunRoundTripInput takes one
 * more byte for the way the file is opened. The encoded file passes through an in-memory
 * descriptor, so nothing reaches a disk. The Clip stays unchanged after encoding and serves as the
 * expected result for each decoded frame.
 */
#include "fuzz/round_trip_input.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "movra/movra.h"
#include "writer/movra_encode.h"

namespace movra::fuzz {
namespace {

void Check(bool ok, const char* what, uint32_t frame) {
    if (!ok) {
        std::fprintf(stderr, "movra round trip failed: %s (shown frame %u)\n", what, frame);
        std::abort();
    }
}

// Input bytes, then a simple sequence, so short inputs still make a clip.
struct Reader {
    const uint8_t* p;
    size_t left;
    // Counts the bytes made up after the input ran out: 37, 74, 111 and so on modulo 256. As 37 is
    // odd, all 256 values come up before the sequence repeats.
    uint32_t filler = 0;
    uint8_t Byte() {
        if (left == 0) return static_cast<uint8_t>(++filler * 37);
        --left;
        return *p++;
    }
};

// The 8-bit value of a 6-bit palette component, as the format keeps it.
uint8_t Component(uint8_t six) { return static_cast<uint8_t>((six << 2) | (six >> 4)); }

// The two lists run in parallel, one picture and one full 768-byte palette per frame, even where a
// palette is unchanged.
struct Clip {
    encode::MovieSettings settings;
    std::vector<std::vector<uint8_t>> pictures, palettes;
};

Clip MakeClip(Reader& in) {
    Clip c;
    // Bits 0-2 give the width and bits 3-5 the height, each 4 to 32 in steps of 4: byte 0x0A gives
    // 12 by 8.
    const uint8_t size = in.Byte();
    c.settings.width = 4u * (1 + (size & 7));
    c.settings.height = 4u * (1 + (size >> 3 & 7));
    const uint8_t kind = in.Byte();
    const uint32_t frames = 1 + (kind & 7);
    c.settings.ringFrame = (kind & 8) != 0;
    // Both flags compare the same two bits, so a clip is interlaced, doubled or neither, but not
    // both.
    c.settings.interlaced = (kind & 0x30) == 0x10;
    c.settings.doubled = (kind & 0x30) == 0x20;
    c.settings.periodField = (kind & 0x40) != 0 ? 40 : -6666;
    const size_t pixels = size_t{c.settings.width} * c.settings.height;
    std::vector<uint8_t> palette(768, 0);
    for (uint32_t f = 0; f < frames; ++f) {
        const uint8_t how = in.Byte();
        // Few colours give solid and two-colour blocks, many full blocks.
        const uint32_t colours = 1 + (how & 0x0F) * (how & 0x10 ? 16 : 1);
        const bool keep = f > 0 && (how & 0x20) == 0;  // the previous picture, partly changed
        std::vector<uint8_t> picture = keep ? c.pictures.back() : std::vector<uint8_t>(pixels, 0);
        // The remainder is taken by pixels + 1 so that 0 remains possible, which repeats the
        // previous picture unchanged.
        const size_t changes = keep ? in.Byte() % (pixels + 1) : pixels;
        for (size_t i = 0; i < changes; ++i) {
            const size_t at = keep ? (size_t{in.Byte()} << 8 | in.Byte()) % pixels : i;
            picture[at] = static_cast<uint8_t>(in.Byte() % colours);
        }
        if (f == 0 || (how & 0x40) != 0) {
            // A new palette: a few entries from the input, the rest a ramp.
            const uint8_t seed = in.Byte();
            // Masking to six bits first keeps each component exactly representable: i = 1 with
            // seed 60 gives 67 & 63 = 3, stored as 12.
            for (int i = 0; i < 768; ++i) palette[i] = Component(static_cast<uint8_t>((i * 7 + seed) & 63));
            const uint32_t set = in.Byte() % 16;
            for (uint32_t k = 0; k < set; ++k) {
                const uint8_t entry = in.Byte();
                for (int j = 0; j < 3; ++j) palette[entry * 3 + j] = Component(in.Byte() & 63);
            }
        }
        c.pictures.push_back(std::move(picture));
        c.palettes.push_back(palette);
    }
    return c;
}

int MemoryFile(const std::vector<uint8_t>& bytes) {
    const int fd = ::memfd_create("movra-round-trip", MFD_CLOEXEC);
    if (fd < 0) return -1;
    size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes, so the loop goes on from where the last one
        // stopped.
        const ssize_t got = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    if (done != bytes.size() || ::lseek(fd, 0, SEEK_SET) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

void RunRoundTripInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    const Clip clip = MakeClip(in);
    const uint8_t play = in.Byte();
    encode::MovieEncoder encoder(clip.settings);
    for (size_t f = 0; f < clip.pictures.size(); ++f) encoder.AddFrame(clip.pictures[f].data(), clip.palettes[f].data());
    const std::vector<uint8_t> file = encoder.Finish();
    // The exact comparisons below only make sense if the writer had to approximate nothing.
    Check(encoder.Report().approximatedPairs == 0 && encoder.Report().roundedPaletteComponents == 0,
          "the writer approximated a lossless clip", 0);

    const int fd = MemoryFile(file);
    // Without a memory file there is nothing to test, so the input is skipped instead of being
    // reported as a failure.
    if (fd < 0) return;
    const uint32_t options = MOVRA_OPT_FILE_HANDLE | MOVRA_OPT_NEVER_SKIP | ((play & 1) != 0 ? MOVRA_OPT_PRELOAD : 0u);
    // With MOVRA_OPT_FILE_HANDLE the name argument carries the descriptor's number instead of a
    // pointer to a string.
    Movra* m = MovraOpen(reinterpret_cast<const void*>(static_cast<intptr_t>(fd)), options,
                         (play & 2) != 0 ? 0 : MOVRA_AUTO_BUFFER);
    Check(m != nullptr, "the written file does not open", 0);
    const uint32_t width = clip.settings.width;
    const uint32_t rows = clip.settings.height;
    const bool scaled = clip.settings.interlaced || clip.settings.doubled;
    const uint32_t shownRows = scaled ? 2 * rows : rows;
    Check(m->header.width == width && m->header.height == shownRows, "picture size", 0);
    std::vector<uint8_t> buffer(size_t{width} * shownRows, 0);
    MovraSetOutputBuffer(m, 0, 0, width, shownRows, buffer.data(), 0);
    const auto frames = static_cast<uint32_t>(clip.pictures.size());
    // With 3 frames, step 3 must show frame 0 again, so the jump from the last frame to the first
    // is tested too.
    for (uint32_t i = 0; i < 2 * frames; ++i) {
        if (i > 0) MovraAdvance(m);
        MovraFrameDecode(m);
        const uint32_t f = i % frames;
        Check(std::memcmp(m->palette, clip.palettes[f].data(), 768) == 0, "palette", i);
        const uint8_t* picture = clip.pictures[f].data();
        for (uint32_t y = 0; y < rows; ++y) {
            const uint8_t* want = picture + size_t{y} * width;
            // Picture row y lands on output row 2y when scaled. The odd rows are compared only for
            // doubled clips; interlaced ones leave them unchecked.
            const uint32_t row = scaled ? 2 * y : y;
            Check(std::memcmp(buffer.data() + size_t{row} * width, want, width) == 0, "picture row", i);
            if (clip.settings.doubled)
                Check(std::memcmp(buffer.data() + size_t{row + 1} * width, want, width) == 0, "doubled row", i);
        }
    }
    Check(m->readFailed == 0, "read failed", 0);
    MovraClose(m);
    ::close(fd);
}

}  // namespace movra::fuzz
