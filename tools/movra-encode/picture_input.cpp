#include "picture_input.h"

#include <gif_lib.h>
#include <png.h>

#include <cstdio>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace movra::tool {
namespace {

bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && Lower(s.substr(s.size() - tail.size())) == tail;
}

struct PngError {
    std::string message;
};

void OnPngError(png_structp png, png_const_charp msg) {
    auto* e = static_cast<PngError*>(png_get_error_ptr(png));
    e->message = msg;
    png_longjmp(png, 1);
}
void OnPngWarning(png_structp, png_const_charp) {}

// Reads a PNG's header only (infoOnly) or the whole picture.
bool ReadPng(const std::string& path, Picture& out, bool infoOnly, std::string& error) {
    FILE* fp = std::fopen(path.c_str(), "rb");
    if (!fp) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    uint8_t sig[8];
    if (std::fread(sig, 1, 8, fp) != 8 || png_sig_cmp(sig, 0, 8) != 0) {
        std::fclose(fp);
        error = path + ": not a PNG file";
        return false;
    }
    PngError pe;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &pe, OnPngError, OnPngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(fp);
        error = path + ": out of memory";
        return false;
    }
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(fp);
        error = path + ": unreadable PNG: " + pe.message;
        return false;
    }
    png_init_io(png, fp);
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    int colourType = png_get_color_type(png, info);
    int depth = png_get_bit_depth(png, info);
    out.indexed = colourType == PNG_COLOR_TYPE_PALETTE;
    if (!infoOnly) {
        if (out.indexed) {
            png_colorp plte = nullptr;
            int n = 0;
            png_get_PLTE(png, info, &plte, &n);
            out.paletteSize = static_cast<uint32_t>(n);
            out.palette.fill(0);
            for (int i = 0; i < n && i < 256; ++i) {
                out.palette[3 * i] = plte[i].red;
                out.palette[3 * i + 1] = plte[i].green;
                out.palette[3 * i + 2] = plte[i].blue;
            }
            if (depth < 8) png_set_packing(png);
        } else {
            if (depth == 16) png_set_strip_16(png);
            if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
            if (depth < 8) png_set_expand(png);
            if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
            if (!(colourType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
                png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        }
        png_set_interlace_handling(png);
        png_read_update_info(png, info);
        size_t bpp = out.indexed ? 1 : 4;
        if (png_get_rowbytes(png, info) != bpp * out.width) {
            png_destroy_read_struct(&png, &info, nullptr);
            std::fclose(fp);
            error = path + ": unsupported PNG layout";
            return false;
        }
        out.pixels.assign(bpp * out.width * out.height, 0);
        rows.resize(out.height);
        for (uint32_t y = 0; y < out.height; ++y) rows[y] = out.pixels.data() + bpp * out.width * y;
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
        if (out.indexed) {
            for (uint8_t p : out.pixels)
                if (p >= out.paletteSize) {
                    png_destroy_read_struct(&png, &info, nullptr);
                    std::fclose(fp);
                    error = path + ": pixel index " + std::to_string(p) + " beyond the palette's " +
                            std::to_string(out.paletteSize) + " colours";
                    return false;
                }
        } else {
            // Transparent pixels are shown over black.
            for (size_t i = 0; i < out.pixels.size(); i += 4) {
                uint32_t a = out.pixels[i + 3];
                for (int k = 0; k < 3; ++k) out.pixels[i + k] = static_cast<uint8_t>((out.pixels[i + k] * a + 127) / 255);
                out.pixels[i + 3] = 255;
            }
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(fp);
    return true;
}

// One %d-style conversion (flags and width allowed), any number of %%.
bool ValidPattern(const std::string& p) {
    int conversions = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] != '%') continue;
        if (i + 1 < p.size() && p[i + 1] == '%') {
            ++i;
            continue;
        }
        size_t j = i + 1;
        while (j < p.size() && (std::isdigit(static_cast<unsigned char>(p[j])) || p[j] == '-')) ++j;
        if (j >= p.size() || (p[j] != 'd' && p[j] != 'i' && p[j] != 'u')) return false;
        ++conversions;
        i = j;
    }
    return conversions == 1;
}

