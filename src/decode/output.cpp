// The output descriptor the frame decoder writes through, and the walk that
// turns its change map into rectangles to present.
#include "decode/output.h"

#include <cstdint>
#include <cstring>

#include "platform/accounted_alloc.h"
#include "platform/clock.h"

namespace movra::decode {
namespace {

constexpr uint32_t kColorTableBytes = 512;
constexpr uint32_t kHeightBits = MOVRA_OPT_INTERLACE | MOVRA_OPT_DOUBLE;
// The three constants below are indices into walkFlags, which lives in the descriptor so that a
// walk can stop after each run and resume in a later call.
constexpr uint8_t kWalkDone = 0;
constexpr uint8_t kWalkContinuing = 1;
constexpr uint8_t kWalkStarted = 2;
// Pixels of one strip that one map byte stands for (16 blocks of 4).
constexpr uint32_t kBytePixels = 64;

// Exactly one of the two option bits selects a mode. With both set the result is 0, the same as
// with neither.
uint32_t HeightMode(const Movra* movra) {
    const uint32_t bits = movra->options & kHeightBits;
    return bits == MOVRA_OPT_INTERLACE || bits == MOVRA_OPT_DOUBLE ? bits : 0;
}

bool FitsInt32(int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }

// Frees with the recorded size, so output and outputSize must change together. Without a
// descriptor it only clears the fields, so error paths can call it in either case.
void DropOutput(Movra* movra) {
    if (movra->output != nullptr) platform::AccountedFree(movra, movra->output, movra->outputSize);
    movra->output = nullptr;
    movra->outputSize = 0;
    // The table lived inside the descriptor.
    movra->colorTable = nullptr;
}

uint32_t Min(uint32_t a, uint32_t b) { return a < b ? a : b; }
uint32_t Max(uint32_t a, uint32_t b) { return a > b ? a : b; }

// Moves the walk past the bytes of unchanged blocks; false at the end of the map.
bool SkipUnchanged(MovraOutput* output, uint32_t width, uint32_t rows) {
    uint8_t*& position = output->walkPosition;
    while (*position == 0) {
        output->walkX += kBytePixels;
        ++position;
        while (output->walkX >= width) {
            output->walkX -= width;
            output->walkY += 4;
        }
        if (output->walkY >= rows) return false;
    }
    return true;
}

// Extends the run over the changed bytes that follow in its strip.
uint32_t ExtendRun(MovraOutput* output, uint32_t* run, uint32_t width) {
    uint8_t*& position = output->walkPosition;
    for (;;) {
        if (output->walkX + kBytePixels < width) {
            output->walkX += kBytePixels;
            run[2] += kBytePixels;
            ++position;
            if (*position == 0) return 1;
        } else {
            // The last byte of its strip: its excess starts the next strip.
            run[2] += width - output->walkX;
            output->walkX = output->walkX + kBytePixels - width;
            if (output->walkX != 0) output->walkFlags[kWalkContinuing] = 1;
            output->walkY += 4;
            ++position;
            return 1;
        }
    }
}

}  // namespace

uint32_t NextChangedRun(MovraOutput* output, uint32_t* run) {
    uint8_t* flags = output->walkFlags;
    if (flags[kWalkDone]) return 0;
    // The map describes the block grid: pixels right of or below the last
    // whole block are never decoded and have no map bytes.
    const uint32_t width = 4 * output->blocksPerRow;
    const uint32_t rows = 4 * output->blockRows;
    if (width == 0 || rows == 0) {
        flags[kWalkDone] = 1;
        return 0;
    }
    if (!flags[kWalkStarted]) {
        output->walkPosition = output->changeMap;
        flags[kWalkStarted] = 1;
    }
    uint8_t*& position = output->walkPosition;

    bool grow = false;
    if (flags[kWalkContinuing]) {
        if (output->walkY >= rows) {
            flags[kWalkDone] = 1;
            return 0;
        }
        if (output->walkX >= width) {
            // A picture narrower than one map byte: the byte covers whole
            // strips, handed out one at a time.
            run[0] = 0;
            run[1] = output->walkY;
            run[2] = width;
            run[3] = 4;
            output->walkX -= width;
            output->walkY += 4;
            return 1;
        }
        flags[kWalkContinuing] = 0;
        // With nothing of the previous byte left in this strip there is no
        // piece to hand out; the walk goes on as usual.
        if (output->walkX != 0) {
            run[0] = 0;
            run[1] = output->walkY;
            run[2] = output->walkX;
            run[3] = 4;
            if (position[0] == 0 && position[1] == 0) return 1;
            grow = true;
        }
    }

    if (!grow) {
        if (output->walkY >= rows || !SkipUnchanged(output, width, rows)) {
            flags[kWalkDone] = 1;
            return 0;
        }
        run[0] = output->walkX;
        run[1] = output->walkY;
        run[2] = 0;
        run[3] = 4;
    }
    return ExtendRun(output, run, width);
}

namespace {

// Joins the runs that follow into the rectangle: every one in mode 1, else
// while the unchanged area taken in stays within the changed area's budget.
void GrowRect(Movra* movra, uint32_t mode, uint32_t top, uint32_t& left, uint32_t& right, uint32_t& bottom) {
    MovraOutput* output = movra->output;
    uint32_t* run = movra->run;
    if (mode == 1) {
        while (NextChangedRun(output, run)) {
            left = Min(left, run[0]);
            right = Max(right, run[0] + run[2]);
            bottom = run[1] + run[3];
        }
        movra->rectState = 3;
        return;
    }
    uint64_t budget = uint64_t{run[2]} * run[3] * 5 / 4;
    for (;;) {
        if (!NextChangedRun(output, run)) {
            movra->rectState = 3;
            return;
        }
        budget += uint64_t{run[2]} * run[3] * 5 / 4;
        const uint32_t candidateLeft = Min(left, run[0]);
        const uint32_t candidateRight = Max(right, run[0] + run[2]);
        const uint32_t candidateBottom = run[1] + run[3];
        const uint64_t area = uint64_t{candidateBottom - top} * (candidateRight - candidateLeft);
        // Too much unchanged area in between: the run starts the next one.
        if (area > budget) return;
        left = candidateLeft;
        right = candidateRight;
        bottom = candidateBottom;
    }
}

// The rectangle in buffer coordinates, in the picture's height mode.
void PlaceRect(const Movra* movra, uint32_t left, uint32_t top, uint32_t right, uint32_t bottom,
               uint32_t* rectangle) {
    uint32_t outTop = top;
    uint32_t outBottom = bottom;
    if (HeightMode(movra) != 0) {
        outTop *= 2;
        outBottom *= 2;
    }
    // Widen to 8-pixel columns of the buffer where the picture leaves room,
    // for the benefit of the blit kernels.
    uint32_t x = left + movra->outputX;
    uint32_t w = right - left;
    const uint32_t alignedX = x & ~7u;
    if ((x & 7) != 0 && alignedX > movra->outputX) {
        w += x - alignedX;
        x = alignedX;
    }
    const uint64_t roundedW = (uint64_t{w} + 7) & ~uint64_t{7};
    if ((w & 7) != 0 && uint64_t{movra->header.width} - (x - movra->outputX) > roundedW) {
        w = static_cast<uint32_t>(roundedW);
    }
    rectangle[0] = x;
    rectangle[1] = outTop + movra->outputY;
    rectangle[2] = x + w;
    rectangle[3] = outBottom + movra->outputY;
}

}  // namespace

uint32_t BuildChangedRect(Movra* movra, uint32_t mode, uint32_t* rectangle) {
    MovraOutput* output = movra->output;
    uint32_t* run = movra->run;
    switch (movra->rectState) {
        case 3:
            movra->rectState = 0;
            return 0;
        case 1:
            if (output == nullptr || !NextChangedRun(output, run)) {
                movra->rectState = 0;
                if (!movra->paletteChanged) return 0;
                // A frame that changed only its palette is still presented.
                rectangle[0] = rectangle[1] = rectangle[2] = rectangle[3] = 0;
                return 1;
            }
            movra->rectState = 2;
            break;
        case 2:
            if (output == nullptr) {
                movra->rectState = 0;
                return 0;
            }
            break;
        default:
            return 0;
    }

    uint32_t left = run[0];
    const uint32_t top = run[1];
    uint32_t right = run[0] + run[2];
    uint32_t bottom = run[1] + run[3];
    GrowRect(movra, mode, top, left, right, bottom);
    PlaceRect(movra, left, top, right, bottom, rectangle);
    return 1;
}

// Joins only rectangles that share a whole edge, so the union covers no extra pixels. The
// rectangle at index must already be included in count. After a join the search starts over, since
// the larger rectangle may now match another one.
void MergeRects(uint32_t* rects, uint32_t index, uint32_t* count) {
    uint32_t current = index;
    bool merged = true;
    while (merged) {
        merged = false;
        for (uint32_t k = 0; k + 4 <= *count; k += 4) {
            if (k == current) continue;
            uint32_t* a = rects + k;
            const uint32_t* b = rects + current;
            const bool vertical = a[0] == b[0] && a[2] == b[2] && (a[3] == b[1] || a[1] == b[3]);
            const bool horizontal = a[1] == b[1] && a[3] == b[3] && (a[2] == b[0] || a[0] == b[2]);
            if (!vertical && !horizontal) continue;
            a[0] = Min(a[0], b[0]);
            a[1] = Min(a[1], b[1]);
            a[2] = Max(a[2], b[2]);
            a[3] = Max(a[3], b[3]);
            std::memmove(rects + current, rects + current + 4, (*count - current - 4) * sizeof(uint32_t));
            *count -= 4;
            // Removing the joined entry moves later ones down by 4, so the survivor's index
            // follows if it lay behind.
            current = k > current ? k - 4 : k;
            merged = true;
            break;
        }
    }
}

}  // namespace movra::decode

