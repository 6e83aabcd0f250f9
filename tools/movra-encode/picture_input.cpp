/*
 * Turns the input paths into one PictureSource that delivers equally sized pictures by index,
 * either from PNG files or from the frames of one GIF. OpenPictures chooses the source, whose Open
 * checks the input and its sizes before Load decodes a picture. PNG files are read independently
 * on each Load, while the GIF source keeps a decoder and a canvas between calls, because a frame
 * builds on those before it. Failures come back as false or null, with a text in error that names
 * the input.
 */
#include "picture_input.h"

#include <gif_lib.h>
#include <png.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "movra/movra.h"

namespace movra::tools {
namespace {

// Regular files only, so a folder that happens to bear a numbered name ends a sequence.
bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Lower(std::string s) {
    // tolower is undefined for negative values, which a plain char may hold for bytes above 127.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Only s is lowered, so tail must be given in lower case: "CLIP.GIF" ends with ".gif".
bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && Lower(s.substr(s.size() - tail.size())) == tail;
}

struct PngError {
    std::string message;
};

// libpng does not allow an error handler to return. The message is copied first, then the jump
// lands at the setjmp in ReadPng, which reports it.
void OnPngError(png_structp png, png_const_charp msg) {
    auto* e = static_cast<PngError*>(png_get_error_ptr(png));
    e->message = msg;
    png_longjmp(png, 1);
}
// Replaces libpng's default handler, which would print warnings to stderr.
void OnPngWarning(png_structp, png_const_charp) {}

// The open file and libpng's structures of one read, released however the
// read ends.
struct PngRead {
    explicit PngRead(const std::string& path) : fp(std::fopen(path.c_str(), "rb")) {}
    ~PngRead() {
        // info may still be null here, when its creation failed; libpng accepts that.
        if (png != nullptr) png_destroy_read_struct(&png, &info, nullptr);
        if (fp != nullptr) std::fclose(fp);
    }
    PngRead(const PngRead&) = delete;
    PngRead& operator=(const PngRead&) = delete;

