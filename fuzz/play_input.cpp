/*
 * Plays the input as a Movra file under the direction of its leading control block, which sets how
 * the file is opened, the options, the output layout and a few events tied to frame numbers. Play
 * decodes, checks, advances and waits frame by frame on a virtual clock, while the events change
 * sound, output, palette, position or driver behaviour in between. The sound driver, the clock and
 * the MMX switch are shared by the whole process, so they are set again before each open. After
 * the close, the driver must have as many open tracks as before.
 */
#include "fuzz/play_input.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/sound_driver.h"
#include "movra/movra.h"
#include "platform/clock.h"

namespace movra::fuzz {
namespace {

// Bounds that keep one input fast.
constexpr uint64_t kMaxPixels = uint64_t{1} << 18;
constexpr uint32_t kMaxFrames = 48;
constexpr uint32_t kMaxWaits = 64;

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "movra play check failed: %s\n", what);
        std::abort();
    }
}

// Deterministic numbers from the control block.
struct Random {
    uint64_t state;
    uint32_t Next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<uint32_t>(state >> 33);
    }
};

// Bytes are shared between settings: c[14] feeds the read rate, the frame rate setting and the
// seed, and c[6] both the format and the spare pitch and rows. Changing one accessor's bits can
// therefore tie it to another.
struct Control {
    uint8_t c[kPlayControlBytes];
    uint32_t OpenVariant() const { return c[0] & 3; }
    uint32_t Lead() const { return (c[1] & 0x3F) * 7u; }
    uint32_t Options() const {
        static const uint32_t kHeights[4] = {0, MOVRA_OPT_INTERLACE, MOVRA_OPT_DOUBLE, MOVRA_OPT_NO_SCALING};
        uint32_t o = 0;
        if (c[2] & 0x01) o |= MOVRA_OPT_PRELOAD;
        if (c[2] & 0x02) o |= MOVRA_OPT_FILL_READAHEAD;
        if (c[2] & 0x04) o |= MOVRA_OPT_SIMULATE_READ_RATE;
        if (c[2] & 0x08) o |= MOVRA_OPT_RATE_OVERRIDE;
        if (c[2] & 0x10) o |= MOVRA_OPT_NEVER_SKIP;
        if (c[2] & 0x80) o |= MOVRA_OPT_SOUND_PAN | MOVRA_OPT_SOUND_VOLUME;
        o |= kHeights[(c[2] >> 5) & 3];
        // The multiplication moves the seven low bits of c[3] up to the option bits that start at
        // MOVRA_OPT_TRACK0, one for each track asked for.
        o |= uint32_t{c[3] & 0x7Fu} * MOVRA_OPT_TRACK0;
        return o;
    }
    uint32_t ExtraBuffer() const {
        switch (c[4] & 3) {
            case 0: return MOVRA_AUTO_BUFFER;
            case 1: return 0;
            case 2: return 8192;
            default: return uint32_t{c[5]} * 97u + 1u;  // odd sizes
        }
    }
    // Each new variant moves on by one in the table, since 0x35 leaves 1 when divided by 4, and
    // flips the bottom-up bit or not. With c[6] at 0, variant 0 is 8-bit, variant 1 is 5-5-5
    // bottom-up and variant 2 is 5-6-5 top-down.
    uint32_t Format(uint32_t variant) const {
        static const uint32_t kFormats[4] = {0, MOVRA_OUT_RGB555, MOVRA_OUT_RGB565, 0};
        const uint8_t v = static_cast<uint8_t>(c[6] + variant * 0x35);
        return kFormats[v & 3] | ((v & 4) ? MOVRA_OUT_BOTTOM_UP : 0u);
    }
    bool OutputAtStart() const { return (c[6] & 3) != 3; }
    uint32_t SparePitch(uint32_t variant) const { return ((c[6] >> 3) + variant) & 7; }
    uint32_t SpareRows(uint32_t variant) const { return ((c[6] >> 6) + variant) & 3; }
    uint32_t X(uint32_t variant) const { return ((c[7] & 3) + variant) & 3; }
    uint32_t Y(uint32_t variant) const { return ((c[7] >> 2) + variant) & 3; }
    uint32_t RectMode() const { return (c[7] >> 4) % 3; }
    // Events: frame in the low nibble, action in the high one.
    const uint8_t* Events() const { return c + 8; }
    // The events fill c[8] to c[12]; a sixth would overlap the clock step in c[13].
    static constexpr int kEvents = 5;
    uint32_t ClockStep() const { return 1u + (c[13] & 0x3F); }
    int32_t RateSetting() const { return static_cast<int8_t>(c[14]); }
    uint64_t Seed() const { return uint64_t{c[15]} << 8 | c[14]; }
};

