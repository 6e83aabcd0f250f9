/*
 * Turns a path or file URI into a small PNG in three steps that share the Source and Chosen
 * structs. ResolveInput fills Source from the argument and stat. Choose reads the header and size
 * table itself to apply the limits, then opens the decoder, decodes from frame 0 into one 8-bit
 * buffer, scores candidate frames by their spread of brightness, and scales the best through a
 * saved copy of its palette. WriteThumbnail stores the result with its text keys in a temporary
 * file and renames it. Failures return false with a phrase in error.
 */
#include "thumbnail.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include "movra/movra.h"

namespace movra::thumbnail {
namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Bytes outside the kept set become '%' and two upper-case hex digits, so a blank (0x20) turns
// into %20. '%' itself is not in the set and becomes %25, which keeps a file name containing "%41"
// from being decoded to "A" later. The loop variable is unsigned so that bytes above 127 shift and
// index correctly.
std::string PercentEncodePath(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-._~!$&'()*+,;=:@", c) != nullptr) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string Plural(uint64_t n, const char* unit) { return std::to_string(n) + " " + unit + (n == 1 ? "" : "s"); }

// What the decoder would be asked to hold, checked before it is asked.
bool CheckLimits(const Source& source, const Limits& limits, MovraHeader& header, std::string& error) {
    File file(std::fopen(source.path.c_str(), "rb"));
    if (!file) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    const size_t got = std::fread(&header, 1, sizeof header, file.get());
    // The magic is tested before the length, so a short file of another kind is called not a Movra
    // file, and only one that starts correctly is called truncated.
    if (got < 4 || std::memcmp(header.magic, "MVR2", 4) != 0) {
        error = "not a Movra file (it does not start with \"MVR2\")";
        return false;
    }
    if (got < sizeof header) {
        error = "truncated: " + Plural(source.size, "byte") + ", shorter than the 104-byte header";
        return false;
    }
    const uint32_t heightBits = (header.flags >> 1) & 3u;
    // Bits 1 and 2 of flags form a number, and the values 1 and 2 both double the height shown: a
    // stored height of 240 counts as 480 here. The limit therefore applies to the picture as
    // displayed, not as stored.
    const uint64_t shown = uint64_t{header.height} * ((heightBits == 1 || heightBits == 2) ? 2 : 1);
    const uint64_t pixels = uint64_t{header.width} * shown;
    if (pixels > limits.maxPixels) {
        error = "the picture (" + std::to_string(header.width) + " x " + std::to_string(shown) +
                ") is larger than a thumbnail is made from (" + Plural(limits.maxPixels, "pixel") + ")";
        return false;
    }
    // The ring frame has a record of its own beyond frameCount, so it counts towards the limit and
    // its entry is checked below too.
    const uint64_t records = uint64_t{header.frameCount} + ((header.flags & MVR_FLAG_RING_FRAME) ? 1 : 0);
    if (records > limits.maxRecords) {
        error = "the file has " + Plural(records, "record") + ", more than a thumbnail is made from (" +
                std::to_string(limits.maxRecords) + ")";
        return false;
    }
    // The largest record becomes the decoder's record buffer.
    std::array<uint32_t, 4096> sizes{};
    // The size table follows the header directly, so reading continues where the header ended. It
    // goes through a fixed array in pieces of at most 4096 entries, so memory here does not grow
    // with the record count: 10000 records are read as 4096, 4096 and 1808.
    for (uint64_t left = records; left > 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, sizes.size()));
        if (std::fread(sizes.data(), 4, n, file.get()) != n) break;  // the decoder says what is short
        for (size_t i = 0; i < n; ++i)
            if (sizes[i] > limits.maxRecordBytes) {
                error = "a frame record of " + Plural(sizes[i], "byte") + " is larger than a thumbnail is made from (" +
                        Plural(limits.maxRecordBytes, "byte") + ")";
                return false;
            }
        left -= n;
    }
    return true;
}

