// Writer for Movra files: pictures of palette indices with their palettes,
// and up to seven sound tracks, in one file.
//
//   movra::encode::MovieSettings s;  s.width = 320; s.height = 240;
//   movra::encode::MovieEncoder enc(s);
//   enc.AddTrack(format, pcm);                // optional, up to 7
//   for (...) enc.AddFrame(indices, palette); // stored size, 768-byte palette
//   std::vector<uint8_t> file = enc.Finish();
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "writer/audio_coder.h"
#include "writer/palette_coder.h"
#include "writer/video_coder.h"
#include "writer/word_tree.h"

namespace movra::encode {

struct MovieSettings {
    uint32_t width = 0;   // stored size; multiples of 4
    uint32_t height = 0;
    int32_t periodField = -6666;  // >0 ms, <0 hundredths of a ms, 0 untimed
    bool ringFrame = false;
    bool interlaced = false;  // shown at twice the stored height
    bool doubled = false;
    uint32_t leadMs = 1000;  // sound kept ahead of the picture
    int quality = 100;       // 100 exact; lower trades accuracy for size
};

struct TreeReport {
    bool present = false;
    size_t leaves = 0;
    unsigned longestCode = 0;
    std::array<uint16_t, 3> markers{};
    uint64_t slotCodes[3] = {0, 0, 0};
    uint64_t literalCodes = 0;
};

struct EncodeReport {
    uint64_t fileBytes = 0;
    uint32_t frames = 0;      // not counting the ring frame
    uint32_t records = 0;
    std::array<uint64_t, 4> blocks{};  // indexed by BlockType
    uint64_t videoBytes = 0, audioBytes = 0, paletteBytes = 0;
    uint32_t treeBlockBytes = 0;
    uint16_t tag = 0;
    std::array<TreeReport, 4> trees;
    std::array<uint32_t, 7> leadBytes{};
    uint32_t roundedPaletteComponents = 0;  // components not representable in 6 bits
    uint32_t approximatedPairs = 0;         // full-block pixel pairs changed to keep a tag free
};

// Where Finish writes the file: appended in order, with the frame tables
// filled in at the end.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void Write(const uint8_t* data, size_t n) = 0;
    // Rewrites n bytes already written at `offset`.
    virtual void Patch(uint64_t offset, const uint8_t* data, size_t n) = 0;
};

class VectorSink : public ByteSink {
public:
    void Write(const uint8_t* data, size_t n) override;
    void Patch(uint64_t offset, const uint8_t* data, size_t n) override;
    std::vector<uint8_t> bytes;
};

class MovieEncoder {
public:
    explicit MovieEncoder(const MovieSettings& settings);

    // Adds a sound track; returns its number. `pcm` holds the track's whole
    // sound in its own format (8-bit unsigned or 16-bit little-endian
    // signed, channels interleaved left first).
    int AddTrack(const TrackFormat& format, std::vector<uint8_t> pcm);

    // Adds the next picture: width x height palette indices, rows top-down,
    // and its 768-byte palette (components outside the format's 6-bit steps
    // are rounded and counted in the report).
    void AddFrame(const uint8_t* indices, const uint8_t* palette768);

    // Builds the trees and writes the whole file, one record at a time.
    // Track n's chunk is left out of the records whose sound would lie
    // wholly past the end of a plain (no ring frame) timed file's sound.
    // `progress` (optional) is told records written so far and their total:
    // 0 once the trees are made and the first record is begun, then after
    // each record.
    void Finish(ByteSink& out, const std::function<void(uint32_t, uint32_t)>& progress = {});
    // The same, into memory.
    std::vector<uint8_t> Finish(const std::function<void(uint32_t, uint32_t)>& progress = {});

    const EncodeReport& Report() const { return report_; }
    uint32_t FrameCount() const { return static_cast<uint32_t>(frames_.size()); }
    // Bytes of sound of track n, in the track's own format.
    uint64_t TrackBytes(size_t n) const { return n < tracks_.size() ? tracks_[n].pcm.size() : 0; }
    // Hundredths of a millisecond per frame.
    uint32_t PeriodHundredths() const;

private:
    struct Frame {
        FrameTokens tokens;
        std::array<uint8_t, 768> palette;
    };
    struct Track {
        TrackFormat format;
        std::vector<uint8_t> pcm;
    };

    using Trees = std::array<WordTreeCoder, 4>;

    void KeepTagFree();
    void AddRingFrame();
    Trees PlanTrees() const;
    static uint16_t FreeTag(const Trees& trees);
    // Byte range of a track's sound that record r carries, and the lead.
    struct AudioPlan {
        uint64_t lead = 0, loop = 0;
        bool wrap = false;
        // A plain timed file's sound ends here: the track's own sound, or
        // silence up to the last picture's end when the sound is shorter.
        // Records past it carry no chunk, so that nothing is queued beyond
        // the last picture and a looping player goes on at once.
        uint64_t end = UINT64_MAX;
    };
    AudioPlan PlanAudio(const Track& track) const;
    uint64_t AudioDue(const Track& track, uint64_t k) const;
    std::vector<uint8_t> AudioChunk(const Track& track, const AudioPlan& plan, uint32_t record) const;
    bool CarriesAudio(const AudioPlan& plan, const Track& track, uint32_t record) const;
    // The header, with the leads in the report.
    std::vector<uint8_t> Header(uint32_t treeBlockSize, const Trees& trees, const std::vector<AudioPlan>& plans);
    // Record r into rec (its palette chunk against previousPalette, null for
    // a cleared one); returns its type byte.
    uint8_t Record(uint32_t r, const uint8_t* previousPalette, Trees& trees, const std::vector<AudioPlan>& plans,
                   std::vector<uint8_t>& rec);
    void ReportTrees(const Trees& trees);

    MovieSettings settings_;
    uint32_t blocksAcross_, blockRows_;
    std::vector<Frame> frames_;
    std::vector<uint8_t> shown_;
    std::vector<uint8_t> firstPicture_;
    std::vector<Track> tracks_;
    EncodeReport report_;
    bool finished_ = false;
    uint32_t plainFrames_ = 0;  // frames without the ring frame
};

}  // namespace movra::encode
