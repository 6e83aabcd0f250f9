/*
 * Builds a report on one video from three sources and prints it as text or JSON. The raw header
 * comes from the file probe, the playback figures from the opened decoder, and the tree details
 * from a separate read of the tree block. GatherFileInfo copies the results into a FileInfo, so
 * the formatters touch neither the file nor the decoder. FormatHeaderText needs only the path and
 * the probe, which are set even when the open fails; the other two formatters expect a completed
 * gather.
 */
#include "common/file_info.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "common/json_writer.h"

namespace movra::tools {
namespace {

struct MovraCloser {
    void operator()(Movra* movra) const { MovraClose(movra); }
};

// digits is a minimum width, padded with zeros: 5 with 4 digits gives 0x0005, and a wider value is
// not cut. The longest result, 0x and 8 digits, fits the buffer.
std::string Hex(uint32_t value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

// The order must match the trees array of TreeBlockInfo, since both formatters use one index for
// the two. The JSON report also takes its keys from here, so renaming an entry changes that
// output.
const char* const kTreeNames[4] = {"bitmap", "colour", "full", "type"};

// Joins the parts of a record with plus signs. A type with the palette bit and the bit of track 1
// gives "palette+audio1+video"; a type with none of these bits gives plain "video", because video
// is added unconditionally.
std::string TypeName(uint32_t type) {
    std::string name;
    if (type & MVR_FRAME_PALETTE) name = "palette";
    for (int n = 0; n < MOVRA_MAX_TRACKS; ++n) {
        if ((type & (MVR_FRAME_AUDIO0 << n)) == 0) continue;
        if (!name.empty()) name += '+';
        name += "audio";
        name += static_cast<char>('0' + n);
    }
    if (!name.empty()) name += '+';
    name += "video";
    return name;
}

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

bool ReadTreeBlock(const std::string& path, const HeaderProbe& probe, std::vector<uint8_t>& block) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return false;
    // One zero byte is kept beyond the block, so the vector is not empty even for a block of size
    // 0. That byte is counted neither in the read below nor in the size passed to
    // DescribeTreeBlock.
    block.assign(probe.header.treeBlockSize + size_t{1}, 0);
    if (std::fseek(file.get(), static_cast<long>(probe.tablesEnd), SEEK_SET) != 0) return false;
    // A short read counts as failure, so a partly filled block is not described.
    return std::fread(block.data(), 1, probe.header.treeBlockSize, file.get()) == probe.header.treeBlockSize;
}

}  // namespace

bool GatherFileInfo(const std::string& path, FileInfo& info, std::string& error) {
    info = FileInfo{};
    info.path = path;
    // The probe runs before the open so that info holds the header even if the decoder refuses the
    // file. Its phrase does not decide the outcome: the open does, and the phrase is stored only
    // once that has succeeded.
    std::string problem = ProbeMovraFile(path, info.probe);
    std::unique_ptr<Movra, MovraCloser> movra(static_cast<Movra*>(MovraOpen(path.c_str(), 0, MOVRA_AUTO_BUFFER)));
    if (!movra) {
        error = MovraOpenError();
        return false;
    }
    Movra* m = movra.get();
    // These figures are copied out because the decoder is closed when this function returns.
    info.shownHeight = m->header.height;
    // The masked bits must equal one mode exactly; any other combination is reported as "none".
    info.heightMode = (m->options & MOVRA_OPT_NO_SCALING) == MOVRA_OPT_INTERLACE ? "interlaced"
                      : (m->options & MOVRA_OPT_NO_SCALING) == MOVRA_OPT_DOUBLE  ? "doubled"
                                                                                 : "none";
    info.period = m->period;
    info.largestRecord = m->largestRecord;
    info.averageRecord = m->averageRecord;
    info.bestSecondBytes = m->bestSecondBytes;
    info.bestSecondStart = m->bestSecondStart;
    info.preload = (m->options & MOVRA_OPT_PRELOAD) != 0;
    info.ringCapacity = m->ringCapacity;
    info.recordBufferSize = m->recordBufferSize;

    info.problem = problem;
    // The ring frame has an entry in the type table too, so the counts add up to the number of
    // records, not of frames.
    const uint32_t records = m->header.frameCount + ((m->header.flags & MVR_FLAG_RING_FRAME) ? 1u : 0u);
    for (uint32_t i = 0; i < records; ++i) ++info.typeCounts[m->typeTable[i]];

    // The track list must be complete before the walk below, which adds to its entries. A track
    // with a lead size but no format word is still listed, so that the report shows the odd
    // header.
    for (int n = 0; n < MOVRA_MAX_TRACKS; ++n) {
        if (info.probe.header.audioFormat[n] == 0 && info.probe.header.leadSize[n] == 0) continue;
        TrackInfo t;
        t.track = n;
        t.formatWord = info.probe.header.audioFormat[n];
        t.format = DescribeTrackFormat(t.formatWord);
        t.leadSize = info.probe.header.leadSize[n];
        info.tracks.push_back(t);
    }
    // Walks the frames in order and asks for each listed track's chunk in the current record. The
    // decoder starts on the first frame, so 3 frames need 2 advances; the ring frame is not
    // visited and its audio is not counted.
    for (uint32_t i = 0; i < m->header.frameCount && !m->readFailed; ++i) {
        for (TrackInfo& t : info.tracks) {
            ChunkView view;
            if (ViewAudioChunk(m, t.track, view)) {
                ++t.chunks;
                t.decodedBytes += view.decodedSize;
            }
        }
        if (i + 1 < m->header.frameCount) MovraAdvance(m);
    }
    // Tested after the loop because the walk ends quietly on a failed read. The totals would cover
    // only part of the file, so the whole gather fails.
    if (m->readFailed) {
        error = "read failed at record " + std::to_string(m->currentFrame) +
                " (the file is shorter than its tables say)";
        return false;
    }
    // A track with a rate of 0 bytes per second keeps a duration of 0 and avoids the division.
    // Otherwise 176400 decoded bytes at 88200 per second give 2 seconds.
    for (TrackInfo& t : info.tracks)
        if (t.format.bytesPerSecond != 0)
            t.durationSeconds = static_cast<double>(t.decodedBytes) / t.format.bytesPerSecond;

    // An unreadable or malformed tree block does not fail the gather. The two flags keep these
    // cases apart: not read means there is nothing to describe, read but not valid means the
    // description comes with a reason.
    std::vector<uint8_t> block;
    if (ReadTreeBlock(path, info.probe, block)) {
        info.treeBlockRead = true;
        info.treeBlockValid = decode::DescribeTreeBlock(block.data(), info.probe.header.treeBlockSize,
                                                        &info.treeBlock, info.probe.header.treeSizes);
    }
    return true;
}

namespace {

// Only exactly 1 takes the singular, so zero gives "0 pictures".
std::string Count(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The header's own fields, which even a file that does not open shows.
std::string HeaderLines(const FileInfo& info, uint32_t shownHeight, const std::string& heightMode, uint32_t period) {
    // Height, mode and period are parameters because the callers get them from different places:
    // FormatInfoText from the opened decoder, FormatHeaderText from the raw header alone.
    const MovraHeader& h = info.probe.header;
    std::string s;
    auto line = [&s](const std::string& text) { s += text + "\n"; };
    line("size: " + std::to_string(h.width) + " x " + std::to_string(h.height) + ", shown " +
         std::to_string(h.width) + " x " + std::to_string(shownHeight) + " (height mode " + heightMode + ")");
    // The sum is made in 64 bits, so a frame count of 0xFFFFFFFF with a ring frame prints as
    // 4294967296 and does not wrap to 0.
    line("frames: " + std::to_string(h.frameCount) + ", records N = " +
         std::to_string(uint64_t{h.frameCount} + ((h.flags & MVR_FLAG_RING_FRAME) ? 1u : 0u)) +
         ((h.flags & MVR_FLAG_RING_FRAME) ? " (with ring frame)" : " (no ring frame)"));
    std::string text = "period: field " + std::to_string(h.framePeriod) + " = ";
    // A period of 0 has no frame rate and must not reach the division. A period of 4000 prints as
    // 40.00 ms and 100000 / 4000 = 25.00 frames per second.
    if (period == 0)
        text += "none (as fast as possible)";
    else
        text += Fixed(period / 100.0, 2) + " ms per frame, " + Fixed(100000.0 / period, 2) + " frames per second";
    line(text);
    line("flags: " + Hex(h.flags, 1));
    line("tree block: " + std::to_string(h.treeBlockSize) + " bytes; tree sizes " + std::to_string(h.treeSizes[0]) +
         " " + std::to_string(h.treeSizes[1]) + " " + std::to_string(h.treeSizes[2]) + " " +
         std::to_string(h.treeSizes[3]));
    return s;
}

// The header's period field in hundredths of a millisecond, as the decoder
// reads it: > 0 milliseconds, < 0 hundredths.
uint32_t PeriodOfField(int32_t field) {
    // A field of 40 gives 4000. The product is formed in 64 bits and capped, since a large field
    // times 100 does not fit the 32-bit result.
    if (field > 0) return static_cast<uint32_t>(std::min<int64_t>(int64_t{field} * 100, 0xFFFFFFFF));
    // A field of -3337 gives 3337, that is 33.37 ms or 29.97 frames per second, and 0 stays 0.
    // Widening before the negation keeps the lowest 32-bit value from overflowing.
    return static_cast<uint32_t>(-int64_t{field});
}

}  // namespace

std::string FormatHeaderText(const FileInfo& info) {
    const MovraHeader& h = info.probe.header;
    const uint32_t heightBits = h.flags & (MVR_FLAG_INTERLACED | MVR_FLAG_DOUBLED);
    // True when exactly one of the two height bits is set. The picture is then shown at twice its
    // stored height, 240 as 480; with both bits or neither it keeps its height and the mode is
    // "none".
    const bool halved = heightBits == MVR_FLAG_INTERLACED || heightBits == MVR_FLAG_DOUBLED;
    const std::string mode = !halved ? "none" : heightBits == MVR_FLAG_INTERLACED ? "interlaced" : "doubled";
    return "file: " + info.path + " (" + std::to_string(info.probe.fileSize) + " bytes)\n" +
           HeaderLines(info, halved ? 2 * h.height : h.height, mode, PeriodOfField(h.framePeriod));
}

std::string FormatInfoText(const FileInfo& info) {
    const MovraHeader& h = info.probe.header;
    std::string s;
    auto line = [&s](const std::string& text) { s += text + "\n"; };
    line("file: " + info.path + " (" + std::to_string(info.probe.fileSize) + " bytes)");
    // What a viewer wants to know first, in plain words.
    std::string plays = info.period == 0 ? "plays as fast as it can be decoded: "
                                         : "plays for " + Fixed(static_cast<double>(uint64_t{h.frameCount} * info.period) / 100000.0, 2) +
                                               " seconds: ";
    plays += Count(h.frameCount, "picture", "pictures") + " of " + std::to_string(h.width) + " x " +
             std::to_string(info.shownHeight);
    if (info.period != 0) plays += " at " + Fixed(100000.0 / info.period, 2) + " frames per second";
    size_t present = 0;
    // Counts only tracks whose format is marked present, so this number can be smaller than the
    // number of track lines printed further down.
    for (const TrackInfo& t : info.tracks) present += t.format.present ? 1 : 0;
    plays += present == 0 ? ", no sound" : ", with " + Count(present, "sound track", "sound tracks");
    if (h.flags & MVR_FLAG_RING_FRAME) plays += ", loops seamlessly";
    line(plays);
    if (!info.problem.empty()) line("warning: " + info.problem);
    s += HeaderLines(info, info.shownHeight, info.heightMode, info.period);
    // The type table follows one 4-byte size per record: with 11 records it starts at 104 + 44 =
    // 148, and the tree block at 159.
    line("offsets: size table 104, type table " + std::to_string(MVR_HEADER_SIZE + 4 * uint64_t{info.probe.records}) +
         ", tree block " + std::to_string(info.probe.tablesEnd) + ", record 0 " +
         std::to_string(info.probe.firstRecord));
    line("records: largest " + std::to_string(info.largestRecord) + " bytes, average " +
         std::to_string(info.averageRecord) + " bytes");
    line("best second: " + std::to_string(info.bestSecondBytes) + " bytes from frame " +
         std::to_string(info.bestSecondStart));
    if (info.preload)
        line("buffering: preload (record buffer " + std::to_string(info.recordBufferSize) + " bytes)");
    else
        line("buffering: read-ahead ring of " + std::to_string(info.ringCapacity) + " bytes (record buffer " +
             std::to_string(info.recordBufferSize) + " bytes)");
    if (info.tracks.empty()) line("tracks: none");
    for (const TrackInfo& t : info.tracks) {
        std::string text = "track " + std::to_string(t.track) + ": format " + Hex(t.formatWord, 8);
        // An absent track still shows its format word, but the decoded format fields and totals
        // are left out.
        if (!t.format.present) {
            line(text + ", not present");
            continue;
        }
        text += std::string(t.format.compressed ? ", compressed " : ", raw ") + (t.format.sixteenBit ? "16-bit " : "8-bit ") +
                (t.format.stereo ? "stereo " : "mono ") + std::to_string(t.format.sampleRate) + " Hz, " +
                std::to_string(t.format.bytesPerSecond) + " bytes per second, lead " + std::to_string(t.leadSize) +
                " bytes; " + std::to_string(t.chunks) + " chunks, " + std::to_string(t.decodedBytes) +
                " bytes decoded, " + Fixed(t.durationSeconds, 3) + " s";
        line(text);
    }
    if (info.treeBlockRead) {
        const decode::TreeBlockInfo& b = info.treeBlock;
        // A malformed block is still printed in full after its reason, so the details found before
        // the fault are not lost. The reason may be null, which must not be added to a string.
        line("trees: tag " + Hex(b.tag, 4) + ", " + std::to_string(b.bitsUsed) + " bits of the block used" +
             (info.treeBlockValid ? std::string() : std::string(", malformed: ") + (b.reason ? b.reason : "?")));
        for (int i = 0; i < 4; ++i) {
            const decode::WordTreeInfo& t = b.trees[i];
            if (!t.present) {
                line(std::string("  ") + kTreeNames[i] + ": absent");
                continue;
            }
            std::string text = std::string("  ") + kTreeNames[i] + ": " + std::to_string(t.leaves) + " leaves, " +
                               std::to_string(t.nodes) + " nodes (" + std::to_string(t.size) +
                               " bytes), longest code " + std::to_string(t.longestCode) + " bits, markers";
            for (int k = 0; k < 3; ++k) {
                text += ' ';
                text += Hex(t.markers[k], 4);
                text += t.markerIsLeaf[k] ? " (leaf)" : " (no leaf)";
            }
            text += std::string("; byte trees: low ") + (t.lowTreeSent ? "sent" : "reused") + " (" +
                    std::to_string(t.lowTreeLeaves) + " leaves), high " + (t.highTreeSent ? "sent" : "reused") +
                    " (" + std::to_string(t.highTreeLeaves) + " leaves)";
            if (t.terminatorSet) text += "; terminator bit set";
            line(text);
        }
    } else {
        line("trees: the tree block could not be read");
    }
    line("frame types:");
    // The index is the type itself, so the lines come out in ascending order and unused types are
    // skipped.
    for (uint32_t type = 0; type < 256; ++type)
        if (info.typeCounts[type] != 0)
            line("  " + Hex(type, 2) + " " + TypeName(type) + ": " + std::to_string(info.typeCounts[type]));
    return s;
}

std::string FormatInfoJson(const FileInfo& info) {
    const MovraHeader& h = info.probe.header;
    JsonWriter j;
    j.BeginObject();
    j.Value("file", info.path);
    j.Value("size", info.probe.fileSize);
    // Keys without a value are written as null instead of being dropped, so a reader of the report
    // finds the same top-level keys for every file.
    if (info.problem.empty())
        j.Null("problem");
    else
        j.Value("problem", info.problem);
    // The length is given because the magic is four characters with no terminator to rely on.
    j.Value("magic", std::string(h.magic, 4));
    j.Value("width", h.width);
    j.Value("height", h.height);
    j.Value("shown_height", info.shownHeight);
    j.Value("frame_count", h.frameCount);
    j.Value("records", info.probe.records);
    // The stored field and the decoder's reading of it are both given, as they differ in unit and
    // sign: a field of 40 goes with a period of 4000.
    j.Value("period_field", h.framePeriod);
    j.Value("period_hundredths_ms", info.period);
    if (info.period != 0) {
        j.Value("frames_per_second", 100000.0 / info.period, 3);
        j.Value("duration_seconds", static_cast<double>(uint64_t{h.frameCount} * info.period) / 100000.0, 3);
    } else {
        j.Null("frames_per_second");
        j.Null("duration_seconds");
    }
    j.Value("flags", h.flags);
    j.Bool("ring_frame", (h.flags & MVR_FLAG_RING_FRAME) != 0);
    j.Value("height_mode", info.heightMode);
    j.Value("tree_block_size", h.treeBlockSize);
    j.BeginArray("tree_sizes");
    // Array elements have no key, hence the null name.
    for (uint32_t size : h.treeSizes) j.Value(nullptr, size);
    j.EndArray();
    j.BeginObject("offsets");
    j.Value("size_table", uint64_t{MVR_HEADER_SIZE});
    j.Value("type_table", MVR_HEADER_SIZE + 4 * uint64_t{info.probe.records});
    j.Value("tree_block", info.probe.tablesEnd);
    j.Value("record0", info.probe.firstRecord);
    j.EndObject();
    j.BeginObject("statistics");
    j.Value("largest_record", info.largestRecord);
    j.Value("average_record", info.averageRecord);
    j.Value("best_second_bytes", info.bestSecondBytes);
    j.Value("best_second_start", info.bestSecondStart);
    j.EndObject();
    j.BeginObject("buffering");
    j.Value("mode", info.preload ? "preload" : "ring");
    j.Value("ring_size", info.ringCapacity);
    j.Value("record_buffer_size", info.recordBufferSize);
    j.EndObject();
    j.BeginArray("tracks");
    for (const TrackInfo& t : info.tracks) {
        j.BeginObject();
        j.Value("track", int64_t{t.track});
        j.Value("format", Hex(t.formatWord, 8));
        j.Bool("present", t.format.present);
        j.Bool("compressed", t.format.compressed);
        j.Value("bits", t.format.sixteenBit ? 16u : 8u);
        j.Value("channels", t.format.stereo ? 2u : 1u);
        j.Value("rate", t.format.sampleRate);
        j.Value("bytes_per_second", t.format.bytesPerSecond);
        j.Value("lead_size", t.leadSize);
        j.Value("chunks", t.chunks);
        j.Value("decoded_bytes", t.decodedBytes);
        j.Value("duration_seconds", t.durationSeconds, 3);
        j.EndObject();
    }
    j.EndArray();
    if (info.treeBlockRead) {
        const decode::TreeBlockInfo& b = info.treeBlock;
        j.BeginObject("trees");
        j.Value("tag", b.tag);
        j.Value("bits_used", b.bitsUsed);
        // The reason sits beside the trees and does not replace them: the four entries are written
        // for a malformed block as well.
        if (info.treeBlockValid)
            j.Null("problem");
        else
            j.Value("problem", b.reason ? b.reason : "malformed");
        for (int i = 0; i < 4; ++i) {
            const decode::WordTreeInfo& t = b.trees[i];
            j.BeginObject(kTreeNames[i]);
            j.Bool("present", t.present);
            // An absent tree keeps its key and holds only "present": false.
            if (t.present) {
                j.Value("leaves", t.leaves);
                j.Value("nodes", t.nodes);
                j.Value("size", t.size);
                j.BeginArray("markers");
                for (uint16_t mk : t.markers) j.Value(nullptr, Hex(mk, 4));
                j.EndArray();
                j.BeginArray("marker_leaves");
                // Lists the indexes of the markers that have a leaf, not three flags: if the first
                // and last have one, the array is 0, 2.
                for (uint32_t k = 0; k < 3; ++k)
                    if (t.markerIsLeaf[k]) j.Value(nullptr, k);
                j.EndArray();
                j.Value("longest_code", t.longestCode);
                j.BeginObject("low_byte_tree");
                j.Bool("sent", t.lowTreeSent);
                j.Value("leaves", t.lowTreeLeaves);
                j.EndObject();
                j.BeginObject("high_byte_tree");
                j.Bool("sent", t.highTreeSent);
                j.Value("leaves", t.highTreeLeaves);
                j.EndObject();
                j.Bool("terminator_set", t.terminatorSet);
            }
            j.EndObject();
        }
        j.EndObject();
    } else {
        j.Null("trees");
    }
    j.BeginArray("frame_types");
    for (uint32_t type = 0; type < 256; ++type) {
        if (info.typeCounts[type] == 0) continue;
        j.BeginObject();
        j.Value("type", type);
        j.Value("parts", TypeName(type));
        j.Value("count", info.typeCounts[type]);
        j.EndObject();
    }
    j.EndArray();
    // Closes the outermost object; the text is complete only after this.
    j.EndObject();
    return j.Text();
}

}  // namespace movra::tools
