/*
 * Serves the bytes of an open file from a read-ahead ring and, where that runs out, from the file
 * itself. nextPos is the file position of the next byte to hand out, so with a ring the file
 * pointer stands at nextPos + ringBytes, and the ring arithmetic here relies on that sum.
 * Read-ahead appends at ringWrite, reads drain from ringRead, and a seek either skips within the
 * ring or empties it, moves the file and realigns. Records are found through currentFrame and
 * sizeTable, so currentFrame must be set before a record read or seek.
 */
#include "stream/reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/file.h"
#include "stream/sound_clock.h"

namespace movra::stream {
namespace {

constexpr uint32_t kBlock = 4096;
constexpr uint32_t kPiece = 16384;

// Slows a read down to the simulated rate: bytes x 1000 / rate ms in all.
void ThrottleRead(const Movra* movra, uint32_t start, uint32_t bytes) {
    if (movra->readRate == 0 || bytes == 0) return;
    // The product needs 64 bits from 4294968 bytes on. At a rate of 100000, 8192 bytes give 81 ms.
    const uint64_t ms = static_cast<uint64_t>(bytes) * 1000u / movra->readRate;
    platform::WaitUntil(start, static_cast<uint32_t>(std::min<uint64_t>(ms, 0xFFFFFFFFu)));
}

// Steps n delivered bytes past ringRead, wrapping at ringDataEnd.
void ConsumeRing(Movra* movra, uint32_t n) {
    movra->ringBytes -= n;
    movra->nextPos += n;
    movra->ringRead += n;
    if (movra->ringRead >= movra->ringDataEnd) {
        movra->ringRead = movra->ringBase;
        movra->ringDataEnd = movra->ringBase + movra->ringCapacity;
        // ringWrite can rest exactly at ringDataEnd, because ReadAheadBlock wraps it only when it
        // is past that point. When the ring runs dry there, it has to return to the base together
        // with ringRead, or the two would part.
        if (movra->ringBytes == 0) movra->ringWrite = movra->ringBase;
    }
}

// This can exceed ringBytes, so callers also limit themselves to what the ring holds.
uint32_t RingContiguous(const Movra* movra) {
    return static_cast<uint32_t>(movra->ringDataEnd - movra->ringRead);
}

void EmptyRing(Movra* movra) {
    movra->ringRead = movra->ringBase;
    movra->ringWrite = movra->ringBase;
    movra->ringDataEnd = movra->ringBase + movra->ringCapacity;
    movra->ringBytes = 0;
}

}  // namespace

uint32_t ReadBytes(Movra* movra, void* destination, uint32_t count) {
    const uint32_t start = platform::TimeGetTime();
    auto* out = static_cast<uint8_t*>(destination);
    uint32_t delivered = 0;
    uint32_t fileBytes = 0;

    if (movra->ringBase == nullptr) {
        fileBytes = platform::FileRead(movra->file, out, count);
        delivered = fileBytes;
        movra->nextPos += fileBytes;
        if (delivered < count) movra->readFailed = 1;
    } else {
        uint32_t want = count;
        for (;;) {
            while (movra->ringBytes != 0 && want != 0) {
                // Data that wraps takes a second pass, since a single copy must stop at
                // ringDataEnd.
                const uint32_t n = std::min({want, RingContiguous(movra), movra->ringBytes});
                std::memcpy(out, movra->ringRead, n);
                out += n;
                want -= n;
                delivered += n;
                ConsumeRing(movra, n);
            }
            SoundPoll();
            bool failed = false;
            // The ring is empty here: large requests go straight to the
            // destination in aligned pieces.
            while (want > kBlock) {
                // Rounding down keeps the file pointer on block boundaries: of 10000 bytes, 8192
                // go straight to the destination and the remaining 1808 come through the ring.
                const uint32_t piece = want > kPiece ? kPiece : want & ~(kBlock - 1);
                const uint32_t got = platform::FileRead(movra->file, out, piece);
                out += got;
                want -= got;
                delivered += got;
                fileBytes += got;
                movra->nextPos += got;
                SoundPoll();
                if (got < piece) {
                    failed = true;
                    break;
                }
            }
            if (failed) {
                movra->readFailed = 1;
                break;
            }
            if (want == 0) break;
            // Rounded up to a whole block: for 1808 wanted bytes the ring gets 4096, the next pass
            // copies 1808 and 2288 stay for later reads.
            const uint32_t ask = (want + kBlock - 1) & ~(kBlock - 1);
            EmptyRing(movra);
            const uint32_t got = platform::FileRead(movra->file, movra->ringBase, ask);
            fileBytes += got;
            movra->ringWrite = movra->ringBase + got;
            movra->ringBytes = got;
            movra->ringPeak = std::max(movra->ringPeak, movra->ringBytes);
            // A short block near the end of the file is no failure as long as it still covers the
            // request.
            if (got < ask && got < want) {
                movra->readFailed = 1;
                break;
            }
        }
    }

    movra->readBytes += fileBytes;
    // Waiting before readTime is taken makes the simulated delay count as read time. Bytes the
    // ring already held are in neither figure's fileBytes.
    ThrottleRead(movra, start, fileBytes);
    movra->readTime += platform::TimeGetTime() - start;
    return delivered;
}

uint32_t ReadAheadBlock(Movra* movra) {
    // Room for a whole block is required, so a write cannot run over bytes not yet delivered.
    if (movra->ringBase == nullptr || movra->currentFrame >= movra->header.frameCount ||
        movra->ringCapacity - movra->ringBytes < kBlock)
        return 0;
    const uint32_t start = platform::TimeGetTime();
    const uint32_t got = platform::FileRead(movra->file, movra->ringWrite, kBlock);
    movra->ringBytes += got;
    movra->ringWrite += got;
    // The spare block after the nominal ring takes the overhang.
    if (movra->ringWrite > movra->ringDataEnd) {
        movra->ringDataEnd = movra->ringWrite;
        movra->ringWrite = movra->ringBase;
    }
    movra->ringPeak = std::max(movra->ringPeak, movra->ringBytes);
    movra->aheadBytes += got;
    ThrottleRead(movra, start, got);
    movra->aheadTime += platform::TimeGetTime() - start;
    return got;
}

uint32_t AlignRing(Movra* movra, uint32_t position) {
    EmptyRing(movra);
    const uint32_t offset = position % kBlock;
    if (offset == 0) return 0;
    const uint32_t start = platform::TimeGetTime();
    // For position 5000 the offset is 904, so 3192 bytes are read and the file pointer stops at
    // 8192. nextPos is left to the caller.
    const uint32_t got = platform::FileRead(movra->file, movra->ringBase, kBlock - offset);
    movra->ringWrite = movra->ringBase + got;
    movra->ringBytes = got;
    movra->ringPeak = std::max(movra->ringPeak, movra->ringBytes);
    movra->readBytes += got;
    ThrottleRead(movra, start, got);
    movra->readTime += platform::TimeGetTime() - start;
    return got;
}

void ReadFrameRecord(Movra* movra) {
    if ((movra->options & MOVRA_OPT_PRELOAD) != 0) return;
    movra->record = movra->recordBuffer;
    const uint32_t size = movra->sizeTable[movra->currentFrame];
    movra->recordEnd = movra->record + size;
    ReadBytes(movra, movra->record, size);
}

void SeekToFrame(Movra* movra) {
    if (movra->currentFrame == 0) {
        // Frame 0 starts from a black palette and reset tracks, both in place before its record is
        // read.
        std::memset(movra->palette, 0, sizeof movra->palette);
        ResetTracksForSeek(movra);
    }
    SeekToRecord(movra);
}

void SeekToRecord(Movra* movra) {
    uint64_t before = 0;
    for (uint32_t i = 0; i < movra->currentFrame; ++i) before += movra->sizeTable[i];
    const auto d = static_cast<uint32_t>(before);  // bounded by the open-time checks
    if ((movra->options & MOVRA_OPT_PRELOAD) != 0) {
        movra->record = movra->recordBuffer + d;
        movra->recordEnd = movra->record + movra->sizeTable[movra->currentFrame];
        return;
    }
    const uint32_t target = movra->firstRecordPos + d;
    // The target may lie at the very end of the ring's data: dropping everything then leaves the
    // file pointer right on it. The first test also keeps the unsigned difference from wrapping.
    if (target >= movra->nextPos && target - movra->nextPos <= movra->ringBytes) {
        uint32_t drop = target - movra->nextPos;
        while (drop != 0) {
            const uint32_t n = std::min(drop, RingContiguous(movra));
            ConsumeRing(movra, n);
            drop -= n;
        }
    } else {
        EmptyRing(movra);
        // A handle that cannot seek cannot loop: the file plays out.
        if (platform::FileSeek(movra->file, target, platform::SeekFrom::Begin) != static_cast<int64_t>(target))
            movra->readFailed = 1;
        else
            AlignRing(movra, target);
    }
    // ConsumeRing has already brought nextPos here when bytes were dropped, but a file seek leaves
    // it at the old position.
    movra->nextPos = target;
    ReadFrameRecord(movra);
}

}  // namespace movra::stream