using namespace movra;

// Computes the pointer steps for writing 4 x 4 blocks, then reuses or replaces the descriptor. A
// null buffer or unusable geometry leaves no descriptor.
extern "C" MOVRA_API void MovraSetOutputBuffer(Movra* movra, uint32_t x, uint32_t y, uint32_t pitch,
                                               uint32_t destHeight, void* buffer, uint32_t format) {
    if (movra == nullptr) return;
    if (buffer == nullptr) {
        decode::DropOutput(movra);
        return;
    }

    const uint32_t heightMode = decode::HeightMode(movra);
    const uint32_t width = movra->header.width;
    const uint32_t rows = heightMode != 0 ? movra->header.height / 2 : movra->header.height;
    const bool wide = (format & 0xC0000000u) != 0;
    const int64_t bytesPerPixel = wide ? 2 : 1;
    const bool bottomUp = (format & MOVRA_OUT_BOTTOM_UP) != 0;
    // Lines from a block's first row to its last, in units of rowStep: doubling makes four stored
    // rows fill eight lines, while interlacing keeps 3 and doubles rowStep instead.
    const int64_t m = heightMode == MOVRA_OPT_DOUBLE ? 7 : 3;
    int64_t rowStep = int64_t{pitch} * (heightMode == MOVRA_OPT_INTERLACE ? 2 : 1);
    if (bottomUp) rowStep = -rowStep;
    const uint32_t blocksPerRow = width / 4;
    const uint32_t blockRows = rows / 4;
    // For 320 one-byte pixels at pitch 320, top-down with no height mode, blockSpan is 960 and
    // blockBack 956: from the start of a block's last line, going back 956 lands 4 bytes right of
    // its top. rowAdvance is 1280 - 320 = 960, from the end of one block row to the start of the
    // next.
    const int64_t blockSpan = m * rowStep;
    const int64_t blockBack = blockSpan - 4 * bytesPerPixel;
    // From the grid's width, not the picture's: the decoder only steps
    // across whole blocks, so a leftover column must not be stepped back over.
    const int64_t rowAdvance = (m + 1) * rowStep - 4 * int64_t{blocksPerRow} * bytesPerPixel;
    const int64_t firstRow = bottomUp ? int64_t{destHeight} - y - 1 : int64_t{y};

    // A map byte covers 64 x 4 = 256 pixels, so 320 x 200 needs 250 bytes, plus 8 spare. Rounding
    // to 4 also keeps the 16-bit table at the end aligned.
    uint64_t size = sizeof(MovraOutput) + uint64_t{width} * rows / 256 + 8 + (wide ? decode::kColorTableBytes : 0);
    size = (size + 3) & ~uint64_t{3};

    // Geometry the descriptor's 32-bit fields cannot hold, or a bottom-up
    // picture starting outside the buffer, gets no descriptor at all. The
    // walk's pixel positions stay below 2^31 + 64 and cannot wrap.
    const bool usable = size <= 0xFFFFFF00u && width <= INT32_MAX && rows <= INT32_MAX && firstRow >= 0 &&
                        decode::FitsInt32(rowStep) &&
                        decode::FitsInt32(blockSpan) && decode::FitsInt32(blockBack) &&
                        decode::FitsInt32(rowAdvance);
    if (!usable) {
        decode::DropOutput(movra);
        return;
    }

    MovraOutput* old = movra->output;
    const uint32_t oldSize = movra->outputSize;
    uint16_t* oldTable = movra->colorTable;
    MovraOutput* output = old;
    // A large enough descriptor of kind 1 is reused without clearing, and keeps its recorded size.
    if (old == nullptr || old->kind != 1 || oldSize < size) {
        output = static_cast<MovraOutput*>(platform::AccountedAlloc(movra, static_cast<uint32_t>(size)));
        if (output == nullptr) {
            // movra->output still names the old descriptor here, so this frees it.
            decode::DropOutput(movra);
            return;
        }
        std::memset(output, 0, size);
        movra->output = output;
        movra->outputSize = static_cast<uint32_t>(size);
    }

    uint16_t* table = nullptr;
    if (wide) {
        // Placed from the recorded size, which may exceed size after reuse; the table then stays
        // where it was.
        table = reinterpret_cast<uint16_t*>(reinterpret_cast<uint8_t*>(output) + movra->outputSize -
                                            decode::kColorTableBytes);
        // On reuse source and destination are the same bytes, which memcpy would not allow.
        if (oldTable != nullptr) std::memmove(table, oldTable, decode::kColorTableBytes);
    }
    movra->colorTable = table;

    movra->outputX = x;
    movra->outputY = y;
    output->kind = 1;
    output->doubled = heightMode == MOVRA_OPT_DOUBLE ? 1 : 0;
    output->format = wide ? static_cast<uint8_t>(format >> 24) : 0;
    output->unused = 0;
    output->destination = static_cast<uint8_t*>(buffer) + firstRow * int64_t{pitch} + int64_t{x} * bytesPerPixel;
    output->blocksPerRow = blocksPerRow;
    output->blockRows = blockRows;
    output->blockBack = static_cast<int32_t>(blockBack);
    output->blockSpan = static_cast<int32_t>(blockSpan);
    output->rowStep = static_cast<int32_t>(rowStep);
    output->rowAdvance = static_cast<int32_t>(rowAdvance);
    output->width = width;
    output->rows = rows;

    // Freed last, because oldTable points into this block.
    if (output != old && old != nullptr) platform::AccountedFree(movra, old, oldSize);
}

