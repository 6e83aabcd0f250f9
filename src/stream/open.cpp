// MovraOpen and MovraClose.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "decode/audio.h"
#include "decode/trees.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "stream/container.h"
#include "stream/open_error.h"
#include "stream/reader.h"
#include "stream/seek_points.h"
#include "stream/sequence.h"
#include "stream/settings.h"
#include "stream/statistics.h"
#include "stream/tracks.h"

namespace movra::stream {
namespace {

constexpr uint32_t kMaxSide = MOVRA_MAX_SIDE;
constexpr uint64_t kMaxPixels = MOVRA_MAX_PIXELS;
// Lookup entries keep store offsets in 24 bits.
constexpr uint64_t kMaxTreeStore = uint64_t{1} << 24;
// Limits for a handle whose length cannot be known (a pipe).
constexpr uint64_t kMaxUnknownTables = 0x7FFFFFFF;
constexpr uint32_t kAlignedBlock = 4096;
// Readers of a record may look up to 11 bytes past its end.
constexpr uint32_t kRecordSlack = 16;

// Bits 13 to 21 of the options: tracks and height mode.
constexpr uint32_t kTrackAndHeightBits = 0x3FE000u;

// What the steps of MovraOpen hand to one another. The two owns flags are set only once this code
// has itself allocated the struct or opened the file, so ReleaseAll leaves a caller's struct and
// handle with the caller.
struct OpenState {
    Movra* movra = nullptr;
    bool ownsStruct = false;
    bool ownsFile = false;
    int file = platform::kInvalidFile;
    uint32_t tablesSize = 0;
    uint64_t startPos = 0;
    // Bytes of the video from the start position on, when the handle can tell.
    uint64_t available = 0;
    bool lengthKnown = false;
    uint32_t framesPerSecond = 0;
    uint32_t frames = 0;
    // Offset from the start position to the first record: header, frame tables and tree block
    // together.
    uint64_t headEnd = 0;
    uint64_t recordsAvailable = 0;
    OpenStatistics stats{};
};

// sizeTable points into the block that typeTable owns, so it is cleared but not freed. The
// pointers are cleared too, so that no freed block stays reachable through the struct.
void ReleaseBuffers(Movra* movra) {
    AlignedFree(movra->output);
    AlignedFree(movra->trees);
    AlignedFree(movra->typeTable);
    AlignedFree(movra->recordBuffer);
    AlignedFree(movra->ringBase);
    movra->output = nullptr;
    movra->trees = nullptr;
    movra->typeTable = nullptr;
    movra->sizeTable = nullptr;
    movra->recordBuffer = nullptr;
    movra->ringBase = nullptr;
}

// Gives up a step: the debug line (when there is one) and the reason for
// MovraOpenError; MovraOpen then releases what was taken.
[[gnu::format(printf, 2, 3)]] bool Fail(const char* line, const char* reason, ...) {
    if (line != nullptr) DebugLine(line);
    va_list args;
    va_start(args, reason);
    // Formatted here because SetOpenError takes its arguments directly, not as a va_list. The
    // finished text then goes through "%s", so a percent sign in it isn't read as a format. The
    // result is false in every case, which lets a step end with return Fail(...).
    char text[256];
    std::vsnprintf(text, sizeof text, reason, args);
    va_end(args);
    SetOpenError("%s", text);
    return false;
}

// Undoes a failed open, from whichever step it stopped at. It runs only before OpenTracks, so
// there are no tracks to close. A caller's struct is handed back zeroed.
void ReleaseAll(OpenState& st) {
    if (st.movra != nullptr) {
        ReleaseBuffers(st.movra);
        std::memset(st.movra, 0, sizeof(Movra));
        if (st.ownsStruct) AlignedFree(st.movra);
    }
    if (st.ownsFile) platform::FileClose(st.file);
}

// Returns Fail's false, so the size checks can return it directly.
bool RecordsExceedTheFile(uint64_t total, uint64_t available) {
    return Fail("Movra frame sizes exceed the file",
                "truncated: the records total %" PRIu64 " byte%s but only %" PRIu64 " byte%s follow the tree block",
                total, PluralS(total), available, PluralS(available));
}

// Opens the named file, or takes the caller's handle from where it stands.
bool TakeSource(OpenState& st, const void* source, uint32_t options) {
    if ((options & MOVRA_OPT_FILE_HANDLE) != 0) {
        // With a caller's struct, the handle lies in the first bytes of that struct and must be
        // copied out now, as SetUpStruct zeroes it later. Otherwise the pointer's own value is the
        // handle.
        int32_t fd;
        if ((options & MOVRA_OPT_CALLER_STRUCT) != 0)
            std::memcpy(&fd, source, sizeof fd);
        else
            fd = static_cast<int32_t>(reinterpret_cast<intptr_t>(source));
        // No system call has failed here, so errno says nothing and the reason names EBADF itself.
        if (fd < 0) return Fail("Couldn't open the Movra file", "cannot open: %s", std::strerror(EBADF));
        DebugLine("MovraOpen - file handle: ", fd);
        st.file = fd;
        const int64_t pos = platform::FileSeek(fd, 0, platform::SeekFrom::Current);
        // The video need not begin at the start of the file: it begins where the caller left the
        // handle. A negative answer counts as position 0.
        st.startPos = pos > 0 ? static_cast<uint64_t>(pos) : 0;
        return true;
    }
    const auto* name = static_cast<const char*>(source);
    std::string line = "MovraOpen - file: ";
    line += name;
    DebugLine(line.c_str());
    st.file = platform::FileOpenRead(name);
    if (st.file == platform::kInvalidFile) {
        // Saved at once, since later library calls may overwrite errno.
        const int error = errno;
        if (error == EISDIR) return Fail("Couldn't open the Movra file", "is a directory");
        return Fail("Couldn't open the Movra file", "cannot open: %s", std::strerror(error));
    }
    st.ownsFile = true;
    return true;
}

// Finds the length by seeking to the end and back to the start position. Only when both seeks
// succeed is the length taken as known; otherwise the later checks against the file's size are
// skipped.
bool MeasureSource(OpenState& st) {
    const int64_t end = platform::FileSeek(st.file, 0, platform::SeekFrom::End);
    if (end >= 0 && platform::FileSeek(st.file, static_cast<int64_t>(st.startPos), platform::SeekFrom::Begin) ==
                        static_cast<int64_t>(st.startPos)) {
        st.lengthKnown = true;
        // Counted from the start position, not from the top of the file: a video starting at 200
        // in a file of 1000 bytes has 800. A start beyond the end gives 0 instead of wrapping.
        st.available = static_cast<uint64_t>(end) > st.startPos ? static_cast<uint64_t>(end) - st.startPos : 0;
    }
    // Has to come before SetUpStruct, which stores the start position in 32 bits. The margin of
    // one block keeps the first positions after it from wrapping.
    if (st.startPos > 0xFFFFFFFFu - kAlignedBlock)
        return Fail("Couldn't open the Movra file", "the video starts %" PRIu64 " bytes into the file, past 4 GB",
                    st.startPos);
    return true;
}

// Uses the caller's struct in place or allocates one. In the first case source is the struct
// itself, which is why its const is cast away.
bool SetUpStruct(OpenState& st, const void* source, uint32_t options) {
    Movra* movra;
    if ((options & MOVRA_OPT_CALLER_STRUCT) != 0) {
        movra = static_cast<Movra*>(const_cast<void*>(source));
    } else {
        movra = static_cast<Movra*>(AlignedAlloc(sizeof(Movra)));
        if (movra == nullptr) return Fail("Couldn't allocate Movra structure", "not enough memory");
        st.ownsStruct = true;
    }
    std::memset(movra, 0, sizeof(Movra));
    // Set only after the struct is zeroed: ReleaseAll frees the buffer pointers it finds here, and
    // a caller's struct may have held leftover values in them.
    st.movra = movra;
    movra->memInUse = sizeof(Movra);
    movra->memPeak = movra->memInUse;
    movra->file = st.file;
    // Only the start of the video so far. ReadFrameTables and ReadTrees move it on, and it is the
    // first record's position once ReadTrees is done.
    movra->firstRecordPos = static_cast<uint32_t>(st.startPos);
    movra->nextPos = movra->firstRecordPos;
    movra->options = options;
    // The zeroed struct would name track 0 as the master track.
    movra->masterTrack = -1;
    if ((options & MOVRA_OPT_SIMULATE_READ_RATE) != 0) movra->readRate = SimulatedReadRate();
    return true;
}

bool ReadHeader(OpenState& st, uint32_t options) {
    Movra* movra = st.movra;
    // The magic is compared as soon as 4 bytes are there, so a short file of another kind is
    // reported as not a Movra file, and only one with the right magic as truncated.
    const uint32_t headerBytes = ReadBytes(movra, &movra->header, MVR_HEADER_SIZE);
    if (headerBytes < 4 || std::memcmp(movra->header.magic, "MVR2", 4) != 0)
        return Fail("Wasn't a Movra file", "not a Movra file (it does not start with \"MVR2\")");
    if (headerBytes != MVR_HEADER_SIZE)
        return Fail("Wasn't a Movra file", "truncated: %" PRIu32 " byte%s, shorter than the %u-byte header",
                    headerBytes, PluralS(headerBytes), MVR_HEADER_SIZE);
    MovraHeader& h = movra->header;
    if (h.frameCount == 0) return Fail("Movra file has no frames", "the header says the video has no frames");
    // The product is taken in 64 bits. The limits apply to the stored height, before
    // ApplyHeightMode may double it.
    if (h.width == 0 || h.height == 0 || h.width > kMaxSide || h.height > kMaxSide ||
        uint64_t{h.width} * h.height > kMaxPixels)
        return Fail("Movra picture size out of range",
                    "the picture size %" PRIu32 " x %" PRIu32 " is out of range (at most %" PRIu32
                    " pixels a side and %" PRIu64 " in all)",
                    h.width, h.height, kMaxSide, kMaxPixels);

    // Replaced in the header itself and before the period is worked out, so that both agree.
    if ((options & MOVRA_OPT_RATE_OVERRIDE) != 0) h.framePeriod = FrameRateOverride();
    movra->period = PeriodFromField(h.framePeriod);
    // The period is in hundredths of a millisecond, 100000 to the second: 4000 gives 25 frames. A
    // period of 0 gives 100000, and one longer than a second, which would divide to 0, gives 1.
    st.framesPerSecond = std::max(movra->period != 0 ? 100000u / movra->period : 100000u, 1u);
    return true;
}

// Frame tables: a hostile count must not turn into a huge allocation.
bool ReadFrameTables(OpenState& st) {
    Movra* movra = st.movra;
    const MovraHeader& h = movra->header;
    // Added in 64 bits, so that the largest 32-bit count plus the ring frame doesn't wrap to 0 and
    // pass the checks below.
    const uint64_t n64 = uint64_t{h.frameCount} + ((h.flags & MVR_FLAG_RING_FRAME) != 0 ? 1 : 0);
    // Each record has a 4-byte size and a 1-byte type; the 4 extra bytes leave room for alignment.
    // With 10 records that is 54 bytes: types at 0 to 9, sizes from 12 to 51.
    const uint64_t tables64 = 5 * n64 + 4;
    const uint64_t tablesEnd = MVR_HEADER_SIZE + 5 * n64;
    st.headEnd = tablesEnd + h.treeBlockSize;
    if (n64 > 0xFFFFFFFFu) return Fail("Movra file is truncated", "the header's frame count is too large");
    // Compared with the file before anything is allocated, so the tables can't ask for more memory
    // than the file could fill.
    if (st.lengthKnown && tablesEnd > st.available)
        return Fail("Movra file is truncated",
                    "truncated: the frame tables of %" PRIu64 " record%s need %" PRIu64
                    " byte%s but the file has %" PRIu64 " byte%s",
                    n64, PluralS(n64), tablesEnd, PluralS(tablesEnd), st.available, PluralS(st.available));
    if (st.lengthKnown && st.headEnd > st.available)
        return Fail("Movra file is truncated",
                    "truncated: the tree block of %" PRIu32 " byte%s runs past the end of the file", h.treeBlockSize,
                    PluralS(h.treeBlockSize));
    if (!st.lengthKnown && (tables64 > kMaxUnknownTables || h.treeBlockSize > kMaxUnknownTables))
        return Fail("Movra file is truncated",
                    "the frame tables and tree block are too large to read from a stream of unknown length");
    const auto n = static_cast<uint32_t>(n64);
    st.frames = n;
    st.tablesSize = static_cast<uint32_t>(tables64);
    auto* tables = static_cast<uint8_t*>(AccountedAlloc(movra, st.tablesSize));
    if (tables == nullptr) return Fail("Couldn't allocate track table", "not enough memory");
    // Stored before the reads, so that ReleaseBuffers frees the block when one of them fails.
    movra->typeTable = tables;
    // The size table follows the type table on a 4-byte boundary (room for
    // it is in the 4 extra bytes).
    movra->sizeTable = reinterpret_cast<uint32_t*>(tables + ((n + 3u) & ~3u));
    // The file holds the sizes first and the types after them, the reverse of their order in
    // memory, so the two reads must keep this order.
    if (ReadBytes(movra, movra->sizeTable, 4 * n) != 4 * n || ReadBytes(movra, movra->typeTable, n) != n)
        return Fail("Movra frame tables are truncated", "truncated: the frame tables are cut short");
    // Counts the tables only; ReadTrees adds the header's size along with the tree block.
    movra->firstRecordPos += 5 * n;
    return true;
}

bool ReadTrees(OpenState& st) {
    Movra* movra = st.movra;
    const MovraHeader& h = movra->header;
    // Starting from a 64-bit value keeps the sum of the header's four sizes from wrapping to
    // something small that would pass the limit.
    const uint64_t storeSize = uint64_t{decode::MovraTreeStoreFixedSize()} + h.treeSizes[0] + h.treeSizes[1] +
                               h.treeSizes[2] + h.treeSizes[3];
    if (storeSize >= kMaxTreeStore)
        return Fail("Movra tree sizes out of range",
                    "the header's tree sizes are out of range (a tree store of %" PRIu64 " bytes, under %" PRIu64
                    " allowed)",
                    storeSize, kMaxTreeStore);
    // The second-level tables for long codes follow the trees in the same block.
    const uint32_t secondLevel = decode::SecondLevelSize(h.treeSizes);
    movra->trees = static_cast<uint8_t*>(AccountedAlloc(movra, static_cast<uint32_t>(storeSize) + secondLevel));
    if (movra->trees == nullptr) return Fail(nullptr, "not enough memory");
    // The scratch block has 4096 free bytes, then the tree block, then zeros up to a multiple of
    // 4, and is at least 8192 long. A tree block of 5001 bytes gives 9100, with 3 zeros behind it;
    // one of 100 gives 8192.
    const uint32_t scratchSize = std::max<uint32_t>(8192u, (h.treeBlockSize + 4096u + 3u) & ~3u);
    auto* scratch = static_cast<uint8_t*>(AccountedAlloc(movra, scratchSize));
    if (scratch == nullptr) return Fail("Couldn't allocate input buffer", "not enough memory");
    // The tree reader fetches whole words: the bytes after the block read as 0.
    std::memset(scratch + 4096 + h.treeBlockSize, 0, scratchSize - 4096 - h.treeBlockSize);
    // Both outcomes are kept instead of returning at once, so the scratch block is freed in one
    // place before either failure is reported. The trees are built only from a complete block.
    const bool treesRead = ReadBytes(movra, scratch + 4096, h.treeBlockSize) == h.treeBlockSize;
    const bool treesBuilt = treesRead && decode::MovraBuildTrees(scratch, h.treeBlockSize, movra->trees,
                                                                 h.treeSizes[0], h.treeSizes[1], h.treeSizes[2],
                                                                 h.treeSizes[3]);
    AlignedFree(scratch);
    movra->memInUse -= std::min(movra->memInUse, h.treeBlockSize + 4096u);
    if (!treesRead)
        return Fail("Movra tree block is truncated",
                    "truncated: the tree block of %" PRIu32 " byte%s runs past the end of the file", h.treeBlockSize,
                    PluralS(h.treeBlockSize));
    if (!treesBuilt) return Fail("Movra tree block is malformed", "the tree block is malformed");
    decode::BuildSecondLevel(movra->trees);
    // With this firstRecordPos is final: start position, header, 5 bytes a record and the tree
    // block.
    movra->firstRecordPos += h.treeBlockSize + MVR_HEADER_SIZE;
    return true;
}

// Data-rate figures, and record sizes checked against the file and 32-bit positions.
bool CheckRecordSizes(OpenState& st) {
    Movra* movra = st.movra;
    // Kept in the open state as well, because ChooseBuffering sizes its buffers from the same
    // figures.
    const OpenStatistics& stats = st.stats = ComputeOpenStatistics(movra->sizeTable, st.frames, st.framesPerSecond);
    movra->largestRecord = stats.largestRecord;
    movra->averageRecord = stats.averageRecord;
    movra->bestSecondBytes = stats.bestSecondBytes;
    movra->bestSecondStart = stats.bestSecondStart;
    // Can't go below zero: with a known length, ReadFrameTables has already refused a file that
    // ends before headEnd.
    st.recordsAvailable = st.lengthKnown ? st.available - st.headEnd : 0;
    // Positions are 32-bit; a record larger than what the file holds is hostile.
    if (st.lengthKnown && stats.largestRecord > st.recordsAvailable)
        return RecordsExceedTheFile(stats.total, st.recordsAvailable);
    // The end of the last record and its slack must still be a 32-bit position. When the file is
    // also too short for its records, that is the reason given, as the more useful one.
    if (uint64_t{movra->firstRecordPos} + stats.total + kRecordSlack > 0xFFFFFFFFu) {
        if (st.lengthKnown && stats.total > st.recordsAvailable)
            return RecordsExceedTheFile(stats.total, st.recordsAvailable);
        return Fail("Movra frame sizes exceed the file",
                    "the records total %" PRIu64 " bytes, more than the decoder can address", stats.total);
    }
    // A file cut short can still pass, as long as its largest record fits in what is there and the
    // positions fit 32 bits. ChooseBuffering refuses it only when the records are to be preloaded.
    return true;
}

// A read-ahead ring, or the whole of the records read at once.
bool ChooseBuffering(OpenState& st, uint32_t extraBuffer) {
    Movra* movra = st.movra;
    const OpenStatistics& stats = st.stats;
    if ((movra->options & MOVRA_OPT_PRELOAD) == 0) {
        // The size wanted is then capped at what the file can supply, in whole 4096-byte blocks
        // but not under 8192: with 10000 bytes of records there, the cap is 12288.
        uint64_t ring = RingSizeFor(extraBuffer, stats.bestSecondBytes, movra->period, stats.total);
        // Reading ahead more than the file holds fills nothing: sizes that
        // claim more records than that must not size the ring.
        if (st.lengthKnown)
            ring = std::min(ring, std::max<uint64_t>((st.recordsAvailable + 4095) / 4096 * 4096, 8192));
        if (PreloadInstead(stats.total, ring)) {
            // Set as if the caller had asked for it: the test further down, ReadFirstRecord and
            // later users of the options then see one and the same case.
            movra->options |= MOVRA_OPT_PRELOAD;
        } else {
            // Leaves headroom so that adding the extra block to the capacity below can't wrap 32
            // bits.
            if (ring > 0xFFFFFFFFu - 2 * kAlignedBlock) return Fail(nullptr, "not enough memory");
            // With a ring, the record buffer holds one record at a time, so the largest sets its
            // size.
            movra->recordBufferSize = stats.largestRecord;
            movra->ringCapacity = static_cast<uint32_t>(ring);
            movra->ringBase = static_cast<uint8_t*>(AccountedAlloc(movra, movra->ringCapacity + kAlignedBlock));
            if (movra->ringBase == nullptr) return Fail(nullptr, "not enough memory");
            movra->ringRead = movra->ringWrite = movra->ringBase;
            movra->ringDataEnd = movra->ringBase + movra->ringCapacity;
        }
    }
    if ((movra->options & MOVRA_OPT_PRELOAD) != 0) {
        // Preloading a file that is shorter than its records plays nothing.
        if (st.lengthKnown && stats.total > st.recordsAvailable)
            return RecordsExceedTheFile(stats.total, st.recordsAvailable);
        // Fits 32 bits, and so does the slack added in ReadFirstRecord, since CheckRecordSizes has
        // bounded the total with that slack included.
        movra->recordBufferSize = static_cast<uint32_t>(stats.total);
    }
    return true;
}

bool ReadFirstRecord(OpenState& st) {
    Movra* movra = st.movra;
    movra->recordBuffer = static_cast<uint8_t*>(AccountedAlloc(movra, movra->recordBufferSize + kRecordSlack));
    if (movra->recordBuffer == nullptr) return Fail("Couldn't allocate I/O buffer", "not enough memory");
    // A reader that looks past the end of the buffer then finds zeros and not leftover memory.
    std::memset(movra->recordBuffer + movra->recordBufferSize, 0, kRecordSlack);
    movra->nextPos = movra->firstRecordPos;

    if ((movra->options & MOVRA_OPT_PRELOAD) != 0) {
        ReadBytes(movra, movra->recordBuffer, movra->recordBufferSize);
        // With the records in memory the file is done with. Clearing ownsFile and movra->file
        // keeps ReleaseAll and MovraClose from closing it a second time; a caller's handle stays
        // open.
        if (st.ownsFile) platform::FileClose(st.file);
        st.ownsFile = false;
        movra->file = platform::kInvalidFile;
        movra->record = movra->recordBuffer;
    } else {
        AlignRing(movra, movra->firstRecordPos);
        ReadFrameRecord(movra);
    }

    movra->paletteFrame = -1;
    ParseFrameRecord(movra);
    movra->masterTrack = -1;
    return true;
}

// The tracks asked for that can play; a track that cannot is left out.
void OpenTracks(Movra* movra, uint32_t options) {
    const MovraHeader& h = movra->header;
    // The caller's wishes stay in the options argument, while movra->options gets back only the
    // bits of tracks that did open. The height bits go too, and ApplyHeightMode sets them again.
    movra->options &= ~kTrackAndHeightBits;
    for (int t = 0; t < MOVRA_MAX_TRACKS; ++t) {
        if ((options & MOVRA_OPT_TRACK(t)) == 0) continue;
        // A rate of 0 or a track not marked present isn't turned away here; OpenTrack decides
        // about those.
        const uint32_t rate = h.audioFormat[t] & MVR_AUDIO_RATE_MASK;
        if ((h.audioFormat[t] & MVR_AUDIO_PRESENT) != 0 && rate != 0 && !decode::SampleRatePlayable(rate)) {
            DebugLine("Movra track sample rate out of range: ", rate);
            continue;
        }
        auto* track = static_cast<MovraTrack*>(AccountedAlloc(movra, sizeof(MovraTrack)));
        // Running out of memory for a track costs that track only: the video still opens.
        if (track == nullptr) continue;
        // Must be in place before the call, as OpenTrack is given just the index. On failure the
        // slot is emptied again before the memory goes, so that it doesn't keep a pointer to a
        // freed track.
        movra->tracks[t] = track;
        if (OpenTrack(movra, t)) {
            movra->options |= MOVRA_OPT_TRACK(t);
        } else {
            movra->tracks[t] = nullptr;
            AccountedFree(movra, track, sizeof(MovraTrack));
        }
    }
}

// The caller's scaling choice overrides the file's height mode.
void ApplyHeightMode(Movra* movra, uint32_t options) {
    MovraHeader& h = movra->header;
    // MOVRA_OPT_NO_SCALING serves as the mask for both scaling bits and as the case where both are
    // set. With neither set, the file's own flags stand.
    switch (options & MOVRA_OPT_NO_SCALING) {
        case MOVRA_OPT_INTERLACE:
            h.flags = (h.flags | MVR_FLAG_INTERLACED) & ~MVR_FLAG_DOUBLED;
            break;
        case MOVRA_OPT_DOUBLE:
            h.flags = (h.flags | MVR_FLAG_DOUBLED) & ~MVR_FLAG_INTERLACED;
            break;
        case MOVRA_OPT_NO_SCALING:
            h.flags &= ~(MVR_FLAG_INTERLACED | MVR_FLAG_DOUBLED);
            break;
        default:
            break;
    }
    // Read back from the flags, so the options report the mode in force whether the caller or the
    // file chose it. A file with both bits set gives 3, which counts as no scaling.
    const uint32_t mode = (h.flags >> 1) & 3u;
    if (mode == 1) movra->options |= MOVRA_OPT_INTERLACE;
    if (mode == 2) movra->options |= MOVRA_OPT_DOUBLE;
    // From here on the header holds the height as shown, not as stored: 240 lines become 480. A
    // second run on the same header would double it again.
    if (mode == 1 || mode == 2) h.height *= 2;
}

}  // namespace
}  // namespace movra::stream