    FILE* fp;
    png_structp png = nullptr;
    png_infop info = nullptr;
    // libpng keeps a pointer to this member for OnPngError, so it has to live as long as png does.
    PngError error;
};

// Transparent pixels are shown over black (an opaque picture's alpha is the
// filler's 255 throughout).
void OverBlack(Picture& out) {
    for (size_t i = 0; i < out.pixels.size(); i += 4) {
        const uint32_t a = out.pixels[i + 3];
        // Noted before the alpha is overwritten below, as afterwards nothing in the pixels tells
        // that the picture had transparency.
        out.transparent = out.transparent || a != 255;
        // Adding 127 rounds to the nearest value: 201 at alpha 128 is 100.89 and becomes 101. At
        // alpha 255 a value stays as it is, at alpha 0 it becomes 0.
        for (int k = 0; k < 3; ++k) out.pixels[i + k] = static_cast<uint8_t>((out.pixels[i + k] * a + 127) / 255);
        out.pixels[i + 3] = 255;
    }
}

// Empty when every index lies inside the palette, else the first one
// past it (the largest index is found first, as almost every picture passes).
std::string IndexBeyondPalette(const Picture& out) {
    uint8_t top = 0;
    for (uint8_t p : out.pixels) top = std::max(top, p);
    if (top < out.paletteSize) return {};
    for (uint8_t p : out.pixels)
        if (p >= out.paletteSize)
            return "pixel index " + std::to_string(p) + " beyond the palette's " + std::to_string(out.paletteSize) +
                   " colours";
    return {};
}

// Sets up libpng to deliver one byte (indexed) or four (RGBA) a pixel, and
// takes the palette; true when the picture needs OverBlack.
bool SetUpPixels(png_structp png, png_infop info, Picture& out) {
    const int colourType = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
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
        // Unpacks 1, 2 and 4 bit indices to one byte each, without scaling them.
        if (depth < 8) png_set_packing(png);
        return false;
    }
    if (depth == 16) png_set_strip_16(png);
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    // Only grey pictures get here with fewer than 8 bits. Their values are scaled to the full
    // range, so a 1-bit white becomes 255 and not 1.
    if (depth < 8) png_set_expand(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    // The fourth byte comes from the file's own alpha, from a tRNS chunk or from the filler. The
    // filler is added just when neither of the others exists, so a pixel ends up with four bytes
    // in each case.
    const bool opaque = !(colourType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS);
    if (opaque) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    return !opaque;
}

// Reads a PNG's header only (infoOnly) or the whole picture.
bool ReadPng(const std::string& path, Picture& out, bool infoOnly, std::string& error) {
    PngRead r(path);
    if (!r.fp) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    uint8_t sig[8];
    if (std::fread(sig, 1, 8, r.fp) != 8 || png_sig_cmp(sig, 0, 8) != 0) {
        error = path + ": not a PNG file";
        return false;
    }
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r.error, OnPngError, OnPngWarning);
    r.info = r.png ? png_create_info_struct(r.png) : nullptr;
    if (!r.png || !r.info) {
        error = path + ": out of memory";
        return false;
    }
    // Declared before the setjmp, so that an error's jump back does not leave its scope and skip
    // its destructor; r stands above for the same reason.
    std::vector<png_bytep> rows;
    // Returns 0 when first passed. An error in one of the libpng calls below comes back here with
    // 1 and ends the read as a failure.
    if (setjmp(png_jmpbuf(r.png))) {
        error = path + ": unreadable PNG: " + r.error.message;
        return false;
    }
    png_init_io(r.png, r.fp);
    // The signature was already taken from the file above, so libpng must not look for it again.
    png_set_sig_bytes(r.png, 8);
    png_read_info(r.png, r.info);
    out.width = png_get_image_width(r.png, r.info);
    out.height = png_get_image_height(r.png, r.info);
    out.indexed = png_get_color_type(r.png, r.info) == PNG_COLOR_TYPE_PALETTE;
    // Checked before the pixels are allocated, so a header with huge dimensions costs no memory.
    // The header-only read of Open passes through here too.
    if (std::string tooLarge = CheckPictureSize(out.width, out.height); !tooLarge.empty()) {
        error = path + ": " + tooLarge;
        return false;
    }
    if (infoOnly) return true;
    const bool alpha = SetUpPixels(r.png, r.info, out);
    // Lets png_read_image merge the passes of an interlaced file. Like the requests in
    // SetUpPixels, it has to come before png_read_update_info, which fixes the row layout.
    png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    const size_t bpp = out.indexed ? 1 : 4;
    // The rows below are spaced at exactly bpp * width bytes, 400 for an RGBA picture 100 wide. If
    // libpng were to deliver longer rows, it would write past them.
    if (png_get_rowbytes(r.png, r.info) != bpp * out.width) {
        error = path + ": unsupported PNG layout";
        return false;
    }
    out.pixels.assign(bpp * out.width * out.height, 0);
    rows.resize(out.height);
    for (uint32_t y = 0; y < out.height; ++y) rows[y] = out.pixels.data() + bpp * out.width * y;
    png_read_image(r.png, rows.data());
    // Reads on to the end chunk, so a file cut off after its picture data fails as well.
    png_read_end(r.png, nullptr);
    if (out.indexed) {
        if (std::string beyond = IndexBeyondPalette(out); !beyond.empty()) {
            error = path + ": " + beyond;
            return false;
        }
    } else if (alpha) {
        OverBlack(out);
    }
    return true;
}

// One %d-style conversion (flags and width allowed), any number of %%.
bool ValidPattern(const std::string& p) {
    // OpenPictures hands the pattern to snprintf with a single int, so whatever passes here must
    // consume exactly that. "a%05d.png" passes; "%s", "%ld", "%d_%d" and a lone % at the end do
    // not.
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
        // Continues after the conversion letter, as the loop's own step moves past j.
        i = j;
    }
    return conversions == 1;
}