// Share of the most common colour and the spread of brightness: a frame
// is blank when nearly all of it is one colour or one brightness.
double Interest(const uint8_t* picture, size_t pixels, const uint8_t* palette) {
    // Pixels are counted per palette index first, so brightness is worked out at most 256 times
    // however large the picture is.
    std::array<uint64_t, 256> count{};
    for (size_t i = 0; i < pixels; ++i) ++count[picture[i]];
    double sum = 0, sum2 = 0;
    std::array<uint64_t, 256> byLuma{};
    for (int c = 0; c < 256; ++c) {
        if (count[c] == 0) continue;
        const int luma = (palette[3 * c] * 299 + palette[3 * c + 1] * 587 + palette[3 * c + 2] * 114) / 1000;
        // Counts are merged by brightness, so different palette entries that look equally bright
        // add up to one share. The weights sum to 1000, which keeps luma within 0 to 255 and so
        // inside the array.
        byLuma[static_cast<size_t>(luma)] += count[c];
        sum += double(luma) * double(count[c]);
        sum2 += double(luma) * double(luma) * double(count[c]);
    }
    const double n = double(pixels);
    const double mean = sum / n;
    // This is the standard deviation of brightness: a picture half at 0 and half at 100 has mean
    // 50, mean square 5000 and spread 50. Rounding can leave a tiny negative variance for a flat
    // picture, and the max keeps that out of sqrt.
    const double spread = std::sqrt(std::max(0.0, sum2 / n - mean * mean));
    const double top = double(*std::max_element(byLuma.begin(), byLuma.end())) / n;
    // Above 95 percent of one brightness the score is 0 whatever the spread, so a small bright
    // logo on black does not pass as a varied picture.
    return top > 0.95 ? 0.0 : spread;
}

// For a picture with 90 percent of its pixels at one brightness and 10 percent at another, the
// spread is 0.3 times the difference: a difference of 20 gives 6 and counts as blank, 30 gives 9
// and does not.
constexpr double kBlank = 8.0;  // brightness spread below which a frame looks empty

// The rounded mean colour of columns x0..x1 and rows y0..y1 (ends excluded).
void AverageBlock(const uint8_t* picture, uint32_t w, const uint8_t* palette, uint32_t x0, uint32_t x1, uint32_t y0,
                  uint32_t y1, uint8_t* o) {
    uint64_t r = 0, g = 0, b = 0;
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x) {
            const uint8_t* c = palette + 3 * size_t{picture[size_t{y} * w + x]};
            r += c[0];
            g += c[1];
            b += c[2];
        }
    // The block must hold at least one pixel, since n is the divisor below. Adding n / 2 first
    // rounds to nearest: a sum of 10 over 4 pixels gives (10 + 2) / 4 = 3.
    const uint64_t n = uint64_t{y1 - y0} * (x1 - x0);
    o[0] = static_cast<uint8_t>((r + n / 2) / n);
    o[1] = static_cast<uint8_t>((g + n / 2) / n);
    o[2] = static_cast<uint8_t>((b + n / 2) / n);
}

