/*
 * Keeps snapshots of the decoded picture and palette at regular frames, so that a seek can start
 * from a nearby one, and running totals of each track's sound bytes. A point stores just the block
 * groups changed since the point before it, the first one storing them all, so a restore walks
 * backwards through the chain. While frames are decoded in order, their change maps gather in acc,
 * and at a grid frame they become a new point. When the memory exceeds the budget, the grid
 * interval doubles and points off the new grid are folded into their successors. A run must begin
 * with a restored or cleared picture followed by StartSeekRun, and exact records whether the
 * picture can still be trusted as a base.
 */
#include "stream/seek_points.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/accounted_alloc.h"

namespace movra::stream {
namespace {

// One change map byte stands for this many consecutive blocks, counted row after row.
constexpr uint32_t kGroupBlocks = 16;
// Grid points at first: a fine grid that doubling thins to fit the budget.
constexpr uint32_t kFirstGridPoints = 4096;

// Sizes derived from the output's layout. They stay zero without an output, and points then carry
// just a palette.
struct Geometry {
    uint32_t blocks = 0;      // blocks in the grid
    uint32_t groups = 0;      // change map bytes
    uint32_t rowBytes = 0;    // bytes of one block row's pixels in one pixel row
    uint32_t blockBytes = 0;  // one block's pixels in one pixel row
    uint32_t rowsPerBlock = 0;
    uint32_t groupBytes = 0;  // room for one group's pixels
};

Geometry GeometryOf(const MovraOutput* output) {
    Geometry g;
    if (output == nullptr) return g;
    const uint32_t bpp = (output->format & 0x80u) != 0 ? 2 : 1;
    g.blocks = output->blocksPerRow * output->blockRows;
    // Rounded up so a last, partly filled group counts too: 4800 blocks make 300 groups, 4801 make
    // 301.
    g.groups = (g.blocks + kGroupBlocks - 1) / kGroupBlocks;
    g.blockBytes = 4 * bpp;
    g.rowBytes = output->blocksPerRow * g.blockBytes;
    g.rowsPerBlock = output->doubled != 0 ? 8 : 4;
    // A partly filled group still gets this full size, which lets the pixels of entry k be found
    // at k * groupBytes. With one byte per pixel and no doubling it is 16 * 4 * 4 = 256.
    g.groupBytes = kGroupBlocks * g.rowsPerBlock * g.blockBytes;
    return g;
}

// Stored points fit just the output they were taken from. SyncSeekOutput compares this key to
// notice a change; remaps is filled in before the null test so that it counts without an output
// too.
OutputKey KeyOf(const Movra* movra) {
    OutputKey k;
    k.remaps = movra->outputChanges;
    const MovraOutput* o = movra->output;
    if (o == nullptr) return k;
    k.destination = o->destination;
    k.rowStep = o->rowStep;
    k.blocksPerRow = o->blocksPerRow;
    k.blockRows = o->blockRows;
    k.format = o->format;
    k.doubled = o->doubled;
    return k;
}

// Copies group g's pixels between the picture and pixels (to the picture
// when restore is set), block row by block row.
void CopyGroup(const MovraOutput* output, const Geometry& geo, uint32_t g, uint8_t* pixels, bool restore) {
    uint32_t b = g * kGroupBlocks;
    const uint32_t end = std::min(b + kGroupBlocks, geo.blocks);
    while (b < end) {
        const uint32_t by = b / output->blocksPerRow, bx = b % output->blocksPerRow;
        // A group can run over the end of a block row. With 20 blocks per row, group 1 covers
        // blocks 16 to 31: 4 blocks end the first row and 12 begin the second. Saving and
        // restoring cut it the same way, so the packed pixels match.
        const uint32_t count = std::min(end - b, output->blocksPerRow - bx);
        const uint32_t bytes = count * geo.blockBytes;
        uint8_t* row = output->destination + static_cast<int64_t>(by) * geo.rowsPerBlock * output->rowStep +
                       int64_t{bx} * geo.blockBytes;
        for (uint32_t r = 0; r < geo.rowsPerBlock; ++r, row += output->rowStep, pixels += bytes) {
            if (restore)
                std::memcpy(row, pixels, bytes);
            else
                std::memcpy(pixels, row, bytes);
        }
        b += count;
    }
}

// A point's block begins with its ascending group numbers, 4 bytes each, and the pixels follow in
// the same order. With 3 groups they start at byte 12.
uint32_t* GroupsOf(const SeekPoint& p) { return reinterpret_cast<uint32_t*>(p.block); }
uint8_t* PixelsOf(const SeekPoint& p) { return p.block + 4 * p.groupCount; }

void FreePoint(Movra* movra, MovraSeekPoints* s, SeekPoint& p) {
    platform::AccountedFree(movra, p.block, p.blockBytes);
    s->kept -= p.blockBytes;
    // With the size cleared, a second call for the same point takes nothing more off kept.
    p.block = nullptr;
    p.blockBytes = 0;
}

void DropPoints(Movra* movra, MovraSeekPoints* s) {
    for (SeekPoint& p : s->points) FreePoint(movra, s, p);
    s->points.clear();
    s->interval = 0;
    s->noRoom = false;
    s->base = -1;
    // With no point left to build on, the next one must hold the whole picture.
    s->accAll = true;
    // The swap gives the capacity back, which clear would keep and SeekMemoryKept would still
    // count.
    std::vector<uint8_t>().swap(s->acc);
}

// The block of a point of these groups (ascending), their numbers in it.
bool AllocatePoint(Movra* movra, MovraSeekPoints* s, const std::vector<uint32_t>& groups, SeekPoint& p) {
    // Worked out in 64 bits and then checked, as blockBytes has 32. For 300 groups of 256 bytes it
    // is 1200 + 76800 = 78000.
    const uint64_t bytes = 4 * uint64_t{groups.size()} + uint64_t{GeometryOf(movra->output).groupBytes} * groups.size();
    if (bytes > 0xFFFFFFF0u) return false;
    p.groupCount = static_cast<uint32_t>(groups.size());
    // A point without groups still gets a small block, so a null block can mean that the
    // allocation failed.
    p.blockBytes = std::max<uint32_t>(static_cast<uint32_t>(bytes), 4);
    p.block = static_cast<uint8_t*>(platform::AccountedAlloc(movra, p.blockBytes));
    if (p.block == nullptr) return false;
    s->kept += p.blockBytes;
    if (!groups.empty()) std::memcpy(GroupsOf(p), groups.data(), 4 * groups.size());
    return true;
}

// A point of count groups (ascending) whose pixels the picture gives.
bool MakePoint(Movra* movra, MovraSeekPoints* s, const std::vector<uint32_t>& groups, SeekPoint& p) {
    const Geometry geo = GeometryOf(movra->output);
    if (!AllocatePoint(movra, s, groups, p)) return false;
    uint8_t* pixels = PixelsOf(p);
    for (uint32_t g : groups) {
        CopyGroup(movra->output, geo, g, pixels, false);
        pixels += geo.groupBytes;
    }
    std::memcpy(p.palette, movra->palette, sizeof p.palette);
    return true;
}

// Folds point older into newer (newer's pixels win): newer then stands on
// the point before older.
bool MergePoints(Movra* movra, MovraSeekPoints* s, SeekPoint& older, SeekPoint& newer) {
    const Geometry geo = GeometryOf(movra->output);
    const uint32_t* a = GroupsOf(older);
    const uint32_t* b = GroupsOf(newer);
    std::vector<uint32_t> merged;
    std::vector<const uint8_t*> from;
    uint32_t i = 0, j = 0;
    // Merges two ascending lists. Groups 1, 4 in older and 4, 7 in newer give 1, 4, 7, with group
    // 4 taken from newer.
    while (i < older.groupCount || j < newer.groupCount) {
        if (j == newer.groupCount || (i < older.groupCount && a[i] < b[j])) {
            merged.push_back(a[i]);
            from.push_back(PixelsOf(older) + uint64_t{i} * geo.groupBytes);
            ++i;
        } else {
            if (i < older.groupCount && a[i] == b[j]) ++i;
            merged.push_back(b[j]);
            from.push_back(PixelsOf(newer) + uint64_t{j} * geo.groupBytes);
            ++j;
        }
    }
    SeekPoint p;
    p.frame = newer.frame;
    std::memcpy(p.palette, newer.palette, sizeof p.palette);
    // On failure both points are still whole and owned by the caller.
    if (!AllocatePoint(movra, s, merged, p)) return false;
    for (size_t k = 0; k < merged.size(); ++k)
        std::memcpy(PixelsOf(p) + k * geo.groupBytes, from[k], geo.groupBytes);
    // Freed only now, because from points into both blocks until the copy is done.
    FreePoint(movra, s, older);
    FreePoint(movra, s, newer);
    newer = p;
    return true;
}

// Points off the doubled grid go, folded into the point after them. The
// run's base (the last point) may go too; its groups are then written again
// since the new base.
bool ThinPoints(Movra* movra, MovraSeekPoints* s) {
    std::vector<SeekPoint>& pts = s->points;
    const uint32_t interval = 2 * s->interval;
    std::vector<SeekPoint> kept;
    bool ok = true;
    for (size_t i = 0; i < pts.size(); ++i) {
        // Going from interval 1 to 2 with points at frames 0, 1 and 2, frame 1 stays, frame 0 is
        // folded into it, and frame 2 has no successor and goes back into acc.
        if ((pts[i].frame + 1) % interval == 0) {
            kept.push_back(pts[i]);
        } else if (i + 1 < pts.size()) {
            if (!ok || !MergePoints(movra, s, pts[i], pts[i + 1])) ok = false;
            continue;
        } else {
            for (uint32_t k = 0; k < pts[i].groupCount; ++k) s->acc[GroupsOf(pts[i])[k]] = 1;
            // No earlier point remains to supply the other groups, so the next point must store
            // them all.
            if (kept.empty()) s->accAll = true;
            FreePoint(movra, s, pts[i]);
            continue;
        }
        // The copy in kept owns the block now. Clearing it here stops the loop below from freeing
        // it.
        pts[i].block = nullptr;
        pts[i].blockBytes = 0;
    }
    // Releases what a failed merge left behind.
    for (SeekPoint& p : pts) FreePoint(movra, s, p);
    pts = std::move(kept);
    s->interval = interval;
    s->base = static_cast<int32_t>(pts.size()) - 1;
    return ok;
}

void AddPoint(Movra* movra, MovraSeekPoints* s) {
    const Geometry geo = GeometryOf(movra->output);
    std::vector<uint32_t> groups;
    for (uint32_t g = 0; g < geo.groups; ++g)
        if (s->accAll || s->acc[g] != 0) groups.push_back(g);
    SeekPoint p;
    p.frame = movra->currentFrame;
    if (!MakePoint(movra, s, groups, p)) {
        s->noRoom = true;
        return;
    }
    s->points.push_back(p);
    s->base = static_cast<int32_t>(s->points.size()) - 1;
    s->accAll = false;
    std::fill(s->acc.begin(), s->acc.end(), 0);
    // Thinning repeats until the budget is met. It gives up when no points are left, the interval
    // exceeds the film's length or a merge finds no memory.
    while (SeekMemoryKept(movra) > s->budget) {
        if (s->points.empty() || s->interval > movra->header.frameCount || !ThinPoints(movra, s)) {
            DropPoints(movra, s);
            // Set after DropPoints, which clears it. No more points are added until a new output
            // or budget drops them again.
            s->noRoom = true;
            return;
        }
    }
}

}  // namespace

MovraSeekPoints* SeekPoints(Movra* movra) {
    if (movra->seekPoints != nullptr) return movra->seekPoints;
    auto* s = new (std::nothrow) MovraSeekPoints;
    if (s == nullptr) return nullptr;
    for (int k = 0; k < MOVRA_MAX_TRACKS; ++k)
        if (movra->tracks[k] != nullptr) s->sound[k].push_back(0);
    s->key = KeyOf(movra);
    movra->seekPoints = s;
    return s;
}

void ReleaseSeekPoints(Movra* movra) {
    if (movra->seekPoints == nullptr) return;
    // The blocks must go back while the points that hold their addresses still exist.
    DropPoints(movra, movra->seekPoints);
    delete movra->seekPoints;
    movra->seekPoints = nullptr;
}

uint64_t SeekMemoryKept(const Movra* movra) {
    const MovraSeekPoints* s = movra->seekPoints;
    if (s == nullptr) return 0;
    // Counts vector capacity rather than size, so the budget covers memory that is reserved but
    // not filled.
    uint64_t bytes = s->kept + s->points.capacity() * sizeof(SeekPoint) + s->acc.capacity();
    for (const auto& v : s->sound) bytes += v.capacity() * sizeof(uint64_t);
    return bytes;
}

void SyncSeekOutput(Movra* movra, MovraSeekPoints* s) {
    const OutputKey key = KeyOf(movra);
    if (key == s->key) return;
    s->key = key;
    DropPoints(movra, s);
    // A new buffer holds what was decoded into it only before any decode.
    s->exact = s->pristine;
}

int32_t NearestSeekPoint(const MovraSeekPoints* s, uint32_t frame) {
    // The point must lie strictly before frame, whose own record is still to be read. With points
    // at 3, 7 and 11, frame 8 gives index 1, frame 7 gives index 0 and frame 3 gives -1.
    const auto at = std::lower_bound(s->points.begin(), s->points.end(), frame,
                                     [](const SeekPoint& p, uint32_t f) { return p.frame < f; });
    return static_cast<int32_t>(at - s->points.begin()) - 1;
}

void RestoreSeekPoint(Movra* movra, const MovraSeekPoints* s, int32_t index) {
    const Geometry geo = GeometryOf(movra->output);
    // Newest first: a group takes its pixels from the latest point that wrote it.
    std::vector<uint8_t> done(geo.groups, 0);
    uint32_t left = geo.groups;
    // Stops as soon as each group has been filled, often before the oldest point is reached. index
    // must not be negative.
    for (int32_t i = index; i >= 0 && left != 0; --i) {
        const SeekPoint& p = s->points[static_cast<size_t>(i)];
        const uint32_t* groups = GroupsOf(p);
        for (uint32_t k = 0; k < p.groupCount; ++k) {
            const uint32_t g = groups[k];
            if (g >= geo.groups || done[g] != 0) continue;
            done[g] = 1;
            --left;
            CopyGroup(movra->output, geo, g, PixelsOf(p) + uint64_t{k} * geo.groupBytes, true);
        }
    }
    // Palettes are stored whole, so the one at index is enough.
    std::memcpy(movra->palette, s->points[static_cast<size_t>(index)].palette, sizeof movra->palette);
}

void ClearPicture(Movra* movra) {
    const MovraOutput* o = movra->output;
    if (o == nullptr) return;
    const Geometry geo = GeometryOf(o);
    uint8_t* row = o->destination;
    // Clears the pixels row by row and leaves any bytes between rowBytes and rowStep alone.
    for (uint32_t r = 0; r < o->blockRows * geo.rowsPerBlock; ++r, row += o->rowStep) std::memset(row, 0, geo.rowBytes);
}

// Call it once the picture matches the point at base, or is cleared for a negative base. expect is
// the next frame to be decoded.
void StartSeekRun(MovraSeekPoints* s, int32_t base, uint32_t expect) {
    s->exact = true;
    s->pristine = false;
    s->base = base;
    s->accAll = base < 0;
    std::fill(s->acc.begin(), s->acc.end(), 0);
    s->expect = expect;
}

void NoteRecordSound(Movra* movra, MovraSeekPoints* s) {
    const uint32_t f = movra->currentFrame;
    if (f >= movra->header.frameCount) return;
    for (int k = 0; k < MOVRA_MAX_TRACKS; ++k) {
        std::vector<uint64_t>& v = s->sound[k];
        // Appends only when f is the first frame not yet known, so frames met again or out of
        // order change nothing.
        if (movra->tracks[k] == nullptr || v.size() != uint64_t{f} + 1) continue;
        v.push_back(v.back() + RecordSoundBytes(movra, k));
    }
}

void NoteFrameInRun(Movra* movra, MovraSeekPoints* s) {
    // Comes before the early return: sound positions are wanted even when no points can be kept.
    NoteRecordSound(movra, s);
    const uint32_t f = movra->currentFrame;
    if (!s->exact || s->noRoom || s->budget == 0) return;
    const Geometry geo = GeometryOf(movra->output);
    // A first use or another layout makes the gathered changes meaningless, so the next point
    // takes everything.
    if (s->acc.size() != geo.groups) {
        s->acc.assign(geo.groups, 0);
        s->accAll = true;
    }
    if (movra->output != nullptr && !s->accAll) {
        const uint8_t* map = movra->output->changeMap;
        for (uint32_t g = 0; g < geo.groups; ++g) s->acc[g] |= map[g];
    }
    // Rounded up: 10000 frames give an interval of 3 and points at frames 2, 5, 8 and so on, while
    // up to 4096 frames give 1.
    if (s->interval == 0) s->interval = std::max<uint32_t>(1, (movra->header.frameCount + kFirstGridPoints - 1) / kFirstGridPoints);
    if ((f + 1) % s->interval != 0) return;
    const auto at = std::lower_bound(s->points.begin(), s->points.end(), f,
                                     [](const SeekPoint& p, uint32_t frame) { return p.frame < frame; });
    if (at != s->points.end() && at->frame == f) {
        // A point passed: the run now stands on it.
        s->base = static_cast<int32_t>(at - s->points.begin());
        s->accAll = false;
        std::fill(s->acc.begin(), s->acc.end(), 0);
    } else if (at == s->points.end() && s->base == static_cast<int32_t>(s->points.size()) - 1) {
        AddPoint(movra, s);
    }
}

void DropSeekPoints(Movra* movra, MovraSeekPoints* s) { DropPoints(movra, s); }

void SeekPointsAfterDecode(Movra* movra, bool pictureDecoded) {
    MovraSeekPoints* s = SeekPoints(movra);
    if (s == nullptr) return;
    SyncSeekOutput(movra, s);
    const uint32_t f = movra->currentFrame;
    // Decoding the frame just decoded once more does not break the run.
    const bool again = f + 1 == s->expect && !s->pristine;
    // A skipped picture or a jump means the changes since the base are no longer fully known. No
    // points are added from then on until a run starts afresh.
    if (f >= movra->header.frameCount || (movra->output != nullptr && !pictureDecoded) || (f != s->expect && !again))
        s->exact = false;
    s->pristine = false;
    s->expect = f + 1;
    NoteFrameInRun(movra, s);
    // After a seek the whole picture is new to the caller, so the map reports each group as
    // changed. This has to follow NoteFrameInRun, which would otherwise take all groups as written
    // by this frame.
    if (pictureDecoded && s->wholePicture) {
        const Geometry geo = GeometryOf(movra->output);
        std::memset(movra->output->changeMap, 1, geo.groups);
        // The map has one byte more than there are groups, and it is kept at zero here.
        movra->output->changeMap[geo.groups] = 0;
        s->wholePicture = false;
    }
}

}  // namespace movra::stream