class PngSource : public PictureSource {
public:
    bool Open(std::vector<std::string> paths, std::string& error) {
        paths_ = std::move(paths);
        if (paths_.empty()) {
            error = "no pictures given";
            return false;
        }
        for (size_t i = 0; i < paths_.size(); ++i) {
            Picture p;
            if (!ReadPng(paths_[i], p, true, error)) return false;
            if (i == 0) {
                width_ = p.width;
                height_ = p.height;
            } else if (p.width != width_ || p.height != height_) {
                error = paths_[i] + ": picture is " + std::to_string(p.width) + "x" + std::to_string(p.height) +
                        ", the first one is " + std::to_string(width_) + "x" + std::to_string(height_);
                return false;
            }
            indexed_ = indexed_ && p.indexed;
        }
        return true;
    }
    size_t Count() const override { return paths_.size(); }
    std::string Name(size_t i) const override { return paths_[i]; }
    bool Load(size_t i, Picture& out, std::string& error) override {
        if (!ReadPng(paths_[i], out, false, error)) return false;
        if (out.width != width_ || out.height != height_) {
            error = paths_[i] + ": picture changed size while encoding";
            return false;
        }
        if (out.indexed && !indexed_) {
            // Mixed input: indexed pictures join the true-colour ones.
            std::vector<uint8_t> rgba(size_t{4} * out.width * out.height);
            for (size_t k = 0; k < out.pixels.size(); ++k) {
                std::memcpy(&rgba[4 * k], &out.palette[3 * out.pixels[k]], 3);
                rgba[4 * k + 3] = 255;
            }
            out.pixels.swap(rgba);
            out.indexed = false;
        }
        return true;
    }

private:
    std::vector<std::string> paths_;
};

// Frames of an animated GIF, composited as a viewer shows them.
class GifSource : public PictureSource {
public:
    bool Open(const std::string& path, std::string& error) {
        path_ = path;
        int err = 0;
        GifFileType* gif = DGifOpenFileName(path.c_str(), &err);
        if (!gif) {
            error = path + ": cannot open GIF: " + GifErrorString(err);
            return false;
        }
        if (DGifSlurp(gif) != GIF_OK || gif->ImageCount < 1) {
            error = path + ": unreadable GIF: " + std::string(GifErrorString(gif->Error) ? GifErrorString(gif->Error) : "no frames");
            DGifCloseFile(gif, &err);
            return false;
        }
        width_ = static_cast<uint32_t>(gif->SWidth);
        height_ = static_cast<uint32_t>(gif->SHeight);
        bool ok = Composite(gif, error);
        DGifCloseFile(gif, &err);
        return ok;
    }
    size_t Count() const override { return frames_.size(); }
    std::string Name(size_t i) const override { return path_ + " (frame " + std::to_string(i) + ")"; }
    bool Load(size_t i, Picture& out, std::string&) override {
        out = frames_[i];
        return true;
    }

private:
    bool Composite(GifFileType* gif, std::string& error) {
        const size_t n = size_t{width_} * height_;
        std::vector<uint8_t> canvas(4 * n, 0), saved;
        for (int f = 0; f < gif->ImageCount; ++f) {
            const SavedImage& im = gif->SavedImages[f];
            GraphicsControlBlock gcb{};
            gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
            gcb.TransparentColor = NO_TRANSPARENT_COLOR;
            DGifSavedExtensionToGCB(gif, f, &gcb);
            const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : gif->SColorMap;
            if (!map) {
                error = path_ + ": frame " + std::to_string(f) + " has no colour table";
                return false;
            }
            if (gcb.DisposalMode == DISPOSE_PREVIOUS) saved = canvas;
            const GifImageDesc& d = im.ImageDesc;
            for (int y = 0; y < d.Height; ++y)
                for (int x = 0; x < d.Width; ++x) {
                    int cx = d.Left + x, cy = d.Top + y;
                    if (cx < 0 || cy < 0 || cx >= gif->SWidth || cy >= gif->SHeight) continue;
                    int c = im.RasterBits[y * d.Width + x];
                    if (c == gcb.TransparentColor || c >= map->ColorCount) continue;
                    uint8_t* p = &canvas[4 * (size_t(cy) * width_ + cx)];
                    p[0] = map->Colors[c].Red;
                    p[1] = map->Colors[c].Green;
                    p[2] = map->Colors[c].Blue;
                    p[3] = 255;
                }
            Picture pic;
            pic.width = width_;
            pic.height = height_;
            if (!ToIndexed(canvas, map, pic)) {
                pic.indexed = false;
                pic.pixels = canvas;
                for (size_t k = 0; k < n; ++k) pic.pixels[4 * k + 3] = 255;
                error = path_ + ": frame " + std::to_string(f) + " shows more than 256 colours";
                return false;
            }
            frames_.push_back(std::move(pic));
            delays_.push_back(gcb.DelayTime <= 1 ? 10u : static_cast<uint32_t>(gcb.DelayTime));
            if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
                for (int y = 0; y < d.Height; ++y)
                    for (int x = 0; x < d.Width; ++x) {
                        int cx = d.Left + x, cy = d.Top + y;
                        if (cx < 0 || cy < 0 || cx >= gif->SWidth || cy >= gif->SHeight) continue;
                        std::memset(&canvas[4 * (size_t(cy) * width_ + cx)], 0, 4);
                    }
            } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
                canvas = saved;
            }
        }
        return true;
    }

    // Indices into the frame's colour table (extended with any colours left
    // by earlier frames); false when more than 256 colours are needed.
    static bool ToIndexed(const std::vector<uint8_t>& canvas, const ColorMapObject* map, Picture& pic) {
        pic.indexed = true;
        pic.palette.fill(0);
        std::vector<uint32_t> colours;
        auto key = [](const uint8_t* p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; };
        for (int i = 0; i < map->ColorCount && i < 256; ++i) {
            const GifColorType& c = map->Colors[i];
            colours.push_back(uint32_t{c.Red} << 16 | uint32_t{c.Green} << 8 | c.Blue);
        }
        // Unwritten canvas pixels are black.
        const size_t n = canvas.size() / 4;
        pic.pixels.assign(n, 0);
        uint32_t lastKey = 0xFFFFFFFFu;
        int lastIndex = 0;
        for (size_t k = 0; k < n; ++k) {
            uint32_t c = key(&canvas[4 * k]);
            if (c != lastKey) {
                int found = -1;
                for (size_t i = 0; i < colours.size(); ++i)
                    if (colours[i] == c) {
                        found = static_cast<int>(i);
                        break;
                    }
                if (found < 0) {
                    if (colours.size() >= 256) return false;
                    colours.push_back(c);
                    found = static_cast<int>(colours.size() - 1);
                }
                lastKey = c;
                lastIndex = found;
            }
            pic.pixels[k] = static_cast<uint8_t>(lastIndex);
        }
        pic.paletteSize = static_cast<uint32_t>(colours.size());
        for (size_t i = 0; i < colours.size(); ++i) {
            pic.palette[3 * i] = static_cast<uint8_t>(colours[i] >> 16);
            pic.palette[3 * i + 1] = static_cast<uint8_t>(colours[i] >> 8);
            pic.palette[3 * i + 2] = static_cast<uint8_t>(colours[i]);
        }
        return true;
    }

    std::string path_;
    std::vector<Picture> frames_;
};

}  // namespace

