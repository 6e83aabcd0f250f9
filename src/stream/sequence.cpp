// Frame by frame: decode, advance (with looping), wait for the frame clock.
#include "stream/sequence.h"

#include <cstring>

#include "decode/palette.h"
#include "decode/video.h"
#include "platform/clock.h"
#include "stream/container.h"
#include "stream/reader.h"
#include "stream/seek_points.h"
#include "stream/sound_clock.h"
#include "stream/statistics.h"
#include "stream/tracks.h"

namespace movra::stream {

// Handles running off the end before using the record. With the ring flag and frameCount 10,
// frames go 0 to 9, then record 10, then 1, so the ring record takes frame 0's place on each loop;
// without the flag, 9 is followed by 0. Clearing dueLatch lets the new frame be waited for.
void ParseFrameRecord(Movra* movra) {
    movra->dueLatch = 0;
    if (movra->currentFrame >= movra->header.frameCount) {
        if ((movra->header.flags & MVR_FLAG_RING_FRAME) != 0) {
            if (movra->currentFrame == movra->header.frameCount) {
                ReadFrameRecord(movra);
            } else {
                movra->currentFrame = 1;
                SeekToFrame(movra);
            }
        } else {
            movra->currentFrame = 0;
            SeekToFrame(movra);
        }
    }
    movra->recordEnd = movra->record + movra->sizeTable[movra->currentFrame];
    LocateRecordParts(movra);
    // Done for each parsed record, so a frame whose picture is later skipped still applies its
    // colours.
    decode::DecodePalette(movra);
}

void DecodePicture(Movra* movra) {
    if (movra->colorTable != nullptr) {
        if (movra->colorTableDirty != 0) {
            if (movra->output->format == 0x80)
                BuildColorTable555(movra->colorTable, movra->palette);
            else if (movra->output->format == 0xC0)
                BuildColorTable565(movra->colorTable, movra->palette);
        }
        // The decoder's table is not tied to a file, so the 256 two-byte entries are copied before
        // each picture, even when the colours did not change.
        std::memcpy(decode::CurrentColorTable(), movra->colorTable, 512);
    }
    decode::MovraVideoDecode(movra->videoData, movra->recordEnd, movra->trees, movra->output);
}

}  // namespace movra::stream

// The result reports lateness, not skipping: with MOVRA_OPT_NEVER_SKIP a late picture is still
// decoded and 1 returned.
extern "C" uint8_t MovraFrameDecode(Movra* movra) {
    using namespace movra;
    if (movra == nullptr || movra->readFailed != 0) return 0;
    const uint32_t t = platform::TimeGetTime();
    movra->decodeStart = t;
    movra->frameStart = t;
    if (movra->playStart == 0) movra->playStart = t;
    if (movra->paletteChanged != 0) movra->paletteFrame = static_cast<int32_t>(movra->currentFrame);
    movra->framesDecoded += 1;
    // Must precede the lateness test: it moves the master track's late position on by a frame,
    // which VideoIsLate compares with the played bytes. A skipped picture still delivers its
    // sound.
    stream::DecodeFrameAudio(movra);
    uint8_t late = 0;
    bool skip = false;
    if (movra->period != 0) {
        late = stream::VideoIsLate(movra);
        skip = late != 0 && (movra->options & MOVRA_OPT_NEVER_SKIP) == 0;
    }
    if (movra->output != nullptr) {
        if (skip) {
            movra->framesSkipped += 1;
        } else {
            movra->rectState = 1;
            stream::DecodePicture(movra);
        }
    }
    stream::SeekPointsAfterDecode(movra, movra->output != nullptr && !skip);
    SoundPoll();
    return late;
}

extern "C" void MovraAdvance(Movra* movra) {
    using namespace movra;
    if (movra == nullptr) return;
    if (movra->readFailed != 0) {
        movra->currentFrame += 1;
        return;
    }
    SoundPoll();
    stream::StopFrameTimers(movra);
    // Uses the size of the record being left, so it has to come before the increment.
    movra->record += movra->sizeTable[movra->currentFrame];
    movra->currentFrame += 1;
    if (movra->currentFrame < movra->header.frameCount) stream::ReadFrameRecord(movra);
    stream::ParseFrameRecord(movra);
    SoundPoll();
}

extern "C" uint32_t MovraFramePending(Movra* movra) {
    using namespace movra;
    if (movra == nullptr || movra->readFailed != 0) return 0;
    SoundPoll();
    if (movra->masterTrack != -1) return stream::SoundFramePending(movra);
    // Once a frame was reported due, further polls must not move the schedule again;
    // ParseFrameRecord clears the latch.
    if (movra->dueLatch != 0) return 0;
    const uint32_t now = platform::TimeGetTime() * 100u;
    const uint32_t period = movra->period;
    // 0xFFFFFFFF marks the first wait, so a schedule never lands on it.
    auto schedule = [](uint32_t due) { return due == 0xFFFFFFFFu ? 0u : due; };
    if (movra->nextDue == 0xFFFFFFFFu) {
        movra->nextDue = schedule(now + period);
        stream::ReadAheadBlock(movra);
        return 1;
    }
    // Differences, not plain comparisons, so the clock may wrap.
    if (static_cast<int32_t>(movra->nextDue - now) > 0) {
        stream::ReadAheadBlock(movra);
        return 1;
    }
    const uint32_t old = movra->nextDue;
    uint32_t next = old + period;
    // The difference is unsigned, so a next still ahead of now also exceeds period. With old 1000
    // and period 4000, now 1200 gives 5200, while now 6000 keeps 5000, which is due at once.
    const uint32_t lag = now - next;
    if (lag > period) next = now + period;
    movra->nextDue = schedule(next);
    if (period != 0) movra->dueLatch = 1;
    return 0;
}
