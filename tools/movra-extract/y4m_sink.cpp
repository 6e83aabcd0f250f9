/*
 * Converts palette pictures to planar YUV and writes them as a stream. Open comes first; the first
 * Frame call also writes the stream header, because the picture size is known only then. Each
 * frame's palette is converted once into a table of 256 colours, through which its pixels are
 * looked up. Finish reports late write errors, and the destructor closes a file that Finish did
 * not reach.
 */
#include "y4m_sink.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <numeric>

namespace movra::tools {

// White gives 16 + 219 = 235 for y, and 128 for both chroma values as their factors sum to 0. Pure
// blue gives 41, 240 and 110. Results stay within 16 to 240, so no clamping is needed.
Yuv Bt601Limited(uint8_t r, uint8_t g, uint8_t b) {
    const double R = r, G = g, B = b;
    const auto round = [](double v) { return static_cast<uint8_t>(std::lround(v)); };
    return {round(16 + (65.481 * R + 128.553 * G + 24.966 * B) / 255),
            round(128 + (-37.797 * R - 74.203 * G + 112.0 * B) / 255),
            round(128 + (112.0 * R - 93.786 * G - 18.214 * B) / 255)};
}

Y4mSink::Y4mSink(std::string out, uint32_t periodHundredths, bool chroma444)
    : out_(std::move(out)), period_(periodHundredths), chroma444_(chroma444) {}

Y4mSink::~Y4mSink() {
    if (file_ != nullptr && file_ != stdout) std::fclose(file_);
}

std::string Y4mSink::Header(uint32_t width, uint32_t height, uint32_t periodHundredths, bool chroma444) {
    // 100000 / period frames per second, as an exact fraction.
    const uint32_t g = std::gcd(100000u, periodHundredths);
    return "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + " F" +
           std::to_string(100000u / g) + ":" + std::to_string(periodHundredths / g) + " Ip A1:1 " +
           (chroma444 ? "C444 XYSCSS=444" : "C420jpeg XYSCSS=420JPEG") + " XCOLORRANGE=LIMITED";
}

bool Y4mSink::Open(std::string& error) {
    file_ = out_ == "-" ? stdout : std::fopen(out_.c_str(), "wb");
    if (file_ == nullptr) {
        error = "cannot write " + out_ + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool Y4mSink::Write(const void* data, size_t n, std::string& error) {
    if (std::fwrite(data, 1, n, file_) == n) return true;
    error = "cannot write " + (out_ == "-" ? std::string("standard output") : out_) + ": " + std::strerror(errno);
    return false;
}

bool Y4mSink::Frame(const FrameView& frame, std::string& error) {
    const uint32_t w = frame.width, h = frame.height;
    if (!headerDone_) {
        const std::string header = Header(w, h, period_, chroma444_) + "\n";
        if (!Write(header.data(), header.size(), error)) return false;
        headerDone_ = true;
    }
    Yuv colours[256];
    for (int i = 0; i < 256; ++i)
        colours[i] = Bt601Limited(frame.palette[3 * i], frame.palette[3 * i + 1], frame.palette[3 * i + 2]);
    const size_t pixels = size_t{w} * h;
    // Halves are rounded up so that an odd edge keeps its chroma: a 5 x 3 picture has 3 x 2
    // samples a plane, 15 + 2 * 6 = 27 bytes in all.
    const uint32_t cw = chroma444_ ? w : (w + 1) / 2, ch = chroma444_ ? h : (h + 1) / 2;
    const size_t chroma = size_t{cw} * ch;
    planes_.resize(pixels + 2 * chroma);
    // Taken after the resize, which may move the buffer.
    uint8_t* y = planes_.data();
    uint8_t* cb = y + pixels;
    uint8_t* cr = cb + chroma;
    for (size_t i = 0; i < pixels; ++i) y[i] = colours[frame.pixels[i]].y;
    if (chroma444_) {
        for (size_t i = 0; i < pixels; ++i) {
            cb[i] = colours[frame.pixels[i]].cb;
            cr[i] = colours[frame.pixels[i]].cr;
        }
    } else {
        // An odd last column or row stands in for its missing neighbour.
        for (uint32_t j = 0; j < ch; ++j) {
            const uint8_t* row0 = frame.pixels + size_t{2 * j} * w;
            const uint8_t* row1 = 2 * j + 1 < h ? row0 + w : row0;
            for (uint32_t i = 0; i < cw; ++i) {
                const uint32_t x0 = 2 * i, x1 = 2 * i + 1 < w ? 2 * i + 1 : 2 * i;
                const Yuv& a = colours[row0[x0]];
                const Yuv& b = colours[row0[x1]];
                const Yuv& c = colours[row1[x0]];
                const Yuv& d = colours[row1[x1]];
                cb[size_t{j} * cw + i] = Mean4(a.cb, b.cb, c.cb, d.cb);
                cr[size_t{j} * cw + i] = Mean4(a.cr, b.cr, c.cr, d.cr);
            }
        }
    }
    static const char kFrame[] = "FRAME\n";
    // The size leaves out the string's closing zero byte, which is not part of the frame marker.
    return Write(kFrame, sizeof kFrame - 1, error) && Write(planes_.data(), planes_.size(), error);
}

bool Y4mSink::Finish(std::string& error) {
    if (file_ == nullptr) return true;
    const bool ok = file_ == stdout ? std::fflush(file_) == 0 : std::fclose(file_) == 0;
    // fclose ends the stream even when it fails, so the pointer is cleared to keep the destructor
    // from closing it again.
    if (file_ != stdout) file_ = nullptr;
    if (!ok) error = "cannot write " + (out_ == "-" ? std::string("standard output") : out_) + ": " + std::strerror(errno);
    return ok;
}

}  // namespace movra::tools