// Hands out one pending rectangle a call, refilling the queue from the walk first. The first call
// with blitStart at 0 also closes the decode timing.
extern "C" MOVRA_API uint32_t MovraNextChangedRect(Movra* movra, uint32_t mode) {
    if (movra == nullptr) return 0;
    if (movra->blitStart == 0) {
        movra->blitStart = platform::TimeGetTime();
        if (movra->decodeStart != 0) {
            movra->decodeTime += movra->blitStart - movra->decodeStart;
            movra->decodeStart = 0;
        }
    }
    if (movra->rectState != 0) {
        // Mode 2 does not advance the walk: it returns 0 while one is unfinished and otherwise
        // takes from the queue.
        if (mode == 2) return 0;
        // The queue holds four rectangles of four values. Joins free space, so more than four may
        // be built in one pass.
        while (movra->rectCount < 16 && decode::BuildChangedRect(movra, mode, movra->rects + movra->rectCount)) {
            const uint32_t index = movra->rectCount;
            movra->rectCount += 4;
            decode::MergeRects(movra->rects, index, &movra->rectCount);
        }
    }
    if (movra->rectCount < 4) return 0;
    uint32_t* first = movra->rects;
    movra->rectX = first[0];
    movra->rectY = first[1];
    movra->rectWidth = first[2] - first[0];
    movra->rectHeight = first[3] - first[1];
    movra->rectCount -= 4;
    std::memmove(first, first + 4, movra->rectCount * sizeof(uint32_t));
    return 1;
}
