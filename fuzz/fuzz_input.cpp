/*
 * Puts the input into a memory file and decodes it through the library's public calls, once
 * plainly and, for three hash values in four, again with varied scaling, format and offset. Before
 * that, the tree block is located and described from the raw bytes. A pass rewinds the shared
 * descriptor, opens it, decodes in order while keeping copies of the first loop's frames, then
 * seeks about and compares the result with those copies.
 */
#include "fuzz/fuzz_input.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/track_audio.h"
#include "decode/audio.h"
#include "decode/tree_info.h"
#include "movra/movra.h"

namespace movra::fuzz {
namespace {

// Bounds that keep one input well inside the fuzzer's time limit.
constexpr uint64_t kMaxPixels = uint64_t{1} << 20;
constexpr uint32_t kMaxFramesPerPass = 64;

// Everything the harness varies is taken from a hash of the input, so an
// input always replays the same way.
uint64_t Hash(const uint8_t* data, size_t size) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
    // The multiplication carries only upwards, so the low bits of h depend on nothing but the low
    // bits of the input bytes. The fold brings high bits down to where RunMovraInput takes its
    // choices.
    return h ^ (h >> 29);
}

// x and y serve twice: as the picture's offset in the buffer and, in RunPass, as an equal margin
// to the right and below.
struct Pass {
    uint32_t options;
    uint32_t extraBuffer;
    uint32_t format;  // MovraSetOutputBuffer format word
    uint32_t x, y;    // picture position in the buffer
    uint32_t rectMode;
};

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "movra fuzz check failed: %s\n", what);
        std::abort();
    }
}

void DecodeAudio(Movra* movra, uint8_t* work, std::vector<uint8_t>& ring, uint64_t& salt) {
    for (int k = 0; k < MOVRA_MAX_TRACKS; ++k) {
        tools::ChunkView view;
        if (!tools::ViewAudioChunk(movra, k, view)) continue;
        if ((movra->header.audioFormat[k] & MVR_AUDIO_COMPRESSED) == 0) continue;
        salt = salt * 6364136223846793005ull + 1442695040888963407ull;
        // RunPass makes the ring at least 8192 bytes long, so the modulus is not zero and the
        // subtraction cannot wrap. A chunk of 10000 bytes with a ring of 8192 and salt bits of 3
        // asks for 8189.
        const uint32_t ringSize = static_cast<uint32_t>(ring.size());
        uint8_t* start = ring.data();
        uint8_t* writePos = start + (salt >> 33) % ringSize;
        // A full ring cuts a frame's sound short, possibly mid sample frame.
        const uint32_t n = view.decodedSize > ringSize ? ringSize - static_cast<uint32_t>((salt >> 20) & 3)
                                                       : view.decodedSize;
        const uint32_t written = decode::DecompressAudio(view.data, view.end, n, work, start, start + ringSize,
                                                         writePos);
        Check(written <= n, "DecompressAudio wrote more than asked");
    }
}

void RunPass(int fd, const Pass& pass, const uint8_t* data, size_t size, uint64_t salt, bool audio) {
    (void)data;
    (void)size;
    // Writing the file left the position at its end, and an earlier pass may have moved it, while
    // the open below is given the bare descriptor.
    if (::lseek(fd, 0, SEEK_SET) != 0) return;
    Movra* movra = MovraOpen(reinterpret_cast<const void*>(static_cast<intptr_t>(fd)),
                             pass.options | MOVRA_OPT_FILE_HANDLE, pass.extraBuffer);
    if (movra == nullptr) return;

    const uint32_t width = movra->header.width;
    const uint32_t height = movra->header.height;
    const uint32_t bytesPerPixel = (pass.format & 0xC0000000u) != 0 ? 2 : 1;
    std::vector<uint8_t> buffer;
    uint32_t pitch = 0;
    uint32_t rows = 0;
    const uint64_t pixels = uint64_t{width + 2 * pass.x} * (height + 2 * pass.y);
    // A picture that is empty or too large gets no output buffer, but the pass still runs; its
    // saved frames then hold the palette alone.
    if (width != 0 && height != 0 && pixels <= kMaxPixels) {
        pitch = (width + 2 * pass.x) * bytesPerPixel;
        rows = height + 2 * pass.y;
        // Exactly the picture plus its margins, so that any stray write lands
        // outside the allocation.
        buffer.assign(size_t{pitch} * rows, 0);
        MovraSetOutputBuffer(movra, pass.x, pass.y, pitch, rows, buffer.data(), pass.format);
    }

    alignas(16) static uint8_t work[decode::kAudioWorkSize];
    std::vector<uint8_t> ring(8192 + static_cast<size_t>(salt % 5) * 4096 + (salt >> 8) % 7);

    const uint32_t frames = movra->header.frameCount;
    // Up to 32 frames are decoded twice, so the step from the last frame back to the first is
    // covered. A file of 40 frames stops 24 frames into its second loop, and one of 100 stops
    // after its frame 63.
    const uint32_t total = frames <= kMaxFramesPerPass / 2 ? 2 * frames : kMaxFramesPerPass;
    // The first pass in order: what a seek must give again.
    std::vector<std::vector<uint8_t>> shown;
    for (uint32_t i = 0; i < total; ++i) {
        MovraFrameDecode(movra);
        // Frames of the second loop are not saved. The palette is appended to the pixels so that a
        // seek which restores the picture but not its colours is noticed.
        if (i == shown.size() && i < frames) {
            shown.push_back(buffer);
            shown.back().insert(shown.back().end(), movra->palette, movra->palette + 768);
        }
        while (MovraNextChangedRect(movra, pass.rectMode) != 0) {
            if (movra->rectWidth == 0 || movra->rectHeight == 0) continue;  // a palette-only frame
            const uint64_t right = uint64_t{movra->rectX} + movra->rectWidth;
            const uint64_t bottom = uint64_t{movra->rectY} + movra->rectHeight;
            Check(movra->rectX >= pass.x && movra->rectY >= pass.y, "rectangle starts before the picture");
            Check(right <= uint64_t{pass.x} + width && bottom <= uint64_t{pass.y} + height,
                  "rectangle ends past the picture");
        }
        if (audio) DecodeAudio(movra, work, ring, salt);
        MovraFramePending(movra);
        MovraAdvance(movra);
    }
    // Seeks between the frames (and past the end) match that pass while the
    // file reads.
    const bool exact = movra->readFailed == 0;
    for (int k = 0; k < 6 && frames != 0; ++k) {
        salt = salt * 6364136223846793005ull + 1442695040888963407ull;
        // The target may equal the upper bound: with 10 frames, 10 lies past the end and may be
        // refused. With 100 frames the bound is 64, a real frame that was not saved, so the
        // comparison below leaves it out.
        const auto to = static_cast<uint32_t>((salt >> 33) % (uint64_t{std::min<uint32_t>(frames, total)} + 1));
        if (k == 2) MovraSetSeekBudget(movra, static_cast<uint32_t>(salt >> 40) & 0xFFFF);
        const uint32_t at = movra->currentFrame;
        const uint32_t ok = MovraSeek(movra, to);
        if (ok == 0) {
            Check(to >= frames || movra->readFailed != 0 || at == movra->currentFrame, "refused seek moved");
            continue;
        }
        MovraFrameDecode(movra);
        if (exact && to < shown.size()) {
            std::vector<uint8_t> now = buffer;
            now.insert(now.end(), movra->palette, movra->palette + 768);
            Check(now == shown[to], "seek differs from decoding in order");
        }
        while (MovraNextChangedRect(movra, pass.rectMode) != 0) {
        }
    }
    MovraClose(movra);
}

