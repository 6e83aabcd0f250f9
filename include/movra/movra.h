/* movra: the decoding library's public C interface.
 *
 * Open a Movra video with MovraOpen, point the decoder at your own pixels
 * with MovraSetOutputBuffer, then per frame: MovraFrameDecode, walk the
 * changed rectangles with MovraNextChangedRect, MovraAdvance, and wait
 * while MovraFramePending returns 1. MovraClose releases everything.
 *
 * The structures below are read by players: their fields keep the order
 * of the format's own description. Truth values are 32-bit words holding
 * 0 or 1. A file handle is a POSIX file descriptor.
 *
 * Errors: nothing throws or aborts. A function that takes a Movra does
 * nothing (and returns 0) for a null pointer; failures are null handles,
 * 0 or false results. Why MovraOpen failed is told by MovraOpenError.
 * All calls for one Movra come from one thread; the sound driver may serve
 * the tracks from a thread of its own.
 */
#ifndef MOVRA_MOVRA_H
#define MOVRA_MOVRA_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define MOVRA_API __attribute__((visibility("default")))
#else
#define MOVRA_API
#endif

/* ---- File format ------------------------------------------------------ */

#define MVR_HEADER_SIZE 104u

#define MVR_FLAG_RING_FRAME 0x1u
#define MVR_FLAG_INTERLACED 0x2u
#define MVR_FLAG_DOUBLED 0x4u

#define MVR_AUDIO_COMPRESSED 0x80000000u
#define MVR_AUDIO_PRESENT 0x40000000u
#define MVR_AUDIO_16BIT 0x20000000u
#define MVR_AUDIO_STEREO 0x10000000u
#define MVR_AUDIO_RATE_MASK 0x00FFFFFFu

#define MVR_FRAME_PALETTE 0x01u
#define MVR_FRAME_AUDIO0 0x02u /* bit n+1: audio chunk of track n */

#define MVR_TREE_BITMAP 0
#define MVR_TREE_COLOUR 1
#define MVR_TREE_FULL 2
#define MVR_TREE_TYPE 3

#define MVR_BLOCK_MONO 0
#define MVR_BLOCK_FULL 1
#define MVR_BLOCK_SKIP 2
#define MVR_BLOCK_SOLID 3

#define MOVRA_MAX_TRACKS 7

/* The 104-byte file header, read straight from the file. */
typedef struct MovraHeader {
    char magic[4];              /* "MVR2" */
    uint32_t width;
    uint32_t height;            /* doubled in a Movra when a height mode is in force */
    uint32_t frameCount;        /* not counting the ring frame */
    int32_t framePeriod;        /* >0 ms, <0 hundredths of a ms, 0 as fast as possible */
    uint32_t flags;             /* MVR_FLAG_* */
    uint32_t leadSize[MOVRA_MAX_TRACKS];
    uint32_t treeBlockSize;
    uint32_t treeSizes[4];
    uint32_t audioFormat[MOVRA_MAX_TRACKS];
    uint32_t reserved;
} MovraHeader;

/* ---- Open options ----------------------------------------------------- */

/* The options argument of MovraOpen, or-ed together; after the open, the
 * Movra's options field holds those in effect (track bits only for tracks
 * that opened, MOVRA_OPT_PRELOAD when the file was preloaded, the height
 * mode of the file). */
#define MOVRA_OPT_SOUND_PAN 0x20u          /* tracks whose pan can be set */
#define MOVRA_OPT_SOUND_VOLUME 0x40u       /* tracks whose volume can be set */
#define MOVRA_OPT_RATE_OVERRIDE 0x80u      /* frame period from MovraSetFrameRateOverride */
#define MOVRA_OPT_FILL_READAHEAD 0x100u    /* fill the read-ahead ring before returning */
#define MOVRA_OPT_PRELOAD 0x200u           /* read the whole file into memory */
#define MOVRA_OPT_NEVER_SKIP 0x400u        /* decode late pictures too */
#define MOVRA_OPT_SIMULATE_READ_RATE 0x800u /* slow reads to MovraSetReadRate's rate */
#define MOVRA_OPT_FILE_HANDLE 0x1000u      /* source is a file descriptor */
#define MOVRA_OPT_TRACK0 0x2000u /* 0x2000 << n: play track n */
#define MOVRA_OPT_TRACK(n) (0x2000u << (n))
#define MOVRA_OPT_ALL_TRACKS 0xFE000u
#define MOVRA_OPT_INTERLACE 0x100000u      /* show at double height, every other row */
#define MOVRA_OPT_DOUBLE 0x200000u         /* show at double height, rows doubled */
#define MOVRA_OPT_NO_SCALING 0x300000u     /* both: the stored height, whatever the file says */
#define MOVRA_OPT_CALLER_STRUCT 0x2000000u /* source is caller memory of sizeof(Movra) */

