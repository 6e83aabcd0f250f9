// Draws the movraplay icon (the shapes of movraplay.svg) into an RGBA PNG
// of the given size: render_icon SIZE OUT.png
#include <png.h>

#include "platform/common/app_icon.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

// Checks the size, has DrawAppIcon paint the whole picture in memory, then hands it to libpng row
// by row. The exit status is 0 only if the file also closed without error.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: render_icon SIZE OUT.png\n");
        return 1;
    }
    const int size = std::atoi(argv[1]);
    // Text that is no number is refused here too, as atoi gives 0 for it.
    if (size < 16 || size > 1024) {
        std::fprintf(stderr, "render_icon: size %s out of range\n", argv[1]);
        return 1;
    }
    const std::vector<uint8_t> pixels = movra::platform::DrawAppIcon(size);
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // With no error handler given, libpng reports a failure in the calls below by jumping back
    // here, where setjmp then returns nonzero.
    if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
        std::fprintf(stderr, "render_icon: cannot write %s\n", argv[2]);
        std::fclose(out);
        return 1;
    }
    png_init_io(png, out);
    png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Four bytes a pixel without padding: at size 32 a row takes 128 bytes and row 2 starts at
    // byte 256.
    for (int y = 0; y < size; ++y) png_write_row(png, &pixels[static_cast<size_t>(y) * static_cast<size_t>(size) * 4]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only now, so a full disk can first show here.
    return std::fclose(out) == 0 ? 0 : 1;
}