// Area average of the indexed picture through its palette.
Picture Scale(const uint8_t* picture, uint32_t w, uint32_t h, const uint8_t* palette, uint32_t size) {
    Picture out;
    const uint32_t longSide = std::max(w, h);
    // A picture that already fits keeps its size; nothing is enlarged.
    if (longSide <= size) {
        out.width = w;
        out.height = h;
    } else {
        // Both sides are scaled by size / longSide and rounded: 640 x 480 at size 256 gives 256 x
        // 192. A very thin picture would round to 0 on its short side, as 4096 x 1 does at 256, so
        // each side is held to at least 1.
        out.width = std::max<uint32_t>(1, static_cast<uint32_t>((uint64_t{w} * size + longSide / 2) / longSide));
        out.height = std::max<uint32_t>(1, static_cast<uint32_t>((uint64_t{h} * size + longSide / 2) / longSide));
    }
    out.rgb.resize(size_t{out.width} * out.height * 3);
    for (uint32_t oy = 0; oy < out.height; ++oy) {
        // Each block ends where the next begins, so no source row is skipped or counted twice.
        // With 480 rows going to 192, the first blocks are rows 0 to 1 and 2 to 4. Columns are
        // split the same way.
        const uint32_t y0 = static_cast<uint32_t>(uint64_t{oy} * h / out.height);
        const uint32_t y1 = std::max(y0 + 1, static_cast<uint32_t>(uint64_t{oy + 1} * h / out.height));
        for (uint32_t ox = 0; ox < out.width; ++ox) {
            const uint32_t x0 = static_cast<uint32_t>(uint64_t{ox} * w / out.width);
            const uint32_t x1 = std::max(x0 + 1, static_cast<uint32_t>(uint64_t{ox + 1} * w / out.width));
            AverageBlock(picture, w, palette, x0, x1, y0, y1, &out.rgb[(size_t{oy} * out.width + ox) * 3]);
        }
    }
    return out;
}

struct PngWriter {
    png_structp png = nullptr;
    png_infop info = nullptr;
    // Runs on each way out of WritePng, including the return after a libpng error, so no path
    // there needs its own cleanup.
    ~PngWriter() { png_destroy_write_struct(&png, &info); }
};

bool WritePng(std::FILE* file, const Source& source, const Chosen& chosen, std::string& error) {
    PngWriter w;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (w.png == nullptr) return error = "cannot make a PNG writer", false;
    w.info = png_create_info_struct(w.png);
    if (w.info == nullptr) return error = "cannot make a PNG writer", false;
    const Picture& p = chosen.picture;
    // The strings need a named array because the png_text entries below only point into them. The
    // size and time let a file manager tell whether the thumbnail still matches the file.
    const std::string keys[][2] = {
        {"Thumb::URI", source.uri},
        {"Thumb::MTime", std::to_string(source.mtime)},
        {"Thumb::Size", std::to_string(source.size)},
        {"Thumb::Mimetype", "video/x-movra"},
        {"Thumb::Image::Width", std::to_string(chosen.width)},
        {"Thumb::Image::Height", std::to_string(chosen.height)},
        {"Thumb::Movie::Length", std::to_string(chosen.durationMs / 1000)},
        {"Software", "movra-thumbnailer " MOVRA_VERSION},
    };
    png_text text[std::size(keys)];
    for (size_t i = 0; i < std::size(keys); ++i) {
        text[i] = png_text{};
        text[i].compression = PNG_TEXT_COMPRESSION_NONE;
        text[i].key = const_cast<char*>(keys[i][0].c_str());
        text[i].text = const_cast<char*>(keys[i][1].c_str());
        text[i].text_length = keys[i][1].size();
    }
    // With no error handlers given, libpng reports a failure by jumping back here. The objects
    // with destructors are all built above this line, so the jump skips none of them. The file
    // stays open for the caller to close.
    if (setjmp(png_jmpbuf(w.png))) return error = "cannot write the PNG", false;
    png_init_io(w.png, file);
    png_set_IHDR(w.png, w.info, p.width, p.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_text(w.png, w.info, text, static_cast<int>(std::size(keys)));
    png_write_info(w.png, w.info);
    for (uint32_t y = 0; y < p.height; ++y)
        png_write_row(w.png, const_cast<png_bytep>(&p.rgb[size_t{y} * p.width * 3]));
    png_write_end(w.png, w.info);
    return true;
}

}  // namespace