// The picture buffer the decoder writes into: exactly its size, so that a
// stray write lands outside the allocation.
struct Output {
    std::vector<uint8_t> pixels;
    uint32_t x = 0, y = 0;
};

bool SetOutput(Movra* m, const Control& ctl, uint32_t variant, Output& out) {
    const uint32_t format = ctl.Format(variant);
    const uint32_t bytesPerPixel = (format & 0xC0000000u) != 0 ? 2 : 1;
    const uint32_t x = ctl.X(variant);
    const uint32_t y = ctl.Y(variant);
    const uint64_t width = m->header.width;
    const uint64_t shown = m->header.height;
    const uint64_t pitch = (width + x) * bytesPerPixel + ctl.SparePitch(variant);
    const uint64_t rows = shown + y + ctl.SpareRows(variant);
    // The limit counts pixels, not bytes: 512 x 480 fits, 640 x 480 does not. The test comes
    // before out is touched, so its offsets go on matching the buffer the decoder holds.
    if ((width + x) * rows > kMaxPixels) return false;  // the current buffer stays
    out.x = x;
    out.y = y;
    // This may move the allocation, which leaves the decoder with the old address until the call
    // below.
    out.pixels.assign(pitch * rows, 0);
    MovraSetOutputBuffer(m, out.x, out.y, static_cast<uint32_t>(pitch), static_cast<uint32_t>(rows),
                         out.pixels.data(), format);
    return true;
}

void DropOutput(Movra* m, Output& out) {
    // The decoder gives up the buffer before the memory goes. Clearing alone would keep the
    // allocation, and a late write would land in it unnoticed.
    MovraSetOutputBuffer(m, 0, 0, 0, 0, nullptr, 0);
    out.pixels.clear();
    out.pixels.shrink_to_fit();
}

// A palette of count entries laid out as flags say, in an allocation of
// exactly that size.
void Remap(Movra* m, Random& random) {
    // Mostly short palettes: a search costs 256 x count distances. Above 256
    // is taken as 256.
    const uint32_t count = (random.Next() & 3) == 0 ? 1 + random.Next() % 300 : 1 + random.Next() % 16;
    const uint32_t flags = random.Next() & 15;
    uint32_t entry = (flags & 4) != 0 ? 4 : 3;
    if ((flags & 1) != 0) entry *= 2;
    // The size follows the clamped count while the call below gets the unclamped one: 300 entries
    // with flags 5 take 256 x 8 = 2048 bytes, and reading a 257th would leave the allocation.
    std::unique_ptr<uint8_t[]> palette(new uint8_t[size_t{std::min(count, 256u)} * entry]);
    for (size_t i = 0; i < size_t{std::min(count, 256u)} * entry; ++i) palette[i] = static_cast<uint8_t>(random.Next());
    MovraRemapToPalette(m, palette.get(), count, flags);
}

void CheckReader(const Movra* m) {
    const uint32_t records = m->header.frameCount + ((m->header.flags & MVR_FLAG_RING_FRAME) ? 1 : 0);
    Check(m->currentFrame <= records || m->readFailed != 0, "current frame past the records");
    if (m->ringBase == nullptr) {
        Check(m->ringCapacity == 0 && m->ringBytes == 0, "ring counts without a ring");
        return;
    }
    // The data end and the write position may lie up to 4096 bytes past the capacity, but no
    // further; the count of bytes held gets no such allowance.
    const uint8_t* limit = m->ringBase + m->ringCapacity + 4096;
    Check(m->ringBytes <= m->ringCapacity, "ring holds more than its capacity");
    Check(m->ringDataEnd >= m->ringBase + m->ringCapacity && m->ringDataEnd <= limit, "ring data end out of place");
    Check(m->ringRead >= m->ringBase && m->ringRead <= m->ringDataEnd, "ring read position out of place");
    Check(m->ringWrite >= m->ringBase && m->ringWrite <= limit, "ring write position out of place");
    Check(m->ringPeak <= m->ringCapacity, "ring peak above its capacity");
}