// Opens a video in a fixed chain of steps that share an OpenState. The first step to fail sets the
// reason, everything taken so far is released and null is returned. Past that chain the open can
// no longer fail: a track that won't open is simply left out.
extern "C" Movra* MovraOpen(const void* source, uint32_t options, uint32_t extraBuffer) {
    using namespace movra;
    using namespace movra::stream;
    ClearOpenError();
    if (source == nullptr) {
        SetOpenError("no file given");
        return nullptr;
    }
    DebugEnabled();
    const uint32_t startTime = platform::TimeGetTime();

    OpenState st;
    // The order matters. TakeSource reads the handle out of the caller's struct before SetUpStruct
    // zeroes it, the length is measured before sizes are checked against it, and header, tables,
    // trees and records are read in the order they have in the file.
    if (!TakeSource(st, source, options) || !MeasureSource(st) || !SetUpStruct(st, source, options) ||
        !ReadHeader(st, options) || !ReadFrameTables(st) || !ReadTrees(st) || !CheckRecordSizes(st) ||
        !ChooseBuffering(st, extraBuffer) || !ReadFirstRecord(st)) {
        ReleaseAll(st);
        return nullptr;
    }
    Movra* movra = st.movra;
    OpenTracks(movra, options);

    movra->nextDue = 0xFFFFFFFFu;
    // Each call reads one more step ahead, until one reports that it read nothing.
    if ((options & MOVRA_OPT_FILL_READAHEAD) != 0)
        while (ReadAheadBlock(movra) != 0) {
        }
    // Has to follow OpenTracks, which clears the height bits that are set here.
    ApplyHeightMode(movra, options);

    movra->openTime = platform::TimeGetTime() - startTime;
    // Reading ahead done during the open is moved into the general read totals, and its own
    // counters start again from zero for playback. readTimeAtOpen is taken last so that it
    // includes that time.
    movra->readTime += movra->aheadTime;
    movra->readBytes += movra->aheadBytes;
    movra->aheadTime = 0;
    movra->aheadBytes = 0;
    movra->readTimeAtOpen = movra->readTime;

    DebugLine("MovraOpen returned: ", static_cast<int64_t>(reinterpret_cast<intptr_t>(movra)));
    return movra;
}

// Takes back what MovraOpen built. Tracks and seek points go first, while the struct that leads to
// them is still filled in; null is ignored.
extern "C" void MovraClose(Movra* movra) {
    using namespace movra;
    using namespace movra::stream;
    if (movra == nullptr) return;
    DebugLine("MovraClose: ", static_cast<int64_t>(reinterpret_cast<intptr_t>(movra)));
    CloseTracks(movra);
    movra->masterTrack = -1;
    ReleaseSeekPoints(movra);
    // A handle the caller passed in stays open. After a preload the file is already marked invalid
    // here, so it isn't closed twice.
    if (movra->file != platform::kInvalidFile && (movra->options & MOVRA_OPT_FILE_HANDLE) == 0)
        platform::FileClose(movra->file);
    // Must be read before the struct is zeroed, which wipes the options. A caller's struct is left
    // zeroed and isn't freed.
    const bool callerStruct = (movra->options & MOVRA_OPT_CALLER_STRUCT) != 0;
    ReleaseBuffers(movra);
    std::memset(movra, 0, sizeof(Movra));
    if (!callerStruct) AlignedFree(movra);
}
