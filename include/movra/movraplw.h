/* movraplw: the blitter library's public C interface.
 *
 * Copies 8-bit palette pictures onto 8- or 16-bit surfaces at their own
 * size, doubled, interlaced or smoothed, and composites 8-bit pictures.
 *
 *     MovraBlitter* b = MovraBlitOpen(MOVRA_BLIT_565 | MOVRA_BLIT_SMOOTH);
 *     MovraBlitSetPalette(b, rgb, 0);            // 256 x R, G, B
 *     MovraBlit(b, surface, surfacePitch, 0, 0, picture, width, 0, 0, width, height);
 *     MovraBlitClose(b);
 *
 * Nothing is clipped: the caller keeps every rectangle inside its picture.
 * Pitches are signed: a negative pitch walks a bottom-up surface.
 */
#ifndef MOVRA_MOVRAPLW_H
#define MOVRA_MOVRAPLW_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef MOVRA_API
#if defined(__GNUC__)
#define MOVRA_API __attribute__((visibility("default")))
#else
#define MOVRA_API
#endif
#endif

/* ---- Blitter flags ------------------------------------------------------ */

#define MOVRA_BLIT_2X 0x2u
#define MOVRA_BLIT_SMOOTH 0x4u    /* wins over MOVRA_BLIT_INTERLACE and MOVRA_BLIT_2X */
#define MOVRA_BLIT_INTERLACE 0x8u /* wins over MOVRA_BLIT_2X */
#define MOVRA_BLIT_FORMAT_MASK 0xC0000000u
#define MOVRA_BLIT_555 0x80000000u /* 16-bit destination, 5-5-5 */
#define MOVRA_BLIT_565 0xC0000000u /* 16-bit destination, 5-6-5 */

/* ---- Palette flags -------------------------------------------------------- */

#define MOVRA_PAL_WORDS 0x1u     /* two bytes per component, the first one used */
#define MOVRA_PAL_BGR 0x2u       /* blue, green, red */
#define MOVRA_PAL_FOUR 0x4u      /* four components per entry, the extra one last */
#define MOVRA_PAL_PAD_FIRST 0x8u /* with MOVRA_PAL_FOUR: the extra one first */

/* Longest MovraBlitString text, terminating zero included. */
#define MOVRA_BLIT_STRING_SIZE 31u

/* The blitter handle. The tables live in the same allocation, after it. */
typedef struct MovraBlitter {
    uint32_t flags;
    uint8_t* palette;     /* 256 x R, G, B: 16-bit or smoothing handles only */
    void* blendTable;     /* 256 x 256 bytes (mode 3) or 16-bit colours (mode 9) */
    uint16_t* colorTable; /* 16-bit handles only */
    uint32_t mode;        /* 0-3 8-bit, 6-9 16-bit: 1x, 2x, interlaced, smoothed */
    uint32_t paletteSerial;
    uint32_t colorTableSerial;
    uint32_t blendTableSerial;
    uint32_t blendTableKind; /* 0 not built, 8 for mode 3, 16 for mode 9 */
    uint32_t firstPalette;
    /* Not part of the shared layout: the 16-bit layout each table was last
     * built for, so that a 5-5-5 / 5-6-5 switch rebuilds at once. */
    uint32_t colorTableFormat;
    uint32_t blendTableFormat;
} MovraBlitter;

/* The display layer's picture. The buffer copies use bottomUp, height,
 * pitch and pixels only; another program fills in just those four. */
typedef struct GraphicsBuffer {
    uint32_t bottomUp; /* 1: memory row 0 is the picture's bottom row */
    uint32_t rectMode;
    uint32_t type;
    uint32_t fullScreen;
    uint32_t width, height;
    uint32_t pitch; /* bytes per row */
    uint32_t stretched;
    uint32_t displayWidth, displayHeight;
    uint32_t screenColors;
    uint32_t paletteSize;
    uint32_t usableColors;
    uint32_t firstColor;
    uint32_t paletteEnd;
    uint8_t colorTable[256 * 4]; /* blue, green, red, 0 */
    uint32_t colorTableFormat;
    uint32_t repaintAll;
    uint32_t drawn;
    uint8_t* pixels;
    uint8_t* backStore;
    void* bitmap;
    void* oldBitmap;
    void* palette;
    void* memoryDC;
    uint32_t dispDibActive;
    void* window;
    void* windowOldProc;
    void* dispDibOldProc;
    void* dispDibWindow;
    void* directDraw;
    void* primary;
    uint32_t blitFlags;
    MovraBlitter* blitter;
    uint32_t softwareCursor;
    uint32_t accelerated;
    uint32_t foregroundDrawn;
    int32_t clipLeft, clipTop, clipRight, clipBottom;
    uint32_t batchMode;
    int32_t* batch; /* batchCapacity entries of six: dx, dy, sx, sy, width, height */
    int32_t* batchNext;
    uint32_t batchCapacity;
    uint32_t batchCount;
    void* batchDC;
} GraphicsBuffer;