#define MOVRA_AUTO_BUFFER 0xFFFFFFFFu /* extraBuffer: automatic ring size */

/* Output format bits of MovraSetOutputBuffer. */
#define MOVRA_OUT_BOTTOM_UP 0x1u
#define MOVRA_OUT_RGB555 0x80000000u
#define MOVRA_OUT_RGB565 0xC0000000u

/* ---- Shared structures ------------------------------------------------ */

/* One played audio track: its ring buffer, positions and the sound clock.
 * available, readPos and ranDry are shared with a sound driver that may run
 * on a thread of its own; access them atomically (see sound/track_sync.h). */
typedef struct MovraTrack {
    uint8_t* ringStart;
    uint8_t* ringEnd;
    uint8_t* readPos;
    uint8_t* writePos;
    uint32_t available;
    uint32_t bytesPerSecond;
    uint32_t ringSize;
    uint32_t frameBytes1024;
    uint32_t dueFraction;
    uint32_t dueBase;
    uint32_t lateFraction;
    uint32_t totalWritten;
    uint32_t silenceInserts;
    uint32_t leadBytes;
    uintptr_t driverArea1[3];
    uint32_t sampleRate;
    uint32_t emptyFrame;
    uint32_t sixteenBit;
    uint32_t stereo;
    uint32_t ranDry;
    uint32_t ranDrySeen;
    uintptr_t driverArea2[13];
} MovraTrack;

/* The output descriptor: where and how pictures are decoded. */
typedef struct MovraOutput {
    uint8_t kind;      /* 1: a linear destination */
    uint8_t doubled;   /* every decoded row written twice */
    uint8_t format;    /* 0: 8-bit; 0x80: 5-5-5; 0xC0: 5-6-5 */
    uint8_t unused;
    uint8_t* destination;
    uint32_t blocksPerRow;
    uint32_t blockRows;
    int32_t blockBack;
    int32_t blockSpan;
    int32_t rowStep;
    int32_t rowAdvance;
    uint8_t walkFlags[4]; /* done, continuing, started, 0 */
    uint32_t width;
    uint32_t rows;
    uint32_t walkX;
    uint32_t walkY;
    uint8_t* walkPosition;
    uint8_t changeMap[]; /* one byte per 16 blocks, then spare room; colour table last */
} MovraOutput;

#define MOVRA_WALK_DONE 0
#define MOVRA_WALK_CONTINUING 1
#define MOVRA_WALK_STARTED 2

/* Playback statistics of one file. */
typedef struct MovraStatistics {
    uint32_t playTime;
    uint32_t period;
    uint32_t openTime;
    uint32_t framesDecoded;
    uint32_t framesSkipped;
    uint32_t soundSkips;
    uint32_t blitTime;
    uint32_t readTime;
    uint32_t decodeTime;
    uint32_t aheadTime;
    uint32_t deviceSpeed;
    uint32_t slowestTime;
    uint32_t secondSlowestTime;
    uint32_t slowestFrame;
    uint32_t secondSlowestFrame;
    uint32_t averageRecord;
    uint32_t memPeak;
    uint32_t ringCapacity;
    uint32_t ringPeak;
} MovraStatistics;

