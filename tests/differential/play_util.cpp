/*
 * Puts test movies on disk, plays them in two ways and works out the picture each stored frame
 * should give. LayOut packs header fields, tree block and records into one byte image, and
 * TempMovie keeps such an image as a file for as long as the object lives. Play and DecodeDirect
 * take its path and return a copy of every picture they were shown: Play through the tools' loop
 * and a sink, DecodeDirect by driving the library calls itself. HeightInForce picks the height
 * mode that ShowPicture then applies to a stored picture for comparison.
 */
#include "play_util.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "common/frame_player.h"
#include "common/frame_sink.h"

namespace movra::diff {
namespace {

class CollectSink : public tools::FrameSink {
public:
    explicit CollectSink(Playback& out) : out_(out) {}
    // Palette and pixels are copied, so the playback needs nothing from the view after this
    // returns. Width and height are overwritten by each frame; the last one's stay.
    bool Frame(const tools::FrameView& frame, std::string&) override {
        Shown s;
        s.record = frame.record;
        std::memcpy(s.palette.data(), frame.palette, 768);
        s.picture.assign(frame.pixels, frame.pixels + size_t{frame.width} * frame.height);
        out_.width = frame.width;
        out_.height = frame.height;
        out_.frames.push_back(std::move(s));
        return true;
    }

private:
    Playback& out_;
};

}  // namespace

TempMovie::TempMovie(const Bytes& content) {
    static std::atomic<unsigned> counter{0};
    const char* dir = std::getenv("TMPDIR");
    // The process id keeps parallel test runs apart and the counter keeps objects within one run
    // apart. An empty TMPDIR counts as unset.
    path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/movra_diff_" +
            std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".mvr";
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("cannot create " + path_);
    const bool ok = content.empty() || std::fwrite(content.data(), 1, content.size(), f) == content.size();
    std::fclose(f);
    if (!ok) throw std::runtime_error("cannot write " + path_);
}

TempMovie::~TempMovie() { std::remove(path_.c_str()); }

Playback Play(const std::string& path, uint32_t loops, uint32_t options, uint32_t extraBuffer) {
    Playback out;
    CollectSink sink(out);
    tools::OpenSettings settings;
    settings.options = options;
    settings.extraBuffer = extraBuffer;
    out.ok = tools::PlayFile(path, settings, loops, sink, out.error);
    return out;
}

std::vector<Bytes> DecodeDirect(const std::string& path, uint32_t options, uint32_t loops, DirectOutput out) {
    // The setting outlives this call, so both ways out put it back to 1.
    MovraUseMMX(out.mmx);
    std::vector<Bytes> shown;
    Movra* movra = MovraOpen(path.c_str(), options, MOVRA_AUTO_BUFFER);
    if (movra == nullptr) {
        MovraUseMMX(1);
        return shown;
    }
    // One bit stands for both 16-bit formats, which relies on the RGB565 value containing the
    // RGB555 bit. A width of 100 then gives a pitch of 200 bytes.
    const uint32_t bpp = (out.format & MOVRA_OUT_RGB555) != 0 ? 2 : 1;
    const uint32_t w = movra->header.width, h = movra->header.height;
    const size_t pitch = size_t{w} * bpp;
    Bytes buffer(pitch * h, 0);
    MovraSetOutputBuffer(movra, 0, 0, static_cast<uint32_t>(pitch), h, buffer.data(), out.format);
    const uint64_t count = uint64_t{loops} * movra->header.frameCount;
    for (uint64_t i = 0; i < count; ++i) {
        MovraFrameDecode(movra);
        while (MovraNextChangedRect(movra, 0) != 0) {
        }
        Bytes picture(buffer.size());
        for (uint32_t y = 0; y < h; ++y) {
            // Bottom-up output is turned over here: with h = 8, picture row 0 comes from buffer
            // row 7.
            const uint32_t from = (out.format & MOVRA_OUT_BOTTOM_UP) != 0 ? h - 1 - y : y;
            std::memcpy(picture.data() + y * pitch, buffer.data() + from * pitch, pitch);
        }
        shown.push_back(std::move(picture));
        if (i + 1 < count) MovraAdvance(movra);
    }
    MovraClose(movra);
    MovraUseMMX(1);
    return shown;
}

// Options win over the header. A header with both height bits set and no option matches neither
// comparison below, so it ends as Stored.
Height HeightInForce(uint32_t headerFlags, uint32_t options) {
    uint32_t bits = headerFlags & (MVR_FLAG_INTERLACED | MVR_FLAG_DOUBLED);
    switch (options & MOVRA_OPT_NO_SCALING) {
        case MOVRA_OPT_INTERLACE: bits = MVR_FLAG_INTERLACED; break;
        case MOVRA_OPT_DOUBLE: bits = MVR_FLAG_DOUBLED; break;
        case MOVRA_OPT_NO_SCALING: bits = 0; break;
        default: break;
    }
    if (bits == MVR_FLAG_INTERLACED) return Height::Interlaced;
    if (bits == MVR_FLAG_DOUBLED) return Height::Doubled;
    return Height::Stored;
}

Bytes ShowPicture(const Bytes& stored, uint32_t width, uint32_t storedRows, Height mode) {
    if (mode == Height::Stored) return stored;
    Bytes shown(size_t{width} * storedRows * 2, 0);
    // Stored row 3 goes to shown row 6; row 7 is its copy when doubled and stays 0 when
    // interlaced.
    for (uint32_t y = 0; y < storedRows; ++y) {
        const uint8_t* row = stored.data() + size_t{y} * width;
        std::memcpy(shown.data() + size_t{2 * y} * width, row, width);
        if (mode == Height::Doubled) std::memcpy(shown.data() + size_t{2 * y + 1} * width, row, width);
    }
    return shown;
}

void PutU32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes LayOut(const Layout& l) {
    const uint32_t records = static_cast<uint32_t>(l.records.size());
    // The ring record is left out of the count but still gets a size, a type and data: three
    // records with the flag give 2 frames. A flagged layout needs at least one record.
    const uint32_t frames = records - ((l.flags & MVR_FLAG_RING_FRAME) != 0 ? 1u : 0u);
    Bytes f = {'M', 'V', 'R', '2'};
    PutU32(f, l.width);
    PutU32(f, l.height);
    PutU32(f, frames);
    PutU32(f, static_cast<uint32_t>(l.periodField));
    // Lands at byte 20, after the four letters and four words; a test patches the flags there.
    PutU32(f, l.flags);
    for (uint32_t v : l.lead) PutU32(f, v);
    PutU32(f, static_cast<uint32_t>(l.treeBlock.size()));
    for (uint32_t v : l.treeSizes) PutU32(f, v);
    for (uint32_t v : l.audioFormat) PutU32(f, v);
    PutU32(f, 0);
    for (const auto& r : l.records) PutU32(f, static_cast<uint32_t>(r.second.size()));
    for (const auto& r : l.records) f.push_back(r.first);
    f.insert(f.end(), l.treeBlock.begin(), l.treeBlock.end());
    for (const auto& r : l.records) f.insert(f.end(), r.second.begin(), r.second.end());
    return f;
}

}  // namespace movra::diff
