// What random access keeps: the picture and palette at some frames, each
// picture as the 16-block groups written since the frame kept before it, and
// where every frame's sound begins in each played track.
#pragma once

#include <cstdint>
#include <vector>

#include "movra/movra.h"

namespace movra::stream {

// The default budget: 16 MB of pictures, palettes and tables.
constexpr uint32_t kDefaultSeekBudget = 16000000u;

struct OutputKey {
    const uint8_t* destination = nullptr;
    int32_t rowStep = 0;
    uint32_t blocksPerRow = 0, blockRows = 0;
    uint8_t format = 0, doubled = 0;
    uint32_t remaps = 0;
    bool operator==(const OutputKey&) const = default;
};

struct SeekPoint {
    uint32_t frame = 0;
    uint32_t groupCount = 0;
    uint8_t palette[768] = {};
    uint8_t* block = nullptr;  // groupCount uint32 group numbers, then their pixels
    uint32_t blockBytes = 0;
};

}  // namespace movra::stream

struct MovraSeekPoints {
    uint32_t budget = movra::stream::kDefaultSeekBudget;
    uint64_t kept = 0;  // bytes of the points' blocks
    movra::stream::OutputKey key;
    // Points sit at frames interval - 1, 2 x interval - 1, ... (not every
    // one), in order, each built on the one before.
    uint32_t interval = 0;
    bool noRoom = false;
    std::vector<movra::stream::SeekPoint> points;
    // The pictures decoded since base (-1: since frame 0) are those that
    // decoding every frame in order gives, and acc marks the groups written.
    bool exact = true;
    bool pristine = true;  // nothing decoded since the open
    uint32_t expect = 0;   // the frame that continues the run
    int32_t base = -1;
    bool accAll = true;
    std::vector<uint8_t> acc;
    // The next picture decoded is handed out whole.
    bool wholePicture = false;
    // A seek was made with the sound off: switching it on restarts it at
    // the current frame's time.
    bool soundAfterSeek = false;
    // sound[k][f]: the byte of track k's sound at which frame f's begins,
    // known for frames 0 .. size - 1.
    std::vector<uint64_t> sound[MOVRA_MAX_TRACKS];
};

namespace movra::stream {

// The file's points, made on first use (null when memory runs out).
MovraSeekPoints* SeekPoints(Movra* movra);
void ReleaseSeekPoints(Movra* movra);
// Bytes kept for seeking: the points and the sound tables.
uint64_t SeekMemoryKept(const Movra* movra);

// MovraFrameDecode's hook, after the current frame (picture decoded or not).
void SeekPointsAfterDecode(Movra* movra, bool pictureDecoded);

// Drops the points when the output or the colours changed since they were
// taken.
void SyncSeekOutput(Movra* movra, MovraSeekPoints* s);
// Forgets every point; the grid starts again.
void DropSeekPoints(Movra* movra, MovraSeekPoints* s);
// Index of the last point before frame, -1 when none.
int32_t NearestSeekPoint(const MovraSeekPoints* s, uint32_t frame);
// Puts point index's picture into the output and its palette into movra.
void RestoreSeekPoint(Movra* movra, const MovraSeekPoints* s, int32_t index);
// Zeroes the picture the decoder writes (a start from frame 0).
void ClearPicture(Movra* movra);
// A run of frames in order starts after point base (-1: at frame 0).
void StartSeekRun(MovraSeekPoints* s, int32_t base, uint32_t expect);
// The current record (frame) was parsed and its picture decoded in order.
void NoteFrameInRun(Movra* movra, MovraSeekPoints* s);
// Bytes of sound the current record gives played track n, whole sample
// frames, as the ring takes them when it has room (0 when the master track
// has none in it).
uint32_t RecordSoundBytes(const Movra* movra, int track);
// Notes where the next frame's sound begins, when the current one's is known.
void NoteRecordSound(Movra* movra, MovraSeekPoints* s);

}  // namespace movra::stream
