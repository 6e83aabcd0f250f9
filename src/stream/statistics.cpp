/*
 * Measures playback and sizes the read-ahead ring. When a file is opened, ComputeOpenStatistics
 * works out its data rate from the record sizes, and RingSizeFor can turn the busiest second into
 * a buffer size; both work on plain numbers. During play, start times are left in the Movra, and
 * StopFrameTimers turns them into totals and the two slowest frames. It must run while
 * currentFrame still names the timed frame. MovraGetStatistics closes the timers first and then
 * copies the totals out.
 */
#include "stream/statistics.h"

#include <algorithm>

#include "platform/clock.h"

namespace movra::stream {

OpenStatistics ComputeOpenStatistics(const uint32_t* sizes, uint32_t n, uint32_t framesPerSecond) {
    OpenStatistics s;
    for (uint32_t i = 0; i < n; ++i) {
        s.total += sizes[i];
        s.largestRecord = std::max(s.largestRecord, sizes[i]);
    }
    s.averageRecord = n != 0 ? static_cast<uint32_t>(s.total / n) : 0;
    const uint32_t f = std::max(framesPerSecond, 1u);
    // With n no greater than f there is no full window to slide, so the whole file counts as its
    // best second.
    if (n == 0 || n - 1 < f) {
        s.bestSecondBytes = static_cast<uint32_t>(std::min<uint64_t>(s.total, 0xFFFFFFFFu));
        s.bestSecondStart = 1;
        return s;
    }
    // Sliding window over entries [start, start + f); starts 1 .. n - 1 - f.
    uint64_t window = 0;
    for (uint32_t i = 1; i <= f && i < n; ++i) window += sizes[i];
    uint64_t best = 0;
    bool found = false;
    for (uint32_t start = 1; start + f <= n - 1; ++start) {
        // Adds the entry that enters and takes off the one that leaves. For sizes 9, 1, 4, 5, 2, 8
        // and f = 2 the sums are 5, 9 and 7, so the best is 9 at start 2, reported as frame 3. If
        // the difference is negative it wraps, and the unsigned sum still comes out right.
        if (start > 1) window += static_cast<uint64_t>(sizes[start + f - 1]) - sizes[start - 1];
        // The strict comparison keeps the earliest of equal windows.
        if (!found || window > best) {
            best = window;
            found = true;
            s.bestSecondStart = start + 1;
        }
    }
    s.bestSecondBytes = static_cast<uint32_t>(std::min<uint64_t>(best, 0xFFFFFFFFu));
    return s;
}

uint64_t RingSizeFor(uint32_t extraBuffer, uint32_t bestSecondBytes, uint32_t period, uint64_t total) {
    uint64_t ring = extraBuffer;
    if (extraBuffer == MOVRA_AUTO_BUFFER) {
        ring = period == 0 ? 0x3000u : bestSecondBytes;
        // Capped at a quarter of the file, then raised to 12288 so that a short file still gets a
        // usable ring. A best second of 150000 in a file of 400000 gives 100000, which rounds up
        // to 102400.
        ring = std::min(ring, total / 4);
        ring = std::max<uint64_t>(ring, 0x3000u);
    }
    ring = (ring + 4095) / 4096 * 4096;
    return std::max<uint64_t>(ring, 8192u);
}

void StopFrameTimers(Movra* movra) {
    uint32_t now = 0;
    bool haveNow = false;
    // Reads the clock at most once, so all timers that are running end at the same moment.
    auto clock = [&] {
        if (!haveNow) {
            now = platform::TimeGetTime();
            haveNow = true;
        }
        return now;
    };
    if (movra->frameStart != 0) {
        const uint32_t d = clock() - movra->frameStart;
        movra->frameStart = 0;
        if (d > movra->slowestTime) {
            // A frame that already holds first place only raises its own time and never fills both
            // places. Otherwise the old leader moves down: with frame 3 at 40 ms, a frame 8 of 55
            // ms leaves 55 first and 40 second.
            if (movra->slowestFrame != movra->currentFrame) {
                movra->secondSlowestTime = movra->slowestTime;
                movra->secondSlowestFrame = movra->slowestFrame;
                movra->slowestFrame = movra->currentFrame;
            }
            movra->slowestTime = d;
        } else if (d > movra->secondSlowestTime && movra->slowestFrame != movra->currentFrame) {
            movra->secondSlowestTime = d;
            movra->secondSlowestFrame = movra->currentFrame;
        }
    }
    if (movra->blitStart != 0) {
        movra->blitTime += clock() - movra->blitStart;
        movra->blitStart = 0;
    }
    if (movra->decodeStart != 0) {
        movra->decodeTime += clock() - movra->decodeStart;
        movra->decodeStart = 0;
    }
}

}  // namespace movra::stream

extern "C" void MovraGetStatistics(Movra* movra, MovraStatistics* out) {
    using namespace movra;
    if (movra == nullptr || out == nullptr) return;
    // Includes the frame in progress. The start times are zeroed, so the next MovraAdvance does
    // not count the same span again.
    stream::StopFrameTimers(movra);
    const uint32_t now = platform::TimeGetTime();
    MovraStatistics s{};
    s.playTime = now - movra->playStart;
    s.period = movra->period;
    s.openTime = movra->openTime;
    s.framesDecoded = movra->framesDecoded;
    s.framesSkipped = movra->framesSkipped;
    s.soundSkips = 0;
    if (movra->masterTrack >= 0 && movra->masterTrack < MOVRA_MAX_TRACKS &&
        movra->tracks[movra->masterTrack] != nullptr)
        s.soundSkips = movra->tracks[movra->masterTrack]->silenceInserts;
    s.blitTime = movra->blitTime;
    s.readTime = movra->readTime - movra->readTimeAtOpen;
    s.decodeTime = movra->decodeTime;
    s.aheadTime = movra->aheadTime;
    const uint64_t bytes = static_cast<uint64_t>(movra->readBytes) + movra->aheadBytes;
    const uint64_t ms = static_cast<uint64_t>(movra->readTime) + movra->aheadTime;
    // Bytes per second over direct and ahead reads together: 300000 bytes in 150 ms give 2000000.
    // The product is 64-bit because bytes * 1000 would soon overflow 32 bits.
    s.deviceSpeed = ms == 0 ? 0 : static_cast<uint32_t>(std::min<uint64_t>(bytes * 1000 / ms, 0xFFFFFFFFu));
    // A time of 0 means no frame got that place; 1000 keeps rates finite.
    s.slowestTime = movra->slowestTime != 0 ? movra->slowestTime : 1000;
    s.secondSlowestTime = movra->secondSlowestTime != 0 ? movra->secondSlowestTime : 1000;
    // Frames are counted from 0 inside and reported from 1.
    s.slowestFrame = movra->slowestFrame + 1;
    s.secondSlowestFrame = movra->secondSlowestFrame + 1;
    s.averageRecord = movra->averageRecord;
    s.memPeak = movra->memPeak;
    s.ringCapacity = movra->ringCapacity;
    s.ringPeak = movra->ringPeak;
    *out = s;
}
