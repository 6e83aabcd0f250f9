/*
 * Collects coded pictures and sound tracks in memory, then turns them into one file in a single
 * pass. AddFrame codes each picture against shown_, the picture the player would have on screen,
 * so the order of calls is the order of playback. Finish may run once: it fixes the frame count,
 * adds the ring frame if wanted, frees a tag value, plans four trees over the tokens of all
 * frames, and only then writes header, tables, trees and records. The sound is cut by byte
 * positions that AudioDue computes afresh for each record, so rounding does not add up over a long
 * file.
 */
#include <algorithm>
#include <cstring>
#include <span>
#include <stdexcept>

#include "writer/movra_encode.h"

namespace movra::encode {
namespace {

// Clears the two low bits, which rounds down to a multiple of 4: 2939 becomes 2936.
uint64_t Floor4(uint64_t v) { return v & ~uint64_t{3}; }

}  // namespace

MovieEncoder::MovieEncoder(const MovieSettings& settings) : settings_(settings) {
    // Zero passes the remainder tests, so it needs its own check.
    if (settings.width == 0 || settings.height == 0 || settings.width % 4 || settings.height % 4)
        throw std::invalid_argument("picture size must be a non-zero multiple of 4");
    blocksAcross_ = settings.width / 4;
    blockRows_ = settings.height / 4;
    // The width is widened to size_t first, so that the product is not formed in 32 bits.
    shown_.assign(size_t{settings.width} * settings.height, 0);
}

// Brings the two signed units of periodField to one: 40 (ms) gives 4000, and -6666 gives 6666,
// that is 66.66 ms. A result of 0 means untimed and selects the other branch in AudioDue.
uint32_t MovieEncoder::PeriodHundredths() const {
    int32_t v = settings_.periodField;
    if (v > 0) return static_cast<uint32_t>(v) * 100u;
    // Negating in 64 bits keeps the lowest int32_t value from overflowing.
    if (v < 0) return static_cast<uint32_t>(-static_cast<int64_t>(v));
    return 0;
}

int MovieEncoder::AddTrack(const TrackFormat& format, std::vector<uint8_t> pcm) {
    // A record's type byte has one bit for the palette and one for each track, which leaves room
    // for seven.
    if (tracks_.size() >= 7) throw std::invalid_argument("at most seven sound tracks");
    if (format.sampleRate == 0 || format.sampleRate > 0xFFFFFF) throw std::invalid_argument("bad sample rate");
    // An incomplete last sample frame is filled up with silence, so TrackBytes can exceed what the
    // caller passed in.
    uint32_t fb = format.FrameBytes();
    while (pcm.size() % fb) pcm.push_back(format.Silence());
    tracks_.push_back({format, std::move(pcm)});
    return static_cast<int>(tracks_.size() - 1);
}

void MovieEncoder::AddFrame(const uint8_t* indices, const uint8_t* palette768) {
    if (finished_) throw std::logic_error("AddFrame after Finish");
    Frame f;
    std::memcpy(f.palette.data(), palette768, 768);
    // Rounding comes before CodeFrame, so blocks are chosen by the colours the file will really
    // hold. It works on the copy and leaves the caller's palette alone.
    report_.roundedPaletteComponents += RoundPalette(f.palette.data());
    BlockChoiceOptions opt;
    opt.quality = settings_.quality;
    bool first = frames_.empty();
    // The first picture is drawn onto whatever the player's buffer holds,
    // so it may not skip.
    f.tokens = CodeFrame(indices, shown_, blocksAcross_, blockRows_, f.palette.data(), !first, opt);
    // The ring frame must restore frame 0 as decoded (approximated when
    // quality is below 100), since frame 1 was coded against that.
    if (first) firstPicture_ = shown_;
    for (int t = 0; t < 4; ++t) report_.blocks[t] += f.tokens.blocks[t];
    frames_.push_back(std::move(f));
}

// Bytes of sound that k frame periods use up, counted from the start rather than per frame. With
// 44100 bytes per second and a period of 6666, k = 1 gives 2936 and k = 2 gives 5876: the steps
// differ by a few bytes, but the total stays within 4 bytes of the exact value. The divisor 100000
// is the number of hundredths of a millisecond in a second. Needs plainFrames_ set when the file
// is untimed.
uint64_t MovieEncoder::AudioDue(const Track& track, uint64_t k) const {
    const uint64_t bps = track.format.BytesPerSecond();
    const uint64_t period = PeriodHundredths();
    // Whole 4-byte units: a whole number of sample frames in every format,
    // and what raw chunks need.
    if (period) return Floor4(k * bps * period / 100000);
    // Untimed: the sound after the lead is spread evenly over the frames.
    const uint64_t frames = plainFrames_;
    // The same lead as PlanAudio starts from, at most one second of sound. What remains is divided
    // by frames - 1 because record 0 carries only the lead; the last record then reaches lead +
    // rest.
    const uint64_t lead = Floor4(std::min<uint64_t>(uint64_t{settings_.leadMs} * bps / 1000, bps));
    const uint64_t rest = track.pcm.size() > lead ? track.pcm.size() - lead : 0;
    return frames > 1 ? Floor4(k * rest / (frames - 1)) : 0;
}

MovieEncoder::AudioPlan MovieEncoder::PlanAudio(const Track& track) const {
    const uint64_t bps = track.format.BytesPerSecond();
    AudioPlan plan;
    // The decoder's ring holds a second and two frames; keep room for the
    // frames that follow.
    plan.lead = Floor4(std::min<uint64_t>(uint64_t{settings_.leadMs} * bps / 1000, bps));
    // At least one period of sound goes out with record 0, even when leadMs is 0.
    plan.lead = std::max(plan.lead, AudioDue(track, 1));
    // A ring file's sound wraps after one pass of the loop.
    plan.wrap = settings_.ringFrame;
    // Length of one pass of the loop. Record plainFrames_, the ring frame's, ends at lead + loop,
    // which wraps to lead, exactly where record 1 starts, so the sound joins up without a gap.
    plan.loop = AudioDue(track, plainFrames_);
    if (plan.wrap) plan.lead = std::min(plan.lead, Floor4(plan.loop));
    if (!plan.wrap && PeriodHundredths() != 0) {
        // Sound needed to cover all pictures, rounded up; the + 3 before Floor4 then rounds up to
        // a multiple of 4. Ten frames at 44100 bytes per second and period 6666 need 29397.06
        // bytes, so 29398, and end becomes 29400 if the track is no longer than that.
        const uint64_t pictures = (uint64_t{plainFrames_} * bps * PeriodHundredths() + 99999) / 100000;
        plan.end = Floor4(std::max<uint64_t>(track.pcm.size(), pictures) + 3);
        plan.lead = std::min(plan.lead, plan.end);
    }
    return plan;
}

// Tests the same start position that AudioChunk uses, so the two must change together. Record 0 is
// always included, and a chunk that would start exactly at the end is left out.
bool MovieEncoder::CarriesAudio(const AudioPlan& plan, const Track& track, uint32_t r) const {
    return r == 0 || plan.lead + AudioDue(track, r - 1) < plan.end;
}

std::vector<uint8_t> MovieEncoder::AudioChunk(const Track& track, const AudioPlan& plan, uint32_t r) const {
    // Record 0 carries the lead; record r the period after the sound already
    // sent, so the decoder's clock finds every frame's sound in time.
    uint64_t from = r == 0 ? 0 : plan.lead + AudioDue(track, r - 1);
    // The inner max keeps the range from turning negative if it starts past the end, since to -
    // from is unsigned and sizes the buffer.
    uint64_t to = std::min(r == 0 ? plan.lead : plan.lead + AudioDue(track, r), std::max(from, plan.end));
    const uint64_t length = track.pcm.size();
    std::vector<uint8_t> out(to - from, track.format.Silence());
    for (uint64_t p = from; p < to; ++p) {
        // Testing loop first avoids a remainder by zero when a ring file has no sound due.
        uint64_t at = plan.wrap && plan.loop ? p % plan.loop : p;
        // Past the end of a plain file's sound comes silence.
        if (at < length) out[p - from] = track.pcm[at];
    }
    return EncodeAudioChunk(track.format, out);
}

void MovieEncoder::KeepTagFree() {
    // Only full-block pixel pairs can use up every 16-bit value (masks are
    // even, colour pairs unequal). Move the rarest pairs to a neighbour
    // until a tag and the markers have room.
    std::vector<uint8_t> otherKey(65536, 0);
    for (const Frame& f : frames_)
        for (int t : {kTreeBitmap, kTreeColour, kTreeType})
            for (uint16_t v : f.tokens.values[t]) otherKey[v] = 1;
    // FreeTag marks 0 for slot leaves in the same way, so 0 is never counted on as a free value
    // here.
    otherKey[0] = 1;  // slot leaves count as key 0
    std::vector<uint64_t> count(65536, 0);
    for (const Frame& f : frames_)
        for (uint16_t v : f.tokens.values[kTreeFull]) ++count[v];
    size_t used = 0, unionUsed = 0;
    for (uint32_t v = 0; v < 65536; ++v) {
        used += count[v] > 0;
        unionUsed += (count[v] > 0 || otherKey[v]);
    }
    // The usual case: few enough distinct pairs, and at least one value that is no key anywhere,
    // so the pictures stay untouched.
    if (used <= 65532 && unionUsed < 65536) return;
    std::vector<uint32_t> order;
    // A pair that another tree also uses is no candidate, since removing it here would not free
    // its value.
    for (uint32_t v = 0; v < 65536; ++v)
        if (count[v] && !otherKey[v]) order.push_back(v);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return count[a] < count[b]; });
    const uint8_t* pal = frames_[0].palette.data();
    std::vector<uint16_t> replace(65536);
    for (uint32_t v = 0; v < 65536; ++v) replace[v] = static_cast<uint16_t>(v);
    size_t drop = std::max<size_t>(used - 65532, unionUsed == 65536 ? 1 : 0);
    std::vector<uint8_t> dropped(65536, 0);
    // All dropped pairs are marked before any replacement is sought, so none is replaced by
    // another that is itself about to go.
    for (size_t k = 0; k < drop && k < order.size(); ++k) dropped[order[k]] = 1;
    for (size_t k = 0; k < drop && k < order.size(); ++k) {
        uint32_t v = order[k];
        uint32_t hi = v >> 8;
        uint32_t best = ~0u, bestQ = hi;
        for (uint32_t q = 0; q < 256; ++q) {
            // Only the high byte, one pixel's palette index, is varied: 0x1234 may become 0x1334
            // but keeps 0x34. The nearest colour by squared RGB distance in the first frame's
            // palette wins, and the lowest index on a tie.
            uint32_t cand = (v & 0xFF) | (q << 8);
            if (q == hi || dropped[cand]) continue;
            int dr = pal[3 * hi] - pal[3 * q], dg = pal[3 * hi + 1] - pal[3 * q + 1], db = pal[3 * hi + 2] - pal[3 * q + 2];
            uint32_t d = static_cast<uint32_t>(dr * dr + dg * dg + db * db);
            if (d < best) {
                best = d;
                bestQ = q;
            }
        }
        replace[v] = static_cast<uint16_t>((v & 0xFF) | (bestQ << 8));
        // Counts occurrences in the pictures, not distinct pair values.
        report_.approximatedPairs += static_cast<uint32_t>(count[v]);
    }
    for (Frame& f : frames_)
        for (uint16_t& v : f.tokens.values[kTreeFull]) v = replace[v];
}