bool ResolveInput(const std::string& input, Source& source, std::string& error) {
    source = Source{};
    std::string path = input;
    if (input.rfind("file:", 0) == 0) {
        std::string rest = input.substr(5);
        if (rest.rfind("//", 0) == 0) {
            rest = rest.substr(2);
            const size_t slash = rest.find('/');
            const std::string host = rest.substr(0, slash);
            if (slash == std::string::npos || (!host.empty() && host != "localhost")) {
                error = "not a local file URI";
                return false;
            }
            rest = rest.substr(slash);
        }
        path.clear();
        for (size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] == '%') {
                // Both digits must exist before they are read: in "%4" at the end of the text i +
                // 2 reaches the size, which gives -1 and an error.
                const int hi = i + 2 < rest.size() ? HexDigit(rest[i + 1]) : -1;
                const int lo = i + 2 < rest.size() ? HexDigit(rest[i + 2]) : -1;
                if (hi < 0 || lo < 0) {
                    error = "a malformed URI";
                    return false;
                }
                path += static_cast<char>(hi * 16 + lo);
                i += 2;
            } else {
                path += rest[i];
            }
        }
        // A decoded %00 would end the path early in the C calls, so that a different file would be
        // opened than the URI names.
        if (path.find('\0') != std::string::npos) {
            error = "a malformed URI";
            return false;
        }
    } else if (input.find("://") != std::string::npos && input.find('/') > input.find("://")) {
        error = "not a local file URI";
        return false;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "is a directory";
        return false;
    }
    // Pipes and devices are turned away before fopen, which could otherwise wait for as long as a
    // pipe has no writer.
    if (!S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return false;
    }
    source.path = path;
    source.size = static_cast<uint64_t>(st.st_size);
    source.mtime = static_cast<int64_t>(st.st_mtime);
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) != nullptr) absolute = std::string(cwd) + "/" + path;
    }
    // A URI given by the caller is stored unchanged, because the same path can be encoded in more
    // than one way and the key should match what the caller asked for.
    source.uri = input.rfind("file:", 0) == 0 ? input : "file://" + PercentEncodePath(absolute);
    return true;
}

