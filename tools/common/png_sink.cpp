/*
 * Writes frames as 8-bit palette PNG files, one per frame, into a directory that Open creates if
 * needed. PngDirSink::Frame builds the file name and calls WriteIndexedPng, which owns the FILE
 * and the row pointers and leaves the libpng calls to WritePngRows. libpng failures come back by
 * longjmp, with their text carried in a PngErrorState that outlives the jump.
 */
#include "common/png_sink.h"

#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace movra::tools {
namespace {

struct PngErrorState {
    char message[200] = "";
};

// libpng requires that an error handler never return, so the text is saved first and control then
// jumps to the setjmp in WritePngRows.
void OnPngError(png_structp png, png_const_charp text) {
    auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", text);
    png_longjmp(png, 1);
}

// Supplying an empty handler keeps libpng from printing warnings to standard error, as it does by
// default.
void OnPngWarning(png_structp, png_const_charp) {}

// Kept apart from the caller so that no C++ object with a destructor lives
// in the frame that longjmp unwinds.
bool WritePngRows(std::FILE* file, const uint8_t* palette, png_bytep* rows, uint32_t width, uint32_t height,
                  PngErrorState& state) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, OnPngError, OnPngWarning);
    if (png == nullptr) {
        std::snprintf(state.message, sizeof state.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // Any libpng error in the calls below resumes here with a nonzero setjmp result, so both
    // failures share one cleanup.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        // Still empty when the info struct could not be created and no error handler ran.
        if (state.message[0] == '\0') std::snprintf(state.message, sizeof state.message, "out of memory");
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color colours[256];
    for (int i = 0; i < 256; ++i) {
        colours[i].red = palette[3 * i];
        colours[i].green = palette[3 * i + 1];
        colours[i].blue = palette[3 * i + 2];
    }
    png_set_PLTE(png, info, colours, 256);
    png_set_rows(png, info, rows);
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool WriteIndexedPng(const std::string& path, const uint8_t* palette, const uint8_t* pixels, uint32_t width,
                     uint32_t height, std::string& error) {
    // PNG does not allow a zero dimension; testing before fopen means no empty file is left
    // behind.
    if (width == 0 || height == 0) {
        error = "cannot write " + path + ": the picture has no pixels";
        return false;
    }
    std::vector<png_bytep> rows(height);
    // Rows are packed without padding: at width 320, row 2 starts at byte 640. The cast only
    // satisfies libpng's non-const row type.
    for (uint32_t y = 0; y < height; ++y) rows[y] = const_cast<png_bytep>(pixels + size_t{y} * width);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    PngErrorState state;
    bool ok = WritePngRows(file, palette, rows.data(), width, height, state);
    // The file is closed whether or not writing worked, but a close error is reported only if
    // libpng had none, so the first cause is kept.
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        std::snprintf(state.message, sizeof state.message, "%s", std::strerror(errno));
    }
    if (!ok) error = "cannot write " + path + ": " + state.message;
    return ok;
}

PngDirSink::PngDirSink(std::string directory) : directory_(std::move(directory)) {}

std::string PngDirSink::FileName(uint64_t index) {
    char name[40];
    // Five digits is a minimum: index 7 gives frame_00007.png, while 123456 keeps all six digits.
    std::snprintf(name, sizeof name, "frame_%05llu.png", static_cast<unsigned long long>(index));
    return name;
}

bool PngDirSink::Open(std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(directory_, ec);
    // create_directories returns false for a directory that already exists, so success is judged
    // by the error code and the path's type instead.
    if (ec || !std::filesystem::is_directory(directory_)) {
        error = "cannot create directory " + directory_ + (ec ? ": " + ec.message() : std::string());
        return false;
    }
    return true;
}

bool PngDirSink::Frame(const FrameView& frame, std::string& error) {
    return WriteIndexedPng(directory_ + "/" + FileName(frame.index), frame.palette, frame.pixels, frame.width,
                           frame.height, error);
}

}  // namespace movra::tools
