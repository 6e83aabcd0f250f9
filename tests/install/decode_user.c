/* A C program using the installed decoding library as any user would:
 * decodes every frame of a file and compares it with the expected frames
 * (palette then picture per frame). Exit status 0 when all match. */
#include <movra/movra.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: decode_user FILE.mvr FILE.frames\n");
        return 2;
    }
    Movra* movra = MovraOpen(argv[1], 0, 0xFFFFFFFFu);
    if (movra == NULL) {
        fprintf(stderr, "decode_user: MovraOpen failed on %s\n", argv[1]);
        return 1;
    }
    const size_t pixels = (size_t)movra->header.width * movra->header.height;
    unsigned char* picture = calloc(pixels, 1);
    unsigned char* expected = malloc(768 + pixels);
    FILE* frames = fopen(argv[2], "rb");
    if (picture == NULL || expected == NULL || frames == NULL) return 1;
    MovraSetOutputBuffer(movra, 0, 0, movra->header.width, movra->header.height, picture, 0);
    int status = 0;
    for (uint32_t i = 0; i < movra->header.frameCount && status == 0; ++i) {
        MovraFrameDecode(movra);
        while (MovraNextChangedRect(movra, 0) != 0) {
        }
        if (fread(expected, 1, 768 + pixels, frames) != 768 + pixels || memcmp(expected, movra->palette, 768) != 0 ||
            memcmp(expected + 768, picture, pixels) != 0) {
            fprintf(stderr, "decode_user: frame %u differs\n", (unsigned)i);
            status = 1;
        }
        MovraAdvance(movra);
    }
    MovraClose(movra);
    fclose(frames);
    free(expected);
    free(picture);
    if (status == 0) printf("decoded %s\n", argv[1]);
    return status;
}