/* ---- Handles and palettes -------------------------------------------------- */

/* Null when the allocation fails or bits 30-31 hold 01 (no such format). */
MOVRA_API MovraBlitter* MovraBlitOpen(uint32_t flags);
MOVRA_API void MovraBlitClose(MovraBlitter* blitter);
/* 1 on success; 0, changing nothing, when the flags need a table the handle
 * was not opened with. */
MOVRA_API uint32_t MovraBlitSetFlags(MovraBlitter* blitter, uint32_t flags);
MOVRA_API void MovraBlitSetPalette(MovraBlitter* blitter, const void* palette, uint32_t paletteFlags);
/* Writes the mode's name (at most MOVRA_BLIT_STRING_SIZE bytes); returns text. */
MOVRA_API char* MovraBlitString(MovraBlitter* blitter, char* text);

/* ---- Screen blits ------------------------------------------------------------ */

/* Destination x and y count source-sized pixels: doubling modes scale them. */
MOVRA_API void MovraBlit(MovraBlitter* blitter, void* destination, int32_t destinationPitch,
                         uint32_t destinationX, uint32_t destinationY, const void* source,
                         int32_t sourcePitch, uint32_t sourceX, uint32_t sourceY, uint32_t width,
                         uint32_t height);

/* ---- Compositing (8-bit 1x handles only; the key is the low 8 bits) ------------ */

MOVRA_API void MovraBlitTrans(MovraBlitter* blitter, void* destination, int32_t destinationPitch,
                              uint32_t destinationX, uint32_t destinationY, const void* source,
                              int32_t sourcePitch, uint32_t sourceX, uint32_t sourceY, uint32_t width,
                              uint32_t height, uint32_t transparent);
/* The mask has the source's pitch and is read at the source's x and y. */
MOVRA_API void MovraBlitMask(MovraBlitter* blitter, void* destination, int32_t destinationPitch,
                             uint32_t destinationX, uint32_t destinationY, const void* source,
                             int32_t sourcePitch, uint32_t sourceX, uint32_t sourceY, uint32_t width,
                             uint32_t height, uint32_t key, const void* mask);
MOVRA_API void MovraBlitMerge(MovraBlitter* blitter, void* destination, int32_t destinationPitch,
                              uint32_t destinationX, uint32_t destinationY, const void* source,
                              int32_t sourcePitch, uint32_t sourceX, uint32_t sourceY, uint32_t width,
                              uint32_t height, uint32_t key, const void* second);
/* Any mode. A negative colour is the pixel value itself, negated; otherwise
 * a palette index (looked up in the colour table on 16-bit handles). */
MOVRA_API void MovraBlitClear(MovraBlitter* blitter, void* destination, int32_t destinationPitch,
                              uint32_t destinationX, uint32_t destinationY, uint32_t width,
                              uint32_t height, int32_t colour);

/* ---- Copies between graphics buffers (always upright) ----------------------- */

MOVRA_API void MovraBufferToBuffer(GraphicsBuffer* destination, uint32_t destinationX, uint32_t destinationY,
                                   const GraphicsBuffer* source, uint32_t sourceX, uint32_t sourceY,
                                   uint32_t width, uint32_t height);
MOVRA_API void MovraBufferToBufferTrans(GraphicsBuffer* destination, uint32_t destinationX,
                                        uint32_t destinationY, const GraphicsBuffer* source,
                                        uint32_t sourceX, uint32_t sourceY, uint32_t width, uint32_t height,
                                        uint32_t transparent);
/* The mask buffer needs the source's bottomUp and pitch. */
MOVRA_API void MovraBufferToBufferMask(GraphicsBuffer* destination, uint32_t destinationX,
                                       uint32_t destinationY, const GraphicsBuffer* source, uint32_t sourceX,
                                       uint32_t sourceY, uint32_t width, uint32_t height, uint32_t key,
                                       const GraphicsBuffer* mask);
MOVRA_API void MovraBufferToBufferMerge(GraphicsBuffer* destination, uint32_t destinationX,
                                        uint32_t destinationY, const GraphicsBuffer* source,
                                        uint32_t sourceX, uint32_t sourceY, uint32_t width, uint32_t height,
                                        uint32_t key, const GraphicsBuffer* second);

/* ---- Processor features and colour tables (also in movra.h) ------------------ */

/* mode 0 forbids SIMD code, 1 allows it, any other value only asks.
 * Returns 1 when SIMD code is in use. */
MOVRA_API uint32_t MovraUseMMX(uint32_t mode);
MOVRA_API void BuildColorTable555(uint16_t* table, const uint8_t* palette);
MOVRA_API void BuildColorTable565(uint16_t* table, const uint8_t* palette);

#ifdef __cplusplus
}
#endif

#endif
