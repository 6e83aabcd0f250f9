#include "decode/audio.h"

#include <algorithm>
#include <cstring>

#include "decode/trees.h"
#include "sound/driver_table.h"
#include "sound/track_sync.h"
#include "sound/waveout.h"
#include "stream/reader.h"
#include "stream/sound_clock.h"

namespace movra::decode {
namespace {

uint8_t* g_work = nullptr;

constexpr uint32_t kNodeLeaf = 0x80000000u;   // byte-tree node: leaf
constexpr uint32_t kEntryWalk = 0x80000000u;  // lookup entry: continue at a node
constexpr uint32_t kMaxLookupBits = 10;
constexpr uint32_t kTreeArea = 2048;

// The chunk reader: bits lowest first, fetched eight bytes at a time. Past
// the end it supplies zero bits and counts them, so a truncated chunk is
// noticed without reading outside it.
struct ChunkBits {
    const uint8_t* p;
    const uint8_t* end;
    uint64_t buf;
    uint32_t avail;
    uint32_t zeroBits;

    void Refill() {
        if (end - p >= 8) {
            uint64_t v;
            std::memcpy(&v, p, 8);
            buf |= v << avail;
            p += (63 - avail) >> 3;
            avail |= 56;
            return;
        }
        while (avail <= 56) {
            uint64_t b = 0;
            if (p < end)
                b = *p++;
            else
                zeroBits += 8;
            buf |= b << avail;
            avail += 8;
        }
    }
    // Bits at most 32, avail at least that many (after Refill).
    uint32_t Take(uint32_t bits) {
        const auto v = static_cast<uint32_t>(buf & ((uint64_t{1} << bits) - 1));
        buf >>= bits;
        avail -= bits;
        return v;
    }
    bool Overrun() const { return zeroBits > avail; }
};

// Per-chunk first-level table of one byte tree: entry i is what the code
// bits i (lowest first) lead to: a leaf (value in bits 8-15) or an internal
// node to walk on from (index in bits 16-24, bit 31 set); bits 0-5 hold
// the bits consumed.
struct Lookup {
    uint32_t mask;
    const uint32_t* nodes;
    uint32_t entries[1u << kMaxLookupBits];
};

// Depth and code (bits from the root, lowest first) of each node.
struct NodePlace {
    uint16_t depth;
    uint16_t code;
};

// Reads one byte tree (pre-order, then its terminator bit) into nodes in
// the in-memory form of the tree store's byte trees, and builds its lookup
// table. False when it does not fit its 512 nodes or the chunk ends in it;
// nothing is written outside nodes.
bool ReadByteTree(ChunkBits& b, uint32_t* nodes, Lookup& lookup) {
    struct Open {
        uint16_t position;
        uint16_t depth;
        uint32_t code;
        bool inOne;
    };
    Open open[kByteTreeNodes];
    NodePlace place[kByteTreeNodes];
    uint32_t top = 0, p = 0, depth = 0, code = 0, maxDepth = 0;
    for (;;) {
        if (p >= kByteTreeNodes) return false;
        if (b.avail < 9) b.Refill();
        place[p] = {static_cast<uint16_t>(depth), static_cast<uint16_t>(code)};
        if ((b.buf & 1) != 0) {
            b.Take(1);
            nodes[p] = 0;
            open[top++] = {static_cast<uint16_t>(p), static_cast<uint16_t>(depth), code, false};
            ++p;
            ++depth;
            continue;
        }
        nodes[p++] = kNodeLeaf | (b.Take(9) >> 1);
        maxDepth = std::max(maxDepth, depth);
        while (top != 0 && open[top - 1].inOne) --top;
        if (top == 0) break;
        Open& parent = open[top - 1];
        nodes[parent.position] = (p - parent.position) * 4;
        parent.inOne = true;
        depth = parent.depth + 1u;
        code = parent.depth < kMaxLookupBits ? parent.code | (1u << parent.depth) : parent.code;
        if (b.Overrun()) return false;  // zero bits only ever close the tree
    }
    if (b.avail < 1) b.Refill();
    b.Take(1);  // terminator
    if (b.Overrun()) return false;

    const uint32_t bits = std::min(maxDepth, kMaxLookupBits);
    lookup.mask = (1u << bits) - 1;
    lookup.nodes = nodes;
    for (uint32_t i = 0; i < p; ++i) {
        const uint32_t d = place[i].depth;
        if (d > bits) continue;
        if ((nodes[i] & kNodeLeaf) != 0) {
            const uint32_t entry = ((nodes[i] & 0xFF) << 8) | d;
            for (uint32_t e = place[i].code; e <= lookup.mask; e += 1u << d) lookup.entries[e] = entry;
        } else if (d == bits) {
            lookup.entries[place[i].code] = kEntryWalk | (i << 16) | bits;
        }
    }
    return true;
}

// Bits a frame may take through lookup tables alone (four codes).
constexpr uint32_t kFrameBits = 4 * kMaxLookupBits;

// Codes longer than the table: bit by bit from the node the table reached.
[[gnu::always_inline]] inline uint32_t WalkOn(ChunkBits& b, const uint32_t* nodes, uint32_t node) {
    for (;;) {
        const uint32_t word = nodes[node];
        if ((word & kNodeLeaf) != 0) break;
        if (b.avail == 0) b.Refill();
        node = b.Take(1) != 0 ? node + (word >> 2) : node + 1;
    }
    if (b.avail < kFrameBits) b.Refill();
    return nodes[node] & 0xFF;
}

[[gnu::always_inline]] inline uint32_t Decode(ChunkBits& b, const Lookup& lookup) {
    const uint32_t e = lookup.entries[b.buf & lookup.mask];
    b.buf >>= (e & 63u);
    b.avail -= e & 63u;
    if ((e & kEntryWalk) != 0) [[unlikely]]
        return WalkOn(b, lookup.nodes, (e >> 16) & 0x1FF);
    return (e >> 8) & 0xFF;
}

struct Channels {
    uint32_t left;
    uint32_t right;
};

// Decodes up to frames sample frames into out (contiguous); returns the
// frames written, fewer when the stream ran out.
template <bool kStereo, bool kSixteen>
uint32_t DecodeRun(ChunkBits& bits, const Lookup* lk, Channels& ch, uint8_t* out, uint32_t frames) {
    // A local copy whose address never escapes stays in registers: the
    // byte stores to out could otherwise alias it.
    ChunkBits b = bits;
    uint32_t left = ch.left, right = ch.right;
    uint32_t i = 0;
    for (; i < frames; ++i) {
        if (b.avail < kFrameBits) b.Refill();
        if constexpr (!kStereo && !kSixteen) {
            const uint32_t d = Decode(b, lk[0]);
            if (b.Overrun()) break;
            left = (left + d) & 0xFF;
            out[i] = static_cast<uint8_t>(left);
        } else if constexpr (kStereo && !kSixteen) {
            const uint32_t dl = Decode(b, lk[0]);
            const uint32_t dr = Decode(b, lk[1]);
            if (b.Overrun()) break;
            left = (left + dl) & 0xFF;
            right = (right + dr) & 0xFF;
            out[2 * i] = static_cast<uint8_t>(left);
            out[2 * i + 1] = static_cast<uint8_t>(right);
        } else if constexpr (!kStereo && kSixteen) {
            const uint32_t lo = Decode(b, lk[0]);
            const uint32_t hi = Decode(b, lk[1]);
            if (b.Overrun()) break;
            left = (left + lo + (hi << 8)) & 0xFFFF;
            const uint16_t v = static_cast<uint16_t>(left);
            std::memcpy(out + 2 * i, &v, 2);
        } else {
            const uint32_t ll = Decode(b, lk[0]);
            const uint32_t lh = Decode(b, lk[1]);
            const uint32_t rl = Decode(b, lk[2]);
            const uint32_t rh = Decode(b, lk[3]);
            if (b.Overrun()) break;
            left = (left + ll + (lh << 8)) & 0xFFFF;
            right = (right + rl + (rh << 8)) & 0xFFFF;
            const uint32_t v = left | (right << 16);
            std::memcpy(out + 4 * i, &v, 4);
        }
    }
    bits = b;
    ch.left = left;
    ch.right = right;
    return i;
}

using RunFn = uint32_t (*)(ChunkBits&, const Lookup*, Channels&, uint8_t*, uint32_t);

// Copies count bytes to the ring at position, continuing at ringStart.
uint8_t* CopyWrapped(uint8_t* position, const uint8_t* from, uint32_t count, uint8_t* ringStart,
                     uint8_t* ringEnd) {
    while (count != 0) {
        const uint32_t piece = std::min(count, static_cast<uint32_t>(ringEnd - position));
        std::memcpy(position, from, piece);
        position += piece;
        from += piece;
        count -= piece;
        if (position == ringEnd) position = ringStart;
    }
    return position;
}

uint8_t* FillWrapped(uint8_t* position, int value, uint32_t count, uint8_t* ringStart, uint8_t* ringEnd) {
    while (count != 0) {
        const uint32_t piece = std::min(count, static_cast<uint32_t>(ringEnd - position));
        std::memset(position, value, piece);
        position += piece;
        count -= piece;
        if (position == ringEnd) position = ringStart;
    }
    return position;
}

// The ring position count bytes after position (count at most ringSize).
uint8_t* RingAdvance(const MovraTrack* t, uint8_t* position, uint32_t count) {
    const auto offset = static_cast<uint32_t>(position - t->ringStart);
    const uint32_t rest = t->ringSize - offset;
    return count < rest ? position + count : t->ringStart + (count - rest);
}

uint32_t FrameSize(const MovraTrack* t) { return (t->sixteenBit != 0 ? 2u : 1u) * (t->stereo != 0 ? 2u : 1u); }

uint32_t ReadU32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// A track's chunk in the current record, bounded by the record's end.
struct Chunk {
    const uint8_t* data = nullptr;  // after the length field (and the size field when compressed)
    const uint8_t* end = nullptr;
    uint32_t n = 0;                 // bytes of sound it carries
    bool compressed = false;
};

Chunk FindChunk(const Movra* movra, int track) {
    Chunk c;
    const uint8_t* p = movra->audioChunk[track];
    const uint8_t* recordEnd = movra->recordEnd;
    if (p == nullptr || recordEnd == nullptr || recordEnd - p < 4) return c;
    const uint32_t length = ReadU32(p);
    const uint8_t* end = p + std::min<uint64_t>(length, static_cast<uint64_t>(recordEnd - p));
    c.compressed = (movra->header.audioFormat[track] & MVR_AUDIO_COMPRESSED) != 0;
    if (c.compressed) {
        if (end - p < 8) return c;
        c.n = ReadU32(p + 4);
        c.data = p + 8;
    } else {
        if (end - p < 4) return c;
        c.data = p + 4;
        c.n = static_cast<uint32_t>(end - c.data);
    }
    c.end = end;
    return c;
}

}  // namespace

uint8_t* AudioWorkBuffer() { return g_work; }

uint32_t DecompressAudio(const uint8_t* source, const uint8_t* sourceEnd, uint32_t n, uint8_t* work,
                         uint8_t* ringStart, uint8_t* ringEnd, uint8_t* writePos) {
    if (source == nullptr || sourceEnd < source || work == nullptr) return 0;
    if (ringStart == nullptr || ringEnd <= ringStart || writePos < ringStart || writePos > ringEnd) return 0;
    if (writePos == ringEnd) writePos = ringStart;

    ChunkBits b{source, sourceEnd, 0, 0, 0};
    b.Refill();
    if (b.Take(1) == 0) return 0;
    const uint32_t stereo = b.Take(1);
    const uint32_t sixteen = b.Take(1);
    const uint32_t treeCount = 1u << (stereo + sixteen);
    Lookup lookups[4];
    for (uint32_t k = 0; k < treeCount; ++k) {
        if (b.avail < 1) b.Refill();
        b.Take(1);  // presence bit, not examined
        if (!ReadByteTree(b, reinterpret_cast<uint32_t*>(work + kTreeArea * k), lookups[k])) return 0;
    }
    if (n == 0) return 0;

    // Never more than the ring holds: more would overwrite its own output.
    const uint32_t frameSize = treeCount;
    const uint32_t ringSize = static_cast<uint32_t>(ringEnd - ringStart);
    const uint32_t frames = std::min(n, ringSize) / frameSize;
    if (frames == 0) return 0;

    // Initial values: right channel first, high byte first.
    if (b.avail < 32) b.Refill();
    Channels ch{};
    if (sixteen != 0) {
        const uint32_t rh = b.Take(8);
        ch.right = b.Take(8) | (rh << 8);
        if (stereo != 0) {
            const uint32_t lh = b.Take(8);
            ch.left = b.Take(8) | (lh << 8);
        } else {
            ch.left = ch.right;
        }
    } else {
        ch.right = b.Take(8);
        ch.left = stereo != 0 ? b.Take(8) : ch.right;
    }
    if (b.Overrun()) return 0;
    uint8_t first[4];
    if (sixteen != 0) {
        std::memcpy(first, &ch.left, 2);
        std::memcpy(first + 2, &ch.right, 2);
    } else {
        first[0] = static_cast<uint8_t>(ch.left);
        first[1] = static_cast<uint8_t>(ch.right);
    }

    static constexpr RunFn kRuns[4] = {DecodeRun<false, false>, DecodeRun<true, false>,
                                       DecodeRun<false, true>, DecodeRun<true, true>};
    const RunFn run = kRuns[stereo + 2 * sixteen];

    uint8_t* w = CopyWrapped(writePos, first, frameSize, ringStart, ringEnd);
    uint32_t done = 1;
    while (done < frames) {
        const uint32_t contiguous = static_cast<uint32_t>(ringEnd - w) / frameSize;
        if (contiguous == 0) {
            // A frame that straddles the ring's end (only in rings that are
            // not a whole number of frames).
            uint8_t tmp[4];
            if (run(b, lookups, ch, tmp, 1) == 0) break;
            w = CopyWrapped(w, tmp, frameSize, ringStart, ringEnd);
            ++done;
            continue;
        }
        const uint32_t want = std::min(contiguous, frames - done);
        const uint32_t got = run(b, lookups, ch, w, want);
        w += got * frameSize;
        done += got;
        if (got < want) break;
        if (w == ringEnd) w = ringStart;
    }
    return done * frameSize;
}

bool OpenTrack(Movra* movra, int n) {
    if (movra == nullptr || n < 0 || n >= MOVRA_MAX_TRACKS || movra->tracks[n] == nullptr) return false;
    if (!sound::DriverInstalled()) sound::InstallWaveOutDriver();
    const uint32_t format = movra->header.audioFormat[n];
    const uint32_t rate = format & MVR_AUDIO_RATE_MASK;
    if ((format & MVR_AUDIO_PRESENT) == 0 || rate == 0) return false;
    const uint32_t sixteen = (format & MVR_AUDIO_16BIT) != 0 ? 1 : 0;
    const uint32_t stereo = (format & MVR_AUDIO_STEREO) != 0 ? 1 : 0;
    const uint32_t bytesPerSecond = rate << (sixteen + stereo);

    if (g_work == nullptr) {
        g_work = static_cast<uint8_t*>(stream::AccountedAlloc(movra, kAudioWorkSize));
        if (g_work == nullptr) return false;
    }

    MovraTrack* t = movra->tracks[n];
    std::memset(t, 0, sizeof(*t));
    t->bytesPerSecond = bytesPerSecond;
    t->frameBytes1024 =
        static_cast<uint32_t>(uint64_t{bytesPerSecond * 1024u} * movra->period / 100000u);
    t->lateFraction = bytesPerSecond * 512u;
    uint32_t ringSize = bytesPerSecond + (t->frameBytes1024 >> 9);
    ringSize = std::max<uint32_t>((ringSize + 4095u) & ~4095u, 8192u);
    auto* ring = static_cast<uint8_t*>(stream::AccountedAlloc(movra, ringSize));
    if (ring == nullptr) return false;
    t->ringSize = ringSize;
    t->ringStart = ring;
    t->ringEnd = ring + ringSize;
    t->readPos = ring;
    t->writePos = ring;
    t->sampleRate = rate;
    t->sixteenBit = sixteen;
    t->stereo = stereo;
    // The ring starts as silence: switching the sound on at a frame before
    // a whole lead was written replays nothing undefined.
    std::memset(ring, sixteen != 0 ? 0 : 0x80, ringSize);

    const SoundDriver& d = sound::Driver();
    if (d.SoundOpenTrack == nullptr || d.SoundOpenTrack(t, movra->options) == 0) {
        stream::AccountedFree(movra, ring, ringSize);
        t->ringStart = t->ringEnd = t->readPos = t->writePos = nullptr;
        return false;
    }
    // A lead longer than the ring could never be buffered; keeping it
    // within the ring keeps the restart of MovraSetSound inside it.
    t->leadBytes = std::min(movra->header.leadSize[n] & ~3u, ringSize);
    if (movra->masterTrack == -1) movra->masterTrack = n;
    sound::AddOpenTrack();
    return true;
}

void CloseTracks(Movra* movra) {
    if (movra != nullptr) {
        const SoundDriver& d = sound::Driver();
        for (MovraTrack*& t : movra->tracks) {
            if (t == nullptr) continue;
            if (d.SoundCloseTrack != nullptr) d.SoundCloseTrack(t);
            stream::AccountedFree(movra, t->ringStart, t->ringSize);
            stream::AccountedFree(movra, t, sizeof(MovraTrack));
            t = nullptr;
            sound::RemoveOpenTrack();
        }
        movra->masterTrack = -1;
    }
    if (sound::OpenTrackCount() == 0 && g_work != nullptr) {
        AlignedFree(g_work);
        g_work = nullptr;
    }
}

void DecodeFrameAudio(Movra* movra) {
    if (movra == nullptr || movra->masterTrack < 0 || movra->masterTrack >= MOVRA_MAX_TRACKS) return;
    if (movra->soundOff != 0 || movra->tracks[movra->masterTrack] == nullptr || g_work == nullptr) return;
    MovraTrack* master = movra->tracks[movra->masterTrack];
    stream::SoundClockAdvance(movra);

    master->emptyFrame = FindChunk(movra, movra->masterTrack).n == 0 ? 1 : 0;
    if (master->emptyFrame == 0) {
        SoundPoll();
        for (int k = movra->masterTrack; k < MOVRA_MAX_TRACKS; ++k) {
            MovraTrack* t = movra->tracks[k];
            if (t == nullptr) continue;
            const Chunk c = FindChunk(movra, k);
            const uint32_t frameSize = FrameSize(t);
            const uint32_t available = sound::LoadAvailable(t);
            const uint32_t room = t->ringSize - std::min(available, t->ringSize);
            // Whole sample frames only, so that the ring stays aligned.
            uint32_t n = std::min(c.n, room);
            n -= n % frameSize;

            if (t->ranDrySeen != 0) {
                sound::StoreRanDry(t, 0);
                t->ranDrySeen = 0;
            }
            uint32_t fill = 0;
            if (sound::LoadRanDry(t) != 0) {
                t->ranDrySeen = 1;
                if (n < t->leadBytes && t->totalWritten != 0) {
                    fill = std::min(t->leadBytes - n, room - n);
                    fill -= fill % frameSize;
                    if (fill != 0) {
                        t->silenceInserts += 1;
                        t->writePos = FillWrapped(t->writePos, t->sixteenBit != 0 ? 0 : 0x80, fill,
                                                  t->ringStart, t->ringEnd);
                        t->dueBase += fill;
                    }
                }
            }

            uint32_t written = 0;
            if (n != 0) {
                if (c.compressed) {
                    written = DecompressAudio(c.data, c.end, n, g_work, t->ringStart, t->ringEnd, t->writePos);
                } else {
                    CopyWrapped(t->writePos, c.data, n, t->ringStart, t->ringEnd);
                    written = n;
                }
            }
            // What a chunk did not decode to (present bit 0, malformed or
            // cut short) becomes silence: the ring must not replay old sound.
            if (written < n) {
                uint8_t* from = RingAdvance(t, t->writePos, written);
                FillWrapped(from, t->sixteenBit != 0 ? 0 : 0x80, n - written, t->ringStart, t->ringEnd);
            }
            t->totalWritten += fill + n;
            t->writePos = RingAdvance(t, t->writePos, n);
            sound::AddAvailable(t, fill + n);
        }
    }
    stream::SoundClockResync(movra);
}

}  // namespace movra::decode
