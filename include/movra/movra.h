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

#define MOVRA_OPT_SOUND_PAN 0x20u
#define MOVRA_OPT_SOUND_VOLUME 0x40u
#define MOVRA_OPT_RATE_OVERRIDE 0x80u
#define MOVRA_OPT_FILL_READAHEAD 0x100u
#define MOVRA_OPT_PRELOAD 0x200u
#define MOVRA_OPT_NEVER_SKIP 0x400u
#define MOVRA_OPT_SIMULATE_READ_RATE 0x800u
#define MOVRA_OPT_FILE_HANDLE 0x1000u
#define MOVRA_OPT_TRACK0 0x2000u /* 0x2000 << n: play track n */
#define MOVRA_OPT_TRACK(n) (0x2000u << (n))
#define MOVRA_OPT_ALL_TRACKS 0xFE000u
#define MOVRA_OPT_INTERLACE 0x100000u
#define MOVRA_OPT_DOUBLE 0x200000u
#define MOVRA_OPT_NO_SCALING 0x300000u
#define MOVRA_OPT_CALLER_STRUCT 0x2000000u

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

MOVRA_API void* AlignedAlloc(uint32_t size);
MOVRA_API void AlignedFree(void* block);

/* ---- Opening and closing ---------------------------------------------- */

/* source: a NUL-terminated file name; with MOVRA_OPT_FILE_HANDLE a file
 * descriptor cast to a pointer ((void*)(intptr_t)fd); with
 * MOVRA_OPT_CALLER_STRUCT caller memory of sizeof(Movra) holding the name
 * (or the descriptor as an int32) at its start. */
MOVRA_API Movra* MovraOpen(const void* source, uint32_t options, uint32_t extraBuffer);
MOVRA_API void MovraClose(Movra* movra);

/* ---- Frame by frame ----------------------------------------------------- */

MOVRA_API uint8_t MovraFrameDecode(Movra* movra);
MOVRA_API void MovraAdvance(Movra* movra);
MOVRA_API uint32_t MovraFramePending(Movra* movra);
MOVRA_API uint32_t MovraSetSound(Movra* movra, int32_t on);
MOVRA_API void MovraSetReadRate(uint32_t bytesPerSecond);
MOVRA_API void MovraSetFrameRateOverride(int32_t framesPerSecond);

/* ---- Random access ------------------------------------------------------ */

/* Makes frame (0 to frameCount - 1, in playback order) the current frame,
 * forwards or backwards: the next MovraFrameDecode gives exactly the
 * picture and palette that decoding every frame from 0 through frame gives
 * (into a picture that was all zero before frame 0), in the output form in
 * effect, and its changed rectangles cover the whole picture. paletteChanged
 * is 1 afterwards: hand the palette on as after an open.
 * Every played track restarts with the sound that belongs at the frame's
 * time (frame periods of sound in), the file's lead ahead of the picture,
 * and the frame clock restarts there; while the sound is off it stays off
 * (switched on, it starts from silence). Nothing of a seek counts as
 * skipped frames or sound skips.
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

/* Why the last MovraOpen on this thread returned null: one phrase such as
 * "not a Movra file" (no file name, no full stop); "" after an open that
 * succeeded. */
MOVRA_API const char* MovraOpenError(void);

/* ---- Output ------------------------------------------------------------ */

MOVRA_API void MovraSetOutputBuffer(Movra* movra, uint32_t x, uint32_t y, uint32_t pitch,
                                    uint32_t destHeight, void* buffer, uint32_t format);
/* mode 0: up to four rectangles within an area budget; 1: one rectangle
 * around all changes; 2: none. */
MOVRA_API uint32_t MovraNextChangedRect(Movra* movra, uint32_t mode);

/* ---- Statistics and colours ---------------------------------------------- */

MOVRA_API void MovraGetStatistics(Movra* movra, MovraStatistics* out);
MOVRA_API void MovraRemapToPalette(Movra* movra, const void* palette, uint32_t count,
                                   uint32_t flags);

/* ---- Processor features (shared with the blitter) ----------------------- */

/* mode 0 forbids SIMD code, 1 allows it, any other value only asks.
 * Returns 1 when SIMD code is in use. */
MOVRA_API uint32_t MovraUseMMX(uint32_t mode);
MOVRA_API void BuildColorTable555(uint16_t* table, const uint8_t* palette);
MOVRA_API void BuildColorTable565(uint16_t* table, const uint8_t* palette);

/* ---- Sound driver table -------------------------------------------------- */

/* The table a driver fills; all slots empty until the first install. */
MOVRA_API const SoundDriver* MovraSoundDriverTable(void);
/* Fills every slot at once, only while the table is empty. Returns 1 when
 * this call installed the driver. */
MOVRA_API uint32_t MovraInstallSoundDriver(const SoundDriver* driver);
MOVRA_API void SoundPoll(void);

#ifdef __cplusplus
}
#endif

#endif
