/* Blitter example: takes one frame (palette and picture) from a .frames
 * file, doubles it with smoothing onto a 16-bit 5-6-5 surface and saves
 * that surface as a 24-bit PNG.
 *
 *     smooth_png FRAMES WIDTH HEIGHT FRAME OUT.png
 *
 * A .frames entry is 768 palette bytes (R, G, B) followed by WIDTH x HEIGHT
 * palette indices, rows top-down. */
#include <png.h>
#include <stdio.h>
#include <stdlib.h>

#include "movra/movraplw.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        fprintf(stderr, "usage: %s FRAMES WIDTH HEIGHT FRAME OUT.png\n", argv[0]);
        return 2;
    }
    const uint32_t width = (uint32_t)strtoul(argv[2], NULL, 10);
    const uint32_t height = (uint32_t)strtoul(argv[3], NULL, 10);
    const long frame = strtol(argv[4], NULL, 10);
    const size_t pixels = (size_t)width * height;
    if (width == 0 || height == 0 || frame < 0) {
        fprintf(stderr, "width, height and frame must be positive numbers\n");
        return 2;
    }

    /* One entry of the file: the palette, then the picture. */
    uint8_t* entry = malloc(768 + pixels);
    uint16_t* surface = malloc(4 * pixels * sizeof(uint16_t)); /* 2w x 2h */
    uint8_t* rgb = malloc(4 * pixels * 3);
    FILE* in = fopen(argv[1], "rb");
    if (entry == NULL || surface == NULL || rgb == NULL || in == NULL ||
        fseek(in, frame * (long)(768 + pixels), SEEK_SET) != 0 || fread(entry, 1, 768 + pixels, in) != 768 + pixels) {
        fprintf(stderr, "cannot read frame %ld of %s\n", frame, argv[1]);
        return 1;
    }
    fclose(in);

    /* Open a blitter for the surface's format and mode, give it the palette
     * (this builds the colour and blend tables), and blit the whole frame. */
    MovraBlitter* blitter = MovraBlitOpen(MOVRA_BLIT_565 | MOVRA_BLIT_SMOOTH);
    if (blitter == NULL) return 1;
    MovraBlitSetPalette(blitter, entry, 0);
    const int32_t surfacePitch = (int32_t)(2 * width * sizeof(uint16_t));
    MovraBlit(blitter, surface, surfacePitch, 0, 0, entry + 768, (int32_t)width, 0, 0, width, height);
    char mode[MOVRA_BLIT_STRING_SIZE];
    printf("%s: %ux%u -> %ux%u\n", MovraBlitString(blitter, mode), width, height, 2 * width, 2 * height);
    MovraBlitClose(blitter);

    /* 5-6-5 back to 8 bits per component, the top bits repeated below. */
    for (size_t i = 0; i < 4 * pixels; ++i) {
        const unsigned v = surface[i], r = v >> 11, g = (v >> 5) & 63, b = v & 31;
        rgb[3 * i] = (uint8_t)(r << 3 | r >> 2);
        rgb[3 * i + 1] = (uint8_t)(g << 2 | g >> 4);
        rgb[3 * i + 2] = (uint8_t)(b << 3 | b >> 2);
    }
    png_image image = {0};
    image.version = PNG_IMAGE_VERSION;
    image.width = 2 * width;
    image.height = 2 * height;
    image.format = PNG_FORMAT_RGB;
    const int ok = png_image_write_to_file(&image, argv[5], 0, rgb, 0, NULL);
    if (!ok) fprintf(stderr, "cannot write %s: %s\n", argv[5], image.message);
    free(rgb);
    free(surface);
    free(entry);
    return ok ? 0 : 1;
}