// The info tool describes the tree block straight from the file's bytes.
void DescribeTrees(const uint8_t* data, size_t size) {
    MovraHeader header;
    if (size < sizeof header) return;
    std::memcpy(&header, data, sizeof header);
    const uint64_t records = uint64_t{header.frameCount} + ((header.flags & MVR_FLAG_RING_FRAME) ? 1 : 0);
    // Each record takes 5 bytes after the header: 10 frames and a ring frame make 11 records, so
    // the block starts 55 bytes past it. The sum is in 64 bits because a damaged frame count may
    // be huge.
    const uint64_t start = MVR_HEADER_SIZE + 5 * records;
    if (start > size) return;
    const size_t length = static_cast<size_t>(std::min<uint64_t>(header.treeBlockSize, size - start));
    // A copy of exactly the block, so that a read past it is caught.
    std::unique_ptr<uint8_t[]> block(new uint8_t[length == 0 ? 1 : length]);
    if (length != 0) std::memcpy(block.get(), data + start, length);
    decode::TreeBlockInfo info;
    decode::DescribeTreeBlock(block.get(), static_cast<uint32_t>(length), &info, header.treeSizes);
    // The same block again without the header's tree sizes, which are an optional argument.
    decode::DescribeTreeBlock(block.get(), static_cast<uint32_t>(length), &info);
}

}  // namespace

void RunMovraInput(const uint8_t* data, size_t size) {
    const int fd = ::memfd_create("movra-fuzz", MFD_CLOEXEC);
    if (fd < 0) return;
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::write(fd, data + done, size - done);
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    if (done == size) {
        DescribeTrees(data, size);
        const uint64_t h = Hash(data, size);
        static const uint32_t kBuffers[4] = {MOVRA_AUTO_BUFFER, 0, 8192, 65536};
        Pass plain{MOVRA_OPT_NEVER_SKIP | ((h & 1) != 0 ? MOVRA_OPT_PRELOAD : 0u), kBuffers[(h >> 1) & 3], 0, 0, 0,
                   static_cast<uint32_t>((h >> 3) % 3)};
        RunPass(fd, plain, data, size, h, true);
        if (((h >> 5) & 3) != 0) {
            static const uint32_t kHeights[4] = {0, MOVRA_OPT_INTERLACE, MOVRA_OPT_DOUBLE, MOVRA_OPT_NO_SCALING};
            // Index 0 keeps one byte per pixel; the repeated entry makes 5-6-5 twice as likely as
            // 5-5-5.
            static const uint32_t kFormats[4] = {0, MOVRA_OUT_RGB555, MOVRA_OUT_RGB565, MOVRA_OUT_RGB565};
            Pass varied{kHeights[(h >> 7) & 3] | ((h & 2) != 0 ? MOVRA_OPT_PRELOAD : 0u), kBuffers[(h >> 9) & 3],
                        kFormats[(h >> 11) & 3] | static_cast<uint32_t>((h >> 13) & 1),
                        static_cast<uint32_t>((h >> 14) & 7), static_cast<uint32_t>((h >> 17) & 3),
                        static_cast<uint32_t>((h >> 19) % 3)};
            // The same chunks again would add nothing: only the picture varies.
            RunPass(fd, varied, data, size, h >> 7, false);
        }
    }
    ::close(fd);
}

}  // namespace movra::fuzz