std::unique_ptr<PictureSource> OpenPictures(const std::vector<std::string>& inputs, std::string& error) {
    if (inputs.empty()) {
        error = "no input pictures given";
        return nullptr;
    }
    if (inputs.size() == 1 && EndsWith(inputs[0], ".gif")) {
        auto gif = std::make_unique<GifSource>();
        if (!gif->Open(inputs[0], error)) return nullptr;
        return gif;
    }
    std::vector<std::string> paths;
    if (inputs.size() == 1 && inputs[0].find('%') != std::string::npos) {
        if (!ValidPattern(inputs[0])) {
            error = inputs[0] + ": a pattern needs exactly one integer conversion such as %05d";
            return nullptr;
        }
        // A numbered sequence: starts at 0 or 1 and runs to the first gap.
        auto name = [&](int i) {
            char buf[4096];
            std::snprintf(buf, sizeof buf, inputs[0].c_str(), i);
            return std::string(buf);
        };
        int first = Exists(name(0)) ? 0 : 1;
        for (int i = first; Exists(name(i)); ++i) paths.push_back(name(i));
        if (paths.empty()) {
            error = inputs[0] + ": no file matches the pattern";
            return nullptr;
        }
    } else {
        for (const std::string& in : inputs) {
            if (EndsWith(in, ".gif")) {
                error = in + ": an animated GIF must be the only picture input";
                return nullptr;
            }
            paths.push_back(in);
        }
    }
    auto png = std::make_unique<PngSource>();
    if (!png->Open(paths, error)) return nullptr;
    return png;
}

}  // namespace movra::tool