bool Choose(const Source& source, uint32_t size, const Limits& limits, Chosen& out, std::string& error) {
    // The clock starts before the limits are checked and the file is opened, so that time counts
    // against the deadline too.
    const auto start = std::chrono::steady_clock::now();
    MovraHeader header{};
    if (!CheckLimits(source, limits, header, error)) return false;
    // Interlaced files are shown with every row, not every other one.
    const uint32_t heightBits = (header.flags >> 1) & 3u;
    const uint32_t options = MOVRA_OPT_NEVER_SKIP | (heightBits == 1 ? MOVRA_OPT_DOUBLE : 0u);
    // A ring of the smallest size: only the record buffer grows with the file.
    Movra* movra = MovraOpen(source.path.c_str(), options, 0);
    if (movra == nullptr) {
        const char* why = MovraOpenError();
        error = why != nullptr && why[0] != '\0' ? why : "the decoder rejected the file";
        return false;
    }
    // The size comes from the decoder's own header, not the one read above, so the buffer matches
    // the picture the decoder writes.
    const uint32_t w = movra->header.width, h = movra->header.height, frames = movra->header.frameCount;
    const size_t pixels = size_t{w} * h;
    std::vector<uint8_t> picture(pixels, 0), best;
    std::array<uint8_t, 768> bestPalette{};
    MovraSetOutputBuffer(movra, 0, 0, w, h, picture.data(), 0);
    out.width = w;
    out.height = h;
    // The period is in hundredths of a millisecond: 300 frames at 6667 give 20001 ms. A period of
    // 0 gives a length of 0.
    out.durationMs = uint64_t{frames} * movra->period / 100;
    // Scores are never negative, so -1 means no candidate yet, and even a blank frame with score 0
    // replaces it.
    double bestInterest = -1;
    uint32_t bestFrame = 0;
    // Candidates at a tenth, two tenths, ... of the way in; the first that
    // is not blank wins, else the most varied one seen.
    uint32_t step = 1;
    // With 300 frames the candidates are 30, 60, 90 and so on. Below 10 frames the first candidate
    // is frame 0.
    uint32_t next = frames / 10;
    uint64_t decoded = 0;
    bool ok = movra->output != nullptr;
    if (!ok) error = "not enough memory for the picture";
    for (uint32_t f = 0; ok && f < frames; ++f) {
        if (movra->readFailed) {
            // A file cut short keeps the last frame that could be read.
            if (bestInterest < 0 && f > 0) {
                bestInterest = Interest(picture.data(), pixels, movra->palette);
                bestFrame = f - 1;
                best = picture;
                std::memcpy(bestPalette.data(), movra->palette, 768);
            }
            ok = bestInterest >= 0;
            if (!ok) error = "read failed at record " + std::to_string(movra->currentFrame) +
                             " (the file is shorter than its tables say)";
            break;
        }
        MovraFrameDecode(movra);
        while (MovraNextChangedRect(movra, 1) != 0) {
        }
        decoded += pixels;
        out.framesDecoded = f + 1;
        // The budget asks whether one more picture would exceed it: at 4096 x 4096 the default
        // allows 16 pictures. The tests come after the decode, so the first frame is always
        // decoded, and one slow frame can overrun the deadline.
        const bool outOfTime =
            decoded + pixels > limits.pixelBudget ||
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > limits.seconds;
        if (f == next || f + 1 == frames || outOfTime) {
            const double interest = Interest(picture.data(), pixels, movra->palette);
            // Equal scores keep the earlier frame. The palette is copied with the pixels because
            // later frames may change it, and the indices would then show wrong colours.
            if (interest > bestInterest) {
                bestInterest = interest;
                bestFrame = f;
                best = picture;
                std::memcpy(bestPalette.data(), movra->palette, 768);
            }
            if (interest >= kBlank || outOfTime) break;
            ++step;
            // In short files two tenths can fall on the same frame, so the next candidate is at
            // least f + 1: with 5 frames, each one is tried in turn.
            next = std::max(f + 1, static_cast<uint32_t>(uint64_t{frames} * std::min<uint32_t>(step, 10) / 10));
        }
        if (f + 1 < frames) MovraAdvance(movra);
    }
    MovraClose(movra);
    if (!ok) return false;
    out.frame = bestFrame;
    out.picture = Scale(best.data(), w, h, bestPalette.data(), size);
    return true;
}

bool WriteThumbnail(const std::string& output, const Source& source, const Chosen& chosen, std::string& error) {
    const size_t slash = output.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : output.substr(0, slash + 1);
    // The temporary file sits in the directory of the output because rename cannot cross file
    // systems, and within one it replaces the old file in a single step. "out/a.png" gives
    // "out/.movra-thumbnail-XXXXXX".
    std::string temp = (slash == std::string::npos ? std::string("./") : dir) + ".movra-thumbnail-XXXXXX";
    // mkstemp writes the chosen name over the X characters, so it needs a writable, zero-ended
    // buffer; temp takes the real name back afterwards.
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        error = std::string("cannot write: ") + std::strerror(errno);
        return false;
    }
    temp = name.data();
    std::FILE* file = fdopen(fd, "wb");
    bool ok = file != nullptr && WritePng(file, source, chosen, error);
    if (file != nullptr) {
        // Buffered data may reach the disk only at fclose, so a full disk can first show up here.
        // The file is closed even after a failed write, and testing ok keeps the earlier message.
        if (std::fclose(file) != 0 && ok) {
            error = std::string("cannot write: ") + std::strerror(errno);
            ok = false;
        }
    } else {
        // fclose also closes fd, so it is closed by hand only when fdopen failed.
        close(fd);
        error = "cannot write the PNG";
    }
    if (ok) {
        if (std::rename(temp.c_str(), output.c_str()) != 0) {
            error = std::string("cannot write: ") + std::strerror(errno);
            ok = false;
        }
    }
    if (!ok) unlink(temp.c_str());
    return ok;
}

}  // namespace movra::thumbnail