void VectorSink::Write(const uint8_t* data, size_t n) { AppendBytes(bytes, data, n); }

// Overwrites only bytes already written and never grows the buffer.
void VectorSink::Patch(uint64_t offset, const uint8_t* data, size_t n) {
    if (offset + n > bytes.size()) throw std::logic_error("patch past the end");
    std::memcpy(bytes.data() + offset, data, n);
}

std::vector<uint8_t> MovieEncoder::Finish(const std::function<void(uint32_t, uint32_t)>& progress) {
    VectorSink sink;
    Finish(sink, progress);
    return std::move(sink.bytes);
}

void MovieEncoder::Finish(ByteSink& out, const std::function<void(uint32_t, uint32_t)>& progress) {
    if (finished_) throw std::logic_error("Finish called twice");
    if (frames_.empty()) throw std::logic_error("no frames");
    // Set before the work starts, so a Finish that throws cannot be repeated on half-changed
    // frames.
    finished_ = true;
    const uint32_t frameCount = static_cast<uint32_t>(frames_.size());
    // Must be taken before AddRingFrame lengthens frames_, because the header and the sound timing
    // count only the plain frames.
    plainFrames_ = frameCount;
    const std::array<uint8_t, 768> lastPalette = frames_.back().palette;
    if (settings_.ringFrame) AddRingFrame();
    const uint32_t records = static_cast<uint32_t>(frames_.size());
    // Runs after the ring frame is added, so its pairs count too, and before PlanTrees, because it
    // rewrites the values the trees are built from.
    KeepTagFree();

    Trees trees = PlanTrees();
    report_.tag = FreeTag(trees);
    BitWriter treeBits;
    // One state is passed through all four Write calls, so the trees must be written in array
    // order.
    ByteTreesInForce inForce;
    for (const WordTreeCoder& t : trees) t.Write(treeBits, inForce);
    const std::vector<uint8_t> treeBlock = treeBits.Finish(4);
    std::vector<AudioPlan> plans;
    for (const Track& tr : tracks_) plans.push_back(PlanAudio(tr));

    // Header and tables first, with the record sizes and types patched in
    // once the records are written.
    const std::vector<uint8_t> head = Header(static_cast<uint32_t>(treeBlock.size()), trees, plans);
    // Five bytes per record: first all the 32-bit sizes, then all the type bytes. With 3 records
    // the sizes fill bytes 0 to 11 and the types 12 to 14.
    std::vector<uint8_t> tables(5 * size_t{records}, 0);
    out.Write(head.data(), head.size());
    out.Write(tables.data(), tables.size());
    out.Write(treeBlock.data(), treeBlock.size());
    uint64_t written = head.size() + tables.size() + treeBlock.size();

    std::vector<uint8_t> rec;
    if (progress) progress(0, records);
    for (uint32_t r = 0; r < records; ++r) {
        // A ring file's ring frame follows the last frame; a plain file
        // returns to frame 0 with the palette cleared.
        const uint8_t* prev = r == 0 ? nullptr : r == frameCount ? lastPalette.data() : frames_[r - 1].palette.data();
        const uint8_t type = Record(r, prev, trees, plans, rec);
        // Releases the tokens once written, so memory shrinks as the file grows; the palette
        // stays, as the next record compares against it.
        frames_[r].tokens = FrameTokens{};
        out.Write(rec.data(), rec.size());
        written += rec.size();
        const uint32_t size = static_cast<uint32_t>(rec.size());
        const uint8_t le[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                               static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
        std::memcpy(&tables[4 * size_t{r}], le, 4);
        tables[4 * size_t{records} + r] = type;
        if (progress) progress(r + 1, records);
    }
    out.Patch(head.size(), tables.data(), tables.size());

    report_.fileBytes = written;
    report_.frames = frameCount;
    report_.records = records;
    report_.treeBlockBytes = static_cast<uint32_t>(treeBlock.size());
    // Record takes the trees by mutable reference, so their figures are read only after the last
    // one.
    ReportTrees(trees);
}

void MovieEncoder::AddRingFrame() {
    // The ring frame turns the last picture back into the first.
    Frame ring;
    ring.palette = frames_[0].palette;
    BlockChoiceOptions exact;
    // Coded against shown_ like any later picture, so it may skip blocks that already match. Its
    // blocks are not added to the report's block counts.
    ring.tokens = CodeFrame(firstPicture_.data(), shown_, blocksAcross_, blockRows_, ring.palette.data(), true, exact);
    frames_.push_back(std::move(ring));
}

MovieEncoder::Trees MovieEncoder::PlanTrees() const {
    Trees trees;
    for (int t = 0; t < 4; ++t) {
        // One span per frame looks into the frame's own tokens without copying, so each tree is
        // planned over the whole file.
        std::vector<std::span<const uint16_t>> spans;
        spans.reserve(frames_.size());
        for (const Frame& f : frames_) spans.emplace_back(f.tokens.values[t]);
        trees[t].Plan(spans);
    }
    if (!trees[kTreeType].Present()) throw std::logic_error("no block descriptors");
    return trees;
}

// With keys 0, 1, 2 and 5 the result is 3. Any slot leaf takes 0 out of the running.
uint16_t MovieEncoder::FreeTag(const Trees& trees) {
    // The lowest value that no leaf has as its key.
    std::vector<uint8_t> key(65536, 0);
    for (const WordTreeCoder& t : trees) {
        if (!t.Present()) continue;
        for (uint16_t v : t.LiteralValues()) key[v] = 1;
        for (unsigned k = 0; k < 3; ++k)
            if (t.SlotLeaf(k)) key[0] = 1;
    }
    uint32_t tag = 0;
    while (tag < 65536 && key[tag]) ++tag;
    if (tag == 65536) throw std::logic_error("every 16-bit value is a key");
    return static_cast<uint16_t>(tag);
}

std::vector<uint8_t> MovieEncoder::Header(uint32_t treeBlockSize, const Trees& trees, const std::vector<AudioPlan>& plans) {
    std::vector<uint8_t> head;
    AppendBytes(head, reinterpret_cast<const uint8_t*>("MVR2"), 4);
    AppendU32(head, settings_.width);
    AppendU32(head, settings_.height);
    AppendU32(head, plainFrames_);
    // A negative period goes out as its two's complement bit pattern: -6666 becomes 0xFFFFE5F6.
    AppendU32(head, static_cast<uint32_t>(settings_.periodField));
    uint32_t flags = (settings_.ringFrame ? 1u : 0u) | (settings_.interlaced ? 2u : 0u) | (settings_.doubled ? 4u : 0u);
    AppendU32(head, flags);
    for (size_t n = 0; n < 7; ++n) {
        // The first record's decompressed size (or raw length): the lead.
        uint32_t lead = n < tracks_.size() ? static_cast<uint32_t>(plans[n].lead) : 0;
        report_.leadBytes[n] = lead;
        AppendU32(head, lead);
    }
    AppendU32(head, treeBlockSize);
    for (const WordTreeCoder& t : trees) AppendU32(head, t.MemorySize());
    // Places without a track are written as 0, so the header's length does not depend on the
    // number of tracks.
    for (size_t n = 0; n < 7; ++n) AppendU32(head, n < tracks_.size() ? tracks_[n].format.FormatWord() : 0);
    AppendU32(head, 0);
    return head;
}

// Chunk order is palette, then sound by track number, then video. Bit 0 of the type stands for the
// palette and bit n + 1 for track n: a palette with tracks 0 and 2 gives 1 + 2 + 8 = 11.
uint8_t MovieEncoder::Record(uint32_t r, const uint8_t* previousPalette, Trees& trees,
                             const std::vector<AudioPlan>& plans, std::vector<uint8_t>& rec) {
    static const std::array<uint8_t, 768> kCleared{};
    rec.clear();
    const Frame& f = frames_[r];
    uint8_t type = 0;
    const uint8_t* prev = previousPalette ? previousPalette : kCleared.data();
    // Record 0 carries a palette even if it equals the cleared one; later records do so only on a
    // change.
    if (r == 0 || std::memcmp(prev, f.palette.data(), 768) != 0) {
        std::vector<uint8_t> chunk = EncodePaletteChunk(prev, f.palette.data());
        type |= 1;
        report_.paletteBytes += chunk.size();
        AppendBytes(rec, chunk.data(), chunk.size());
    }
    for (size_t n = 0; n < tracks_.size(); ++n) {
        if (!CarriesAudio(plans[n], tracks_[n], r)) continue;
        std::vector<uint8_t> chunk = AudioChunk(tracks_[n], plans[n], r);
        type = static_cast<uint8_t>(type | (2u << n));
        report_.audioBytes += chunk.size();
        AppendBytes(rec, chunk.data(), chunk.size());
    }
    report_.videoBytes += WriteFrame(f.tokens, trees, blocksAcross_ * blockRows_, rec);
    return type;
}

void MovieEncoder::ReportTrees(const Trees& trees) {
    for (int t = 0; t < 4; ++t) {
        TreeReport& tr = report_.trees[t];
        tr.present = trees[t].Present();
        // LeafCount is asked only of a tree that is present; otherwise the report shows 0.
        tr.leaves = trees[t].Present() ? trees[t].LeafCount() : 0;
        tr.longestCode = trees[t].LongestCode();
        tr.markers = trees[t].Markers();
        for (int k = 0; k < 3; ++k) tr.slotCodes[k] = trees[t].slotCodes[k];
        tr.literalCodes = trees[t].literalCodes;
    }
}

}  // namespace movra::encode