void CheckFrame(Movra* m, const Output& out, uint32_t rectMode) {
    CheckReader(m);
    int played = 0;
    for (int t = 0; t < MOVRA_MAX_TRACKS; ++t) {
        MovraTrack* track = m->tracks[t];
        // The options are read from the open movie, not from the request, so a track that was
        // asked for but did not open must have lost its bit.
        const bool opened = (m->options & MOVRA_OPT_TRACK(t)) != 0;
        Check(opened == (track != nullptr), "track bit and track record disagree");
        if (track == nullptr) continue;
        ++played;
        CheckTrack(track);
        Check(track->leadBytes <= track->ringSize, "lead longer than the ring");
    }
    Check((m->masterTrack == -1) == (played == 0), "master track without tracks");
    while (MovraNextChangedRect(m, rectMode) != 0) {
        if (m->rectWidth == 0 || m->rectHeight == 0) continue;  // a palette-only frame
        const uint64_t right = uint64_t{m->rectX} + m->rectWidth;
        const uint64_t bottom = uint64_t{m->rectY} + m->rectHeight;
        Check(m->rectX >= out.x && m->rectY >= out.y, "rectangle starts before the picture");
        Check(right <= uint64_t{out.x} + m->header.width && bottom <= uint64_t{out.y} + m->header.height,
              "rectangle ends past the picture");
    }
}

void Play(Movra* m, const Control& ctl) {
    Random random{ctl.Seed() * 2654435761u + 1};
    Output out;
    uint32_t variant = 0;
    if (ctl.OutputAtStart()) SetOutput(m, ctl, variant, out);
    const uint32_t records = m->header.frameCount + ((m->header.flags & MVR_FLAG_RING_FRAME) ? 1 : 0);
    // Two rounds of the records and two frames more, to cross the loop point: 11 records give 24
    // frames, and from 23 records on the cap of 48 applies.
    const uint32_t frames = std::min<uint32_t>(2 * records + 2, kMaxFrames);
    int remaps = 0;
    for (uint32_t f = 0; f < frames; ++f) {
        for (int e = 0; e < Control::kEvents; ++e) {
            const uint8_t event = ctl.Events()[e];
            // An event comes round every 16 frames: 0x53 sets a new output at frames 3, 19 and 35,
            // if the run lasts that long.
            if ((event & 15) != f % 16) continue;
            switch (event >> 4) {
                case 0: MovraSetSound(m, 0); break;
                case 1: MovraSetSound(m, 1); break;
                case 2: MovraSetSound(m, -1); break;
                case 3:
                    // A remap searches 256 x count colours: twice an input is enough.
                    if (remaps++ < 2) Remap(m, random);
                    break;
                case 4: DropOutput(m, out); break;
                case 5: SetOutput(m, ctl, ++variant, out); break;
                case 6: MovraUseMMX(0); break;
                case 7: MovraUseMMX(1); break;
                case 8: FuzzDriverControl().stalled = !FuzzDriverControl().stalled; break;
                case 9: FuzzDriverControl().resumeFails = !FuzzDriverControl().resumeFails; break;
                // A jump of 1000 to 4999 ms, far more than a wait step, makes the playback late.
                case 10: platform::StepVirtualTime(1000 + random.Next() % 4000); break;
                case 11: {
                    MovraStatistics s;
                    MovraGetStatistics(m, &s);
                    Check(s.ringPeak <= s.ringCapacity, "statistics: ring peak above capacity");
                    break;
                }
                case 12: {
                    // Past the end too: refused, nothing changed.
                    const auto to = static_cast<uint32_t>(random.Next() % (uint64_t{m->header.frameCount} + 2));
                    const uint32_t at = m->currentFrame;
                    if (MovraSeek(m, to) == 0 && m->readFailed == 0) Check(m->currentFrame == at, "refused seek moved");
                    break;
                }
                case 13: MovraSetSeekBudget(m, random.Next() % 200000); break;
                default: break;
            }
        }
        MovraFrameDecode(m);
        CheckFrame(m, out, ctl.RectMode());
        MovraAdvance(m);
        CheckReader(m);
        // The harness moves the clock itself, so waiting means stepping it. The bound keeps a
        // frame that stays pending from hanging the run: at most 64 steps of 1 to 64 ms, after
        // which the next frame is decoded anyway.
        for (uint32_t w = 0; w < kMaxWaits && MovraFramePending(m) != 0; ++w)
            platform::StepVirtualTime(ctl.ClockStep());
    }
}

