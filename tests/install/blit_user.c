/* A C program using the installed blitter library: a 4 x 2 picture through
 * a 5-6-5 palette at double size, every pixel checked. */
#include <movra/movraplw.h>
#include <stdio.h>
#include <string.h>

int main(void) {
    uint8_t palette[768];
    memset(palette, 0, sizeof palette);
    palette[3 * 1 + 0] = 255;  /* entry 1: red */
    palette[3 * 2 + 2] = 255;  /* entry 2: blue */
    const uint8_t picture[8] = {0, 1, 2, 1, 2, 1, 0, 2};
    uint16_t surface[8 * 4];
    memset(surface, 0xAB, sizeof surface);
    MovraBlitter* blitter = MovraBlitOpen(MOVRA_BLIT_565 | MOVRA_BLIT_2X);
    if (blitter == NULL) return 1;
    MovraBlitSetPalette(blitter, palette, 0);
    MovraBlit(blitter, surface, 16, 0, 0, picture, 4, 0, 0, 4, 2);
    char text[MOVRA_BLIT_STRING_SIZE];
    MovraBlitString(blitter, text);
    MovraBlitClose(blitter);
    const uint16_t colour[3] = {0x0000, 0xF800, 0x001F};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            if (surface[8 * y + x] != colour[picture[4 * (y / 2) + x / 2]]) {
                fprintf(stderr, "blit_user: pixel %d,%d is %04x\n", x, y, surface[8 * y + x]);
                return 1;
            }
    printf("blitted (%s)\n", text);
    return 0;
}