/* The per-file decoder state returned by MovraOpen. */
typedef struct Movra {
    MovraHeader header;
    uint32_t paletteChanged;
    uint8_t palette[768];
    uint32_t currentFrame;
    uint32_t rectX, rectY, rectWidth, rectHeight;
    uint32_t options;
    uint32_t outputX, outputY;
    uint32_t largestRecord;
    uint32_t bestSecondBytes;
    uint32_t bestSecondStart;
    uint32_t readFailed;
    int32_t file; /* file descriptor; -1 once preloaded */
    uint32_t recordBufferSize;
    uint8_t* trees;
    MovraOutput* output;
    uint32_t outputSize;
    uint32_t colorTableDirty;
    uint16_t* colorTable;
    uint32_t firstRecordPos;
    uint8_t* recordBuffer;
    uint8_t* record;
    int32_t paletteFrame;
    uint32_t* sizeTable;
    uint8_t* typeTable;
    uint8_t* paletteChunk;
    uint8_t* audioChunk[MOVRA_MAX_TRACKS];
    uint8_t* videoData;
    uint32_t rectState;
    uint32_t run[4];
    uint32_t dueLatch;
    uint32_t nextDue;
    uint32_t period;
    MovraTrack* tracks[MOVRA_MAX_TRACKS];
    int32_t masterTrack;
    uint32_t audioPending;
    uint32_t soundOff;
    uint8_t* ringBase;
    uint8_t* ringDataEnd;
    uint8_t* ringRead;
    uint8_t* ringWrite;
    uint32_t ringBytes;
    uint32_t ringCapacity;
    uint32_t nextPos;
    uint32_t readBytes, readTime;
    uint32_t aheadBytes, aheadTime;
    uint32_t ringPeak;
    uint32_t memInUse;
    uint32_t frameStart, decodeStart, blitStart, playStart;
    uint32_t openTime;
    uint32_t readTimeAtOpen;
    uint32_t framesDecoded, framesSkipped;
    uint32_t blitTime, decodeTime;
    uint32_t slowestTime, secondSlowestTime, slowestFrame, secondSlowestFrame;
    uint32_t averageRecord;
    uint32_t memPeak;
    uint32_t readRate;
    uint32_t rectCount;
    uint32_t rects[16];
    uint32_t soundOffFrame;
    /* Not part of the shared layout: where the current record ends, so that
     * chunk and video readers never leave it. */
    uint8_t* recordEnd;
    /* Raised by every colour remapping: pictures kept for seeking were
     * decoded under the old colours. */
    uint32_t outputChanges;
    /* What MovraSeek keeps (null until first needed). */
    struct MovraSeekPoints* seekPoints;
} Movra;

/* The process-wide sound driver table. */
typedef struct SoundDriver {
    void (*SoundService)(void);
    uint32_t (*SoundOpenTrack)(MovraTrack* track, uint32_t openFlags);
    void (*SoundCloseTrack)(MovraTrack* track);
    uint32_t (*SoundPlayedBytes)(MovraTrack* track);
    void (*SoundResetTrack)(MovraTrack* track);
    void (*SoundSuspendTrack)(MovraTrack* track);
    uint32_t (*SoundResumeTrack)(MovraTrack* track);
    uint32_t (*SoundSetVolumePan)(MovraTrack* track, uint32_t volume, uint32_t pan);
} SoundDriver;

/* ---- Shared helpers ---------------------------------------------------- */

/* The library's allocator: a 16-byte aligned block of size bytes, null for
 * a size of 0 or 0xFFFFFFFF or when memory runs out. Free it with
 * AlignedFree (null does nothing), never with free(). */
MOVRA_API void* AlignedAlloc(uint32_t size);
MOVRA_API void AlignedFree(void* block);

/* ---- Opening and closing ---------------------------------------------- */

/* Opens a Movra video: reads and checks the header, the frame tables and
 * the trees, reads record 0 (its palette is in palette, paletteChanged set)
 * and opens the requested sound tracks on the sound driver (installing the
 * wave-out driver when none is installed yet).
 *
 * source: a NUL-terminated file name; with MOVRA_OPT_FILE_HANDLE a file
 * descriptor cast to a pointer ((void*)(intptr_t)fd), the video starting
 * at its current position, the descriptor staying the caller's; with
 * MOVRA_OPT_CALLER_STRUCT caller memory of sizeof(Movra) holding the name
 * (or the descriptor as an int32) at its start, which then becomes the
 * Movra (it must stay until MovraClose).
 * options: MOVRA_OPT_* above.
 * extraBuffer: the size in bytes of the read-ahead ring that streams the
 * records: MOVRA_AUTO_BUFFER for an automatic size (the busiest second of
 * the file, at most a quarter of its records, at least 12288 bytes); any
 * other value as it is (0 too). Either is rounded up to whole 4096 bytes,
 * at least 8192, and never more than the records the file holds. A file
 * whose records fit in four fifths of the ring is preloaded instead; so is
 * every file under MOVRA_OPT_PRELOAD.
 *
 * Returns the Movra, or null when the file cannot be opened or is not a
 * Movra video it can play (missing, a directory, not a Movra file,
 * truncated, beyond the decoder's limits, malformed trees, no memory);
 * MovraOpenError then says which. A track that cannot be opened (no sound
 * device, an unplayable sample rate) is not a failure: the file plays
 * without it, its bit cleared in options. */