int FileWith(const uint8_t* data, size_t size, uint32_t lead) {
    const int fd = ::memfd_create("movra-play", MFD_CLOEXEC);
    if (fd < 0) return -1;
    // Filler ahead of the movie, so that a reader which goes to the start of the file instead of
    // the position it was handed meets the wrong bytes.
    std::vector<uint8_t> bytes(lead, 0x5A);
    bytes.insert(bytes.end(), data, data + size);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (got <= 0) {
            ::close(fd);
            return -1;
        }
        done += static_cast<size_t>(got);
    }
    return fd;
}

}  // namespace

void RunPlayInput(const uint8_t* data, size_t size) {
    if (size < kPlayControlBytes) return;
    Control ctl;
    std::memcpy(ctl.c, data, kPlayControlBytes);
    data += kPlayControlBytes;
    size -= kPlayControlBytes;

    InstallFuzzDriver();
    ResetFuzzDriver();
    FuzzDriverControl().refuse = (ctl.c[0] & 4) != 0;
    platform::UseVirtualClock(true);
    platform::SetVirtualTime(1000);
    MovraUseMMX(1);
    MovraSetReadRate(1000 + uint32_t{ctl.c[14]} * 4000);
    MovraSetFrameRateOverride(ctl.RateSetting());

    const uint32_t variant = ctl.OpenVariant();
    // Bit 0 chooses a descriptor over a name, bit 1 the caller's own structure, which then carries
    // the name or descriptor in its first bytes. A name cannot convey a position, so only
    // descriptors get a lead.
    const bool byName = variant == 0 || variant == 2;
    const uint32_t lead = byName ? 0 : ctl.Lead();
    const int fd = FileWith(data, size, lead);
    if (fd < 0) return;
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    uint32_t options = ctl.Options();
    const void* source = name.c_str();
    alignas(16) static Movra callerStruct;
    if (!byName) {
        options |= MOVRA_OPT_FILE_HANDLE;
        source = reinterpret_cast<const void*>(static_cast<intptr_t>(fd));
        if (::lseek(fd, lead, SEEK_SET) != static_cast<off_t>(lead)) {
            ::close(fd);
            return;
        }
    }
    if (variant >= 2) {
        options |= MOVRA_OPT_CALLER_STRUCT;
        // The fill makes fields that the open leaves unset stand out, as a zeroed structure would
        // not. It must come before the name or descriptor is stored.
        std::memset(&callerStruct, 0xA5, sizeof callerStruct);
        if (byName) {
            std::memcpy(&callerStruct, name.c_str(), name.size() + 1);
        } else {
            const int32_t handle = fd;
            std::memcpy(&callerStruct, &handle, sizeof handle);
        }
        source = &callerStruct;
    }

    const size_t tracksBefore = FuzzDriverOpenTracks();
    Movra* m = MovraOpen(source, options, ctl.ExtraBuffer());
    if (m != nullptr) {
        Check(variant < 2 || m == &callerStruct, "caller's structure not used");
        Check(m->header.width != 0 && m->header.height != 0, "a zero-sized picture opened");
        Check(m->memInUse <= m->memPeak, "memory in use above the peak");
        // A picture too large for this harness plays without an output buffer.
        Play(m, ctl);
        MovraClose(m);
    }
    // This stands outside the block above so that a refused open is held to it too: tracks it
    // started before giving up must be closed.
    Check(FuzzDriverOpenTracks() == tracksBefore, "tracks left open after close");
    ::close(fd);
    MovraUseMMX(1);
    platform::UseVirtualClock(false);
}

}  // namespace movra::fuzz