// A list of PNG files. Only the paths are kept, and each Load reads its file again.
class PngSource : public PictureSource {
public:
    bool Open(std::vector<std::string> paths, std::string& error) {
        paths_ = std::move(paths);
        files_ = paths_;
        if (paths_.empty()) {
            error = "no pictures given";
            return false;
        }
        for (size_t i = 0; i < paths_.size(); ++i) {
            Picture p;
            // Reads just the header, so opening a long sequence decodes no pixels.
            if (!ReadPng(paths_[i], p, true, error)) return false;
            if (i == 0) {
                width_ = p.width;
                height_ = p.height;
            } else if (p.width != width_ || p.height != height_) {
                error = paths_[i] + ": picture is " + std::to_string(p.width) + "x" + std::to_string(p.height) +
                        ", the first one is " + std::to_string(width_) + "x" + std::to_string(height_);
                return false;
            }
            // One true-colour picture makes the whole source true-colour; Load then converts the
            // indexed ones, so that all pictures have the same form.
            indexed_ = indexed_ && p.indexed;
        }
        return true;
    }
    size_t Count() const override { return paths_.size(); }
    std::string Name(size_t i) const override { return paths_[i]; }
    bool Load(size_t i, Picture& out, std::string& error) override {
        if (!ReadPng(paths_[i], out, false, error)) return false;
        // The file is read anew after Open checked it and may have been replaced since.
        if (out.width != width_ || out.height != height_) {
            error = paths_[i] + ": picture changed size while encoding";
            return false;
        }
        if (out.indexed && !indexed_) {
            // Mixed input: indexed pictures join the true-colour ones.
            std::vector<uint8_t> rgba(size_t{4} * out.width * out.height);
            // Index 5 takes palette bytes 15 to 17. ReadPng has already refused indices beyond the
            // palette.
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

// Frames of an animated GIF, composited as a viewer shows them. Frames are
// decoded when they are asked for, so only the canvas is kept in memory,
// as indices into the colours it shows (at most 256, as the format needs).
class GifSource : public PictureSource {
public:
    ~GifSource() override { Close(); }

    bool Open(const std::string& path, std::string& error) {
        path_ = path;
        files_ = {path};
        // A first pass counts the frames and reads their delays, skipping
        // the picture data.
        if (!Start(error)) return false;
        GraphicsControlBlock control = NoControl();
        for (;;) {
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif_, &type) == GIF_ERROR) return GifFail(error);
            if (type == TERMINATE_RECORD_TYPE) break;
            if (type == EXTENSION_RECORD_TYPE) {
                if (!ReadExtension(control, error)) return false;
            } else if (type == IMAGE_DESC_RECORD_TYPE) {
                if (DGifGetImageDesc(gif_) == GIF_ERROR) return GifFail(error);
                // The number of delays is also this frame's number, as its own delay is added only
                // after its data has been skipped.
                if (!CheckFrame(delays_.size(), error)) return false;
                int codeSize = 0;
                GifByteType* block = nullptr;
                // Steps over the compressed blocks without decoding them; a null block marks the
                // end of the frame's data.
                if (DGifGetCode(gif_, &codeSize, &block) == GIF_ERROR) return GifFail(error);
                while (block != nullptr)
                    if (DGifGetCodeNext(gif_, &block) == GIF_ERROR) return GifFail(error);
                // Delays count hundredths of a second. 0 and 1 become 10, a tenth of a second,
                // while 2 and more stay as they are.
                delays_.push_back(control.DelayTime <= 1 ? 10u : static_cast<uint32_t>(control.DelayTime));
                // A control block applies to the one frame that follows it, so the next frame
                // starts without.
                control = NoControl();
            }
        }
        // The decoder can only move forward and now stands at the end. Closing it makes the first
        // Load start over.
        Close();
        if (delays_.empty()) {
            error = path_ + ": unreadable GIF: no frames";
            return false;
        }
        return true;
    }
    size_t Count() const override { return delays_.size(); }
    std::string Name(size_t i) const override { return path_ + " (frame " + std::to_string(i) + ")"; }
    bool Load(size_t i, Picture& out, std::string& error) override {
        // Frames can only be reached in order. With next_ at 5, asking for 7 decodes 5, 6 and 7;
        // asking for 4, the frame just shown, starts again and decodes 0 to 4. Loading in rising
        // order therefore decodes each frame once.
        if (gif_ == nullptr || i < next_) {
            if (!Start(error)) return false;
            canvas_.assign(size_t{width_} * height_, 0);
            colours_.assign(1, 0);  // unwritten pixels are black
            saved_.clear();
            disposal_ = DISPOSAL_UNSPECIFIED;
        }
        while (next_ <= i)
            if (!DecodeNext(error)) return false;
        out.width = width_;
        out.height = height_;
        out.indexed = true;
        // Copied, not moved, because the next frame is drawn over this canvas.
        out.pixels = canvas_;
        out.palette.fill(0);
        out.paletteSize = static_cast<uint32_t>(colours_.size());
        for (size_t k = 0; k < colours_.size(); ++k) {
            out.palette[3 * k] = static_cast<uint8_t>(colours_[k] >> 16);
            out.palette[3 * k + 1] = static_cast<uint8_t>(colours_[k] >> 8);
            out.palette[3 * k + 2] = static_cast<uint8_t>(colours_[k]);
        }
        return true;
    }

private:
    // Stands for a frame without a control block. The transparent entry must be set explicitly,
    // since the zero of an empty block would make entry 0 transparent.
    static GraphicsControlBlock NoControl() {
        GraphicsControlBlock c{};
        c.DisposalMode = DISPOSAL_UNSPECIFIED;
        c.TransparentColor = NO_TRANSPARENT_COLOR;
        return c;
    }

    // Opens the file at its first frame, closing an earlier decoder. It resets only the reader and
    // the size; Load resets the canvas and what belongs to it.
    bool Start(std::string& error) {
        Close();
        int err = 0;
        gif_ = DGifOpenFileName(path_.c_str(), &err);
        if (gif_ == nullptr) {
            const char* why = GifErrorString(err);  // null for codes giflib has no text for
            error = path_ + ": cannot open GIF: " + (why ? why : "not a readable GIF file");
            return false;
        }
        next_ = 0;
        width_ = static_cast<uint32_t>(gif_->SWidth);
        height_ = static_cast<uint32_t>(gif_->SHeight);
        if (width_ == 0 || height_ == 0) {
            error = path_ + ": the GIF's screen is empty (" + std::to_string(width_) + "x" + std::to_string(height_) + ")";
            return false;
        }
        if (std::string tooLarge = CheckPictureSize(width_, height_); !tooLarge.empty()) {
            error = path_ + ": " + tooLarge;
            return false;
        }
        return true;
    }
    // Does nothing when no file is open, so Start and the destructor can call it in any state.
    void Close() {
        if (gif_ == nullptr) return;
        int err = 0;
        DGifCloseFile(gif_, &err);
        gif_ = nullptr;
    }
    // Returns false so that callers can return its result directly. It reads gif_->Error and so
    // needs an open decoder.
    bool GifFail(std::string& error) {
        const char* why = GifErrorString(gif_->Error);
        error = path_ + ": unreadable GIF: " + (why ? why : "damaged data");
        return false;
    }

    bool ReadExtension(GraphicsControlBlock& control, std::string& error) {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif_, &code, &block) == GIF_ERROR) return GifFail(error);
        // A block begins with its length, so the control data starts one byte later and needs at
        // least four bytes.
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4)
            DGifExtensionToGCB(block[0], block + 1, &control);
        // The remaining blocks have to be read, wanted or not, before the decoder can go on to the
        // next record.
        while (block != nullptr)
            if (DGifGetExtensionNext(gif_, &block) == GIF_ERROR) return GifFail(error);
        return true;
    }

    // The frame just described: a size and a colour table.
    bool CheckFrame(size_t f, std::string& error) const {
        const GifImageDesc& d = gif_->Image;
        if (d.Width <= 0 || d.Height <= 0) {
            error = path_ + ": frame " + std::to_string(f) + " is empty";
            return false;
        }
        if (d.ColorMap == nullptr && gif_->SColorMap == nullptr) {
            error = path_ + ": frame " + std::to_string(f) + " has no colour table";
            return false;
        }
        return true;
    }

    // Index of a colour on the canvas, adding it (dropping colours no longer
    // shown when the table is full); -1 when 256 are in use.
    int ColourIndex(uint32_t key) {
        for (size_t k = 0; k < colours_.size(); ++k)
            if (colours_[k] == key) return static_cast<int>(k);
        // Compact renumbers the canvas, so an index obtained before this call may no longer be
        // valid after it.
        if (colours_.size() == 256) Compact();
        if (colours_.size() == 256) return -1;
        colours_.push_back(key);
        return static_cast<int>(colours_.size() - 1);
    }
    // The saved canvas counts as shown, because Dispose may bring it back.
    void Compact() {
        std::array<bool, 256> used{};
        for (uint8_t v : canvas_) used[v] = true;
        for (uint8_t v : saved_) used[v] = true;
        KeepColours(used);
        // The entries refer to the old numbering; TakeColours sets those that the next frame
        // needs.
        lut_.fill(-1);
    }
    // Keeps the colours marked in `keep`, in their order, and renumbers the
    // canvas and the saved canvas to them (pixels of other colours become 0).
    void KeepColours(const std::array<bool, 256>& keep) {
        // Keeping colours 0 and 2 of three maps 0 to 0 and 2 to 1, while pixels of colour 1 fall
        // to 0. A caller may therefore drop a colour only if no pixel shows it or if its pixels
        // are about to be drawn over.
        std::array<uint8_t, 256> renumber{};
        std::vector<uint32_t> kept;
        for (size_t k = 0; k < colours_.size(); ++k)
            if (keep[k]) {
                renumber[k] = static_cast<uint8_t>(kept.size());
                kept.push_back(colours_[k]);
            }
        for (uint8_t& v : canvas_) v = renumber[v];
        for (uint8_t& v : saved_) v = renumber[v];
        colours_.swap(kept);
    }

    // The part of a frame that lies on the screen.
    struct Clip {
        // x1 and y1 lie just outside. For a frame wholly off the screen x1 or y1 is not above its
        // start, and Width or Height gives 0.
        long x0, y0, x1, y1;
        size_t Width() const { return x1 > x0 ? static_cast<size_t>(x1 - x0) : 0; }
        size_t Height() const { return y1 > y0 ? static_cast<size_t>(y1 - y0) : 0; }
        bool Holds(size_t x, size_t y) const {
            const long lx = static_cast<long>(x), ly = static_cast<long>(y);
            return lx >= x0 && lx < x1 && ly >= y0 && ly < y1;
        }
    };
    // A frame 20 wide at column 90 of a 100-wide screen keeps columns 90 to 99. The sums are
    // formed in long before they are cut to the screen.
    Clip OnScreen(const GifImageDesc& d) const {
        return {std::max<long>(d.Left, 0), std::max<long>(d.Top, 0), std::min<long>(long{d.Left} + d.Width, width_),
                std::min<long>(long{d.Top} + d.Height, height_)};
    }
    // A frame's colour table and its transparent entry.
    struct FrameColours {
        // Belongs to giflib and is valid only until it moves to another frame, so it is used
        // within a single DecodeNext.
        const ColorMapObject* map;
        int transparent;
        // An index past the table counts as transparent: with 4 colours, index 4 leaves the canvas
        // as it was. Key may only be called for indices that pass here.
        bool Opaque(int c) const { return c != transparent && c < map->ColorCount; }
        uint32_t Key(int c) const {
            const GifColorType& rgb = map->Colors[c];
            return uint32_t{rgb.Red} << 16 | uint32_t{rgb.Green} << 8 | rgb.Blue;
        }
    };

    // Draws frame next_ onto the canvas. The order matters: the last frame's disposal first, then
    // a copy of the canvas if this frame is to be undone, then the colours, and the pixels last,
    // when lut_ is ready.
    bool DecodeNext(std::string& error) {
        if (!Dispose(error)) return false;
        GraphicsControlBlock control = NoControl();
        if (!NextImage(control, error)) return false;
        const GifImageDesc d = gif_->Image;
        const FrameColours colours{d.ColorMap ? d.ColorMap : gif_->SColorMap, control.TransparentColor};
        disposal_ = control.DisposalMode;
        area_ = d;
        // Taken before TakeColours, which must keep the saved canvas's colours and renumber it
        // together with the canvas.
        if (disposal_ == DISPOSE_PREVIOUS) saved_ = canvas_;
        const Clip clip = OnScreen(d);
        // The pixels come first because TakeColours needs to know which parts of the canvas they
        // cover.
        if (!ReadPixels(d, clip, error) || !TakeColours(clip, colours, error)) return false;
        for (size_t y = 0; y < clip.Height(); ++y)
            for (size_t x = 0; x < clip.Width(); ++x) {
                const uint8_t c = frame_[y * clip.Width() + x];
                if (colours.Opaque(c))
                    canvas_[(y + static_cast<size_t>(clip.y0)) * width_ + x + static_cast<size_t>(clip.x0)] =
                        static_cast<uint8_t>(lut_[c]);
            }
        ++next_;
        return true;
    }

    // The previous frame's disposal, which comes before this frame is drawn.
    bool Dispose(std::string& error) {
        if (disposal_ == DISPOSE_BACKGROUND) {
            // The area is cleared to black here, not to the file's background colour. Black may
            // have been dropped from the table and has to be found or added again.
            const int black = ColourIndex(0);
            if (black < 0) return TooManyColours(next_, error);
            // area_ is still the previous frame's, as DecodeNext sets it only after this.
            ForEachCanvasPixel(area_, [&](size_t at) { canvas_[at] = static_cast<uint8_t>(black); });
        } else if (disposal_ == DISPOSE_PREVIOUS && !saved_.empty()) {
            canvas_.swap(saved_);
            // An empty saved_ means that nothing is to be restored, and its colours no longer take
            // up room in the table.
            saved_.clear();
        }
        return true;
    }

    // Reads up to the next frame's descriptor, with the control block before it.
    bool NextImage(GraphicsControlBlock& control, std::string& error) {
        for (;;) {
            GifRecordType type = UNDEFINED_RECORD_TYPE;
            if (DGifGetRecordType(gif_, &type) == GIF_ERROR) return GifFail(error);
            // Open counted more frames than the file now holds.
            if (type == TERMINATE_RECORD_TYPE) {
                error = path_ + ": the GIF changed while it was read";
                return false;
            }
            if (type == EXTENSION_RECORD_TYPE) {
                if (!ReadExtension(control, error)) return false;
                continue;
            }
            if (type != IMAGE_DESC_RECORD_TYPE) continue;
            if (DGifGetImageDesc(gif_) == GIF_ERROR) return GifFail(error);
            return CheckFrame(next_, error);
        }
    }

    // The frame's pixels within the screen, as indices of its colour table.
    bool ReadPixels(const GifImageDesc& d, const Clip& clip, std::string& error) {
        const size_t rw = clip.Width();
        frame_.assign(rw * clip.Height(), 0);
        // Holds a full row of the frame, including columns off the screen, since rows are decoded
        // whole.
        std::vector<GifPixelType> line(static_cast<size_t>(d.Width));
        // Interlaced pictures send rows in four passes.
        static constexpr int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
        // For a frame 10 high the passes bring rows 0 and 8, then 4, then 2 and 6, then 1, 3, 5, 7
        // and 9.
        const int passes = d.Interlace ? 4 : 1;
        for (int pass = 0; pass < passes; ++pass)
            for (int y = d.Interlace ? kStart[pass] : 0; y < d.Height; y += d.Interlace ? kStep[pass] : 1) {
                // Rows off the screen are read too, because the compressed data runs on from row
                // to row; only the copy below is skipped.
                if (DGifGetLine(gif_, line.data(), d.Width) == GIF_ERROR) return GifFail(error);
                const long cy = long{d.Top} + y;
                if (cy < clip.y0 || cy >= clip.y1 || rw == 0) continue;
                std::memcpy(&frame_[static_cast<size_t>(cy - clip.y0) * rw], &line[static_cast<size_t>(clip.x0 - d.Left)],
                            rw);
            }
        return true;
    }

    // The colours on show once the frame is drawn: what it leaves of the
    // canvas (and of a saved canvas) and what it brings, with lut_ set for
    // the latter. Counted before drawing, since a frame may replace every
    // colour at once.
    bool TakeColours(const Clip& clip, const FrameColours& colours, std::string& error) {
        // The two sets use different numberings: keep is marked by canvas index, brings by index
        // in the frame's own table. A canvas pixel's colour stays if the pixel lies outside the
        // frame or under a transparent pixel of it.
        std::array<bool, 256> keep{}, brings{};
        const size_t rw = clip.Width();
        for (size_t y = 0; y < height_; ++y)
            for (size_t x = 0; x < width_; ++x)
                if (!clip.Holds(x, y) ||
                    !colours.Opaque(frame_[(y - static_cast<size_t>(clip.y0)) * rw + (x - static_cast<size_t>(clip.x0))]))
                    keep[canvas_[y * width_ + x]] = true;
        for (uint8_t v : saved_) keep[v] = true;
        for (uint8_t c : frame_)
            if (colours.Opaque(c)) brings[c] = true;
        // Pixels of colours no longer shown are all drawn over.
        KeepColours(keep);
        // If 200 colours are shown, the frame leaves 150 of them visible and brings 120, of which
        // 20 are among those, the table ends at 250 and fits, though 200 and 120 together would
        // not.
        for (int c = 0; c < 256; ++c) {
            if (!brings[c]) continue;
            const uint32_t key = colours.Key(c);
            size_t k = 0;
            while (k < colours_.size() && colours_[k] != key) ++k;
            // The search also finds colours added in this loop, so equal entries of the frame's
            // table share one place on the canvas.
            if (k == colours_.size()) {
                if (colours_.size() == 256) return TooManyColours(next_, error);
                colours_.push_back(key);
            }
            lut_[c] = static_cast<int>(k);
        }
        return true;
    }

    // Calls f with the position in canvas_ of each pixel of d on the screen: column 3 of row 2 on
    // a canvas 10 wide is 23.
    template <typename F>
    void ForEachCanvasPixel(const GifImageDesc& d, F f) const {
        const Clip clip = OnScreen(d);
        for (long y = clip.y0; y < clip.y1; ++y)
            for (long x = clip.x0; x < clip.x1; ++x) f(static_cast<size_t>(y) * width_ + static_cast<size_t>(x));
    }
    bool TooManyColours(size_t f, std::string& error) const {
        error = path_ + ": frame " + std::to_string(f) + " shows more than 256 colours";
        return false;
    }

    std::string path_;
    GifFileType* gif_ = nullptr;
    size_t next_ = 0;  // the frame DecodeNext reads
    // canvas_ and saved_ hold indices into colours_, frame_ those of the frame's own table. saved_
    // is filled only while the frame last drawn is to be undone.
    std::vector<uint8_t> canvas_, saved_, frame_;
    // Each colour is 0xRRGGBB, at the place that the canvas uses as its index.
    std::vector<uint32_t> colours_;
    // From the frame's table index to the canvas index; valid only for colours that the current
    // frame brings.
    std::array<int, 256> lut_{};
    // How and where the frame last drawn is to be removed. This waits until the next frame is
    // decoded, so Load still shows the frame in place.
    int disposal_ = DISPOSAL_UNSPECIFIED;
    GifImageDesc area_{};
};
}  // namespace

// Empty when the size fits; exact limits are allowed. The sides are tested before the product,
// which therefore stays small enough for 64 bits.
std::string CheckPictureSize(uint64_t width, uint64_t height) {
    if (width <= MOVRA_MAX_SIDE && height <= MOVRA_MAX_SIDE && width * height <= MOVRA_MAX_PIXELS) return {};
    return "picture is " + std::to_string(width) + "x" + std::to_string(height) + ", beyond what a Movra file holds (" +
           std::to_string(MOVRA_MAX_SIDE) + " pixels a side, " + std::to_string(MOVRA_MAX_PIXELS) + " in all)";
}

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
    // A % has this meaning only in a sole input; among several inputs it is an ordinary character
    // of a name.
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
        // With files 1, 2 and 4 the sequence is 1 and 2. One that begins at 5 is not found, as
        // only 0 and 1 are tried as starts.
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

}  // namespace movra::tools