MOVRA_API Movra* MovraOpen(const void* source, uint32_t options, uint32_t extraBuffer);
/* Closes the tracks, the file (unless it is the caller's descriptor) and
 * frees everything of the Movra, the Movra too unless it is the caller's
 * memory. Null does nothing. */
MOVRA_API void MovraClose(Movra* movra);

/* ---- Frame by frame ----------------------------------------------------- */

/* Decodes the current frame: its sound into the tracks, then, unless it is
 * late by the sound clock (and MOVRA_OPT_NEVER_SKIP is not set), its
 * picture through the output buffer (none set: sound only). Returns 1 when
 * the frame was late (its picture skipped, or decoded anyway under
 * MOVRA_OPT_NEVER_SKIP), else 0; 0 also after a read failed (readFailed). */
MOVRA_API uint8_t MovraFrameDecode(Movra* movra);
/* Reads and parses the next record (palette in palette, paletteChanged).
 * After the last frame it goes on at frame 0, or through the ring frame to
 * frame 1 in a file that has one: a caller that does not loop stops
 * before. After a failed read it only counts currentFrame on. */
MOVRA_API void MovraAdvance(Movra* movra);
/* 1 while the next frame is not yet due, 0 once it is: by the played sound
 * of the master track while sound plays, else by the clock and the frame
 * period. Reads ahead one block per call; call it until it returns 0,
 * serving the user in between. 0 after a failed read. */
MOVRA_API uint32_t MovraFramePending(Movra* movra);
/* Switches the file's sound off (on = 0: the devices are let go, the
 * queued sound dropped) or on again (any other value: past frame 0 the
 * tracks restart with a lead of sound, the last sound decoded when no
 * frame went by, else silence; after a MovraSeek made while off, the
 * sound of the current frame's time; a negative value always gives
 * silence).
 * While the sound is off, frames are paced by nothing: MovraFramePending
 * returns 0. Returns 1 on success, and for a file that plays no sound; 0
 * when a track's device could not be had back (the sound stays off: call
 * again to retry). */
MOVRA_API uint32_t MovraSetSound(Movra* movra, int32_t on);
/* Settings for files opened later. The read rate (bytes per second; 0: no
 * limit) slows the reads of files opened with MOVRA_OPT_SIMULATE_READ_RATE.
 * The frame rate replaces the frame period of files opened with
 * MOVRA_OPT_RATE_OVERRIDE: n > 0 frames per second, 0 as fast as possible,
 * n < 0 a period of -n hundredths of a millisecond. */
MOVRA_API void MovraSetReadRate(uint32_t bytesPerSecond);
MOVRA_API void MovraSetFrameRateOverride(int32_t framesPerSecond);

/* ---- Random access ------------------------------------------------------ */

/* Makes frame (0 to frameCount - 1, in playback order) the current frame,
 * forwards or backwards: the next MovraFrameDecode gives exactly the
 * picture and palette that decoding every frame from 0 through frame gives
 * (into a picture that was all zero before frame 0), in the output form in
 * effect (set the output buffer before seeking: the seek draws into it),
 * and its changed rectangles cover the whole picture. paletteChanged
 * is 1 afterwards: hand the palette on as after an open.
 * Every played track restarts with the sound that belongs at the frame's
 * time (frame periods of sound in), the file's lead ahead of the picture,
 * and the frame clock restarts there; while the sound is off it stays off,
 * and MovraSetSound(movra, 1) then restarts every track the same way at
 * the current frame (a negative argument: silence, as after any pause).
 * Nothing of a seek counts as skipped frames or sound skips.
 * Cost: the frames from the nearest picture kept before frame (or from
 * frame 0) are decoded again; see MovraSetSeekBudget.
 * Returns 1 on success; 0 for a null movra, a frame past the end or a file
 * whose read already failed, with nothing changed. A record that cannot be
 * read during the seek also gives 0; the file then plays out as after any
 * failed read. */
MOVRA_API uint32_t MovraSeek(Movra* movra, uint32_t frame);

/* The memory (bytes) the library may keep for seeking: the picture and
 * palette at some frames, taken as frames are decoded in order (by
 * MovraFrameDecode or a seek), each picture as the parts written since the
 * one kept before it, thinned to fit; and where every frame's sound begins
 * (8 bytes a frame and played track). 0 keeps no pictures: every seek
 * decodes from frame 0. Until set: 16000000. A change of the output buffer
 * or of the colour remapping drops the pictures kept. */
MOVRA_API void MovraSetSeekBudget(Movra* movra, uint32_t bytes);

/* Why the last MovraOpen on this thread returned null: one phrase for a
 * user, without the file name or a full stop, such as
 * "cannot open: No such file or directory", "is a directory",
 * "not a Movra file (it does not start with "MVR2")",
 * "truncated: the tree block of 100000 bytes runs past the end of the
 * file", "the picture size 20000 x 20 is out of range (...)" or
 * "not enough memory". "" before any open and after an open that
 * succeeded. The text stays valid until the next MovraOpen on the thread. */
MOVRA_API const char* MovraOpenError(void);

/* ---- Output ------------------------------------------------------------ */

/* Where pictures are decoded to: buffer, the caller's pixels, kept until
 * the file closes or another buffer is set; null stops decoding pictures.
 * x, y: the picture's top-left pixel in the buffer; pitch: bytes per
 * buffer row; destHeight: rows of the buffer (for bottom-up rows); format:
 * MOVRA_OUT_* (0: 8-bit palette indices, top-down). The buffer must hold
 * the picture at the height shown (header.height) and keep it between
 * frames: only what changes is written. Without memory for the descriptor
 * no picture is decoded. */
MOVRA_API void MovraSetOutputBuffer(Movra* movra, uint32_t x, uint32_t y, uint32_t pitch,
                                    uint32_t destHeight, void* buffer, uint32_t format);
/* Hands out the next rectangle (rectX, rectY, rectWidth, rectHeight, in
 * buffer pixels) that the last decoded picture changed: 1 when it did, 0
 * when there is none left. mode 0: up to four rectangles within an area
 * budget; 1: one rectangle around all changes; 2: none. A frame that only
 * changed its palette gives one empty rectangle. */
MOVRA_API uint32_t MovraNextChangedRect(Movra* movra, uint32_t mode);

/* ---- Statistics and colours ---------------------------------------------- */

/* Fills out with the file's playback figures so far (times in ms). Does
 * nothing when either is null. */
MOVRA_API void MovraGetStatistics(Movra* movra, MovraStatistics* out);
/* Makes every later picture come out in the indices of another palette:
 * each colour of the video's current palette becomes the nearest of the
 * count (at most 256) entries of palette. flags: bit 0 two bytes a
 * component (the first used), bit 1 blue first, bit 2 entries of 4 bytes,
 * bit 3 (with bit 2) a pad byte first; 0: red, green, blue, 3 bytes. */
MOVRA_API void MovraRemapToPalette(Movra* movra, const void* palette, uint32_t count,
                                   uint32_t flags);

/* ---- Processor features (shared with the blitter) ----------------------- */

/* mode 0 forbids SIMD code, 1 allows it, any other value only asks.
 * Returns 1 when SIMD code is in use. */
MOVRA_API uint32_t MovraUseMMX(uint32_t mode);
/* Fills table (256 entries) with the 16-bit colours of palette (256 x red,
 * green, blue), 5-5-5 or 5-6-5. */
MOVRA_API void BuildColorTable555(uint16_t* table, const uint8_t* palette);
MOVRA_API void BuildColorTable565(uint16_t* table, const uint8_t* palette);

/* ---- Sound driver table -------------------------------------------------- */

/* The table a driver fills; all slots empty until the first install. A
 * driver's SoundPlayedBytes counts bytes played since the track opened or
 * was reset; the count is 32-bit and wraps after 2^32 bytes, so callers
 * compare it with other positions by difference. */
MOVRA_API const SoundDriver* MovraSoundDriverTable(void);
/* Fills every slot at once, only while the table is empty, and only with a
 * table whose eight slots are all set. Returns 1 when this call installed
 * the driver; 0 for null, an incomplete table or a table already filled. */
MOVRA_API uint32_t MovraInstallSoundDriver(const SoundDriver* driver);
/* Lets a polled driver move sound to its devices; does nothing while no
 * track is open. Call it during long work of your own. */
MOVRA_API void SoundPoll(void);

#ifdef __cplusplus
}
#endif

#endif
