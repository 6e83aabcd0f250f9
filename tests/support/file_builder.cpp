/*
 * Assembles Movra files byte by byte from a FileSpec, so that a test can shape both well-formed
 * and deliberately inconsistent input. The chunk builders make padded pieces, MakeRecord joins
 * them and derives the type byte, and BuildFile writes the header, both tables, the tree block and
 * the records in that order. FirstRecordOffset repeats the same layout arithmetic without building
 * anything, so the two have to change together. TempFile then puts the bytes on disk for code that
 * needs a path, and removes the file when it goes out of scope.
 */
#include "support/file_builder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace movra::test {

// Stores v with its low byte first: 0x01020304 becomes 04 03 02 01. The vector is not grown here,
// so at + 4 must already lie within it; AppendU32 resizes before calling.
void PutU32(Bytes& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

void AppendU32(Bytes& out, uint32_t v) {
    out.resize(out.size() + 4);
    PutU32(out, out.size() - 4, v);
}

namespace {

size_t RecordCountOf(const FileSpec& spec) { return spec.records.size(); }

// An override wins even when it contradicts the records. Otherwise the ring frame is left out of
// the count, so three records with the ring flag give 2. The n > 0 test keeps an empty list at 0
// instead of wrapping to 4294967295.
uint32_t HeaderFrameCount(const FileSpec& spec) {
    if (spec.frameCount) return *spec.frameCount;
    const auto n = static_cast<uint32_t>(spec.records.size());
    return (spec.flags & MVR_FLAG_RING_FRAME) != 0 && n > 0 ? n - 1 : n;
}

}  // namespace

// Each table entry costs five bytes, four for the size and one for the type. Three records with
// the default tree block give 104 + 15 + 4 = 123. An overridden size table sets N here, just as it
// sets the length of both tables in BuildFile.
uint32_t FirstRecordOffset(const FileSpec& spec) {
    const Bytes tree = spec.treeBlock.empty() ? AbsentTreeBlock() : spec.treeBlock;
    const size_t n = spec.sizeTable ? spec.sizeTable->size() : RecordCountOf(spec);
    return static_cast<uint32_t>(MVR_HEADER_SIZE + 5 * n + tree.size());
}

Bytes BuildFile(const FileSpec& spec) {
    const Bytes tree = spec.treeBlock.empty() ? AbsentTreeBlock() : spec.treeBlock;
    Bytes out(MVR_HEADER_SIZE, 0);
    const std::string magic = spec.magic.value_or("MVR2");
    // A shorter magic leaves zeros in the rest of the field.
    for (size_t i = 0; i < 4 && i < magic.size(); ++i) out[i] = static_cast<uint8_t>(magic[i]);
    PutU32(out, 4, spec.width);
    PutU32(out, 8, spec.height);
    PutU32(out, 12, HeaderFrameCount(spec));
    PutU32(out, 16, static_cast<uint32_t>(spec.framePeriod));
    PutU32(out, 20, spec.flags);
    for (int t = 0; t < 7; ++t) PutU32(out, 24 + 4 * t, spec.leadSize[t]);
    // The override changes only this header field; the block below is still written at its real
    // length.
    PutU32(out, 52, spec.treeBlockSize.value_or(static_cast<uint32_t>(tree.size())));
    for (int i = 0; i < 4; ++i) PutU32(out, 56 + 4 * i, spec.treeSizes[i]);
    for (int t = 0; t < 7; ++t) PutU32(out, 72 + 4 * t, spec.audioFormat[t]);
    // Size table, then type table.
    if (spec.sizeTable) {
        for (uint32_t v : *spec.sizeTable) AppendU32(out, v);
        // The type table follows the length of the overridden size table, with 0 for entries that
        // have no record. The records themselves are all written whatever the tables say.
        for (size_t i = 0; i < spec.sizeTable->size(); ++i)
            out.push_back(i < spec.records.size() ? spec.records[i].type : 0);
    } else {
        for (const Record& r : spec.records) AppendU32(out, static_cast<uint32_t>(r.bytes.size()));
        for (const Record& r : spec.records) out.push_back(r.type);
    }
    out.insert(out.end(), tree.begin(), tree.end());
    for (const Record& r : spec.records) out.insert(out.end(), r.bytes.begin(), r.bytes.end());
    return out;
}

Bytes AbsentTreeBlock(size_t size) { return Bytes(size < 1 ? 1 : size, 0); }

// For descriptor 0x00FE the low-byte leaf holds FE, the high-byte leaf 00, and the markers are
// 0x00FF, 0x0100 and 0x0101. The mask wraps markers above 0xFFFF round to 0, so they still differ
// from the descriptor.
Bytes SingleDescriptorTreeBlock(uint16_t descriptor) {
    BitWriter w;
    w.Bits(0, 3);  // trees 0, 1, 2 absent
    w.Bit(1);      // type tree present
    w.Bit(1);      // low-byte tree: a single leaf
    w.Bits(0, 1);
    w.Bits(descriptor & 0xFFu, 8);
    w.Bit(0);      // terminator
    w.Bit(1);      // high-byte tree: a single leaf
    w.Bits(0, 1);
    w.Bits(descriptor >> 8, 8);
    w.Bit(0);
    // Markers that the leaf's value cannot match.
    for (uint32_t k = 0; k < 3; ++k) w.Bits((descriptor + 1u + k) & 0xFFFFu, 16);
    w.Bit(0);  // the tree: one leaf, its value taken from the byte trees
    w.Bit(0);  // terminator
    Bytes out = w.Bytes();
    while (out.size() % 4 != 0) out.push_back(0);
    return out;
}

Bytes PaletteChunk(const Bytes& commands) {
    // Rounds the length byte plus commands up to whole groups of four. Five commands make 6 bytes,
    // padded to 8, and the length byte then holds 2. The byte can express at most 255 groups,
    // which leaves room for 1019 command bytes.
    Bytes out((1 + commands.size() + 3) / 4 * 4, 0);
    for (size_t i = 0; i < commands.size(); ++i) out[1 + i] = commands[i];
    out[0] = static_cast<uint8_t>(out.size() / 4);
    return out;
}

Bytes PaletteSetEntry(uint8_t index, uint8_t r, uint8_t g, uint8_t b) {
    Bytes c;
    // One keep command covers at most 128 entries, so longer runs are split. For index 200 this
    // emits 0xFF (128 entries) and 0xC7 (72), and the later call for the remaining 55 emits 0xB6.
    // A run of 0 emits nothing.
    auto keep = [&c](unsigned n) {
        while (n > 0) {
            const unsigned k = n > 128 ? 128 : n;
            c.push_back(static_cast<uint8_t>(0x80u | (k - 1)));
            n -= k;
        }
    };
    keep(index);
    // Red is the first byte of a new colour, so its top two bits must be clear or it would read as
    // a keep or copy command.
    c.push_back(static_cast<uint8_t>(r & 0x3F));
    c.push_back(g);
    c.push_back(b);
    keep(255u - index);
    return PaletteChunk(c);
}

Bytes AudioChunk(const Bytes& payload) {
    // The stored length counts the padding too: a payload of 5 bytes gives a 12-byte chunk whose
    // length field says 12. An empty payload still yields a 4-byte chunk, which MakeRecord counts
    // as present.
    Bytes out((4 + payload.size() + 3) / 4 * 4, 0);
    for (size_t i = 0; i < payload.size(); ++i) out[4 + i] = payload[i];
    PutU32(out, 0, static_cast<uint32_t>(out.size()));
    return out;
}

Record MakeRecord(const Bytes& palette, const std::array<Bytes, 7>& audio, const Bytes& video) {
    Record r;
    if (!palette.empty()) {
        r.type |= MVR_FRAME_PALETTE;
        r.bytes.insert(r.bytes.end(), palette.begin(), palette.end());
    }
    // Chunks go in ascending track order, and track t sets the audio bit shifted left by t.
    for (int t = 0; t < 7; ++t) {
        if (audio[t].empty()) continue;
        r.type = static_cast<uint8_t>(r.type | (MVR_FRAME_AUDIO0 << t));
        r.bytes.insert(r.bytes.end(), audio[t].begin(), audio[t].end());
    }
    r.bytes.insert(r.bytes.end(), video.begin(), video.end());
    return r;
}

Record VideoRecord(const Bytes& video) { return MakeRecord({}, {}, video); }

TempFile::TempFile(const Bytes& content, const Bytes& prefix) {
    const char* dir = std::getenv("TMPDIR");
    std::string pattern = std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/movra_test_XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    // mkstemp overwrites the X characters in place, so it needs a writable, null-terminated
    // buffer. If it fails, path_ stays empty and the destructor removes nothing.
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) return;
    path_ = name.data();
    auto put = [fd](const Bytes& b) {
        size_t done = 0;
        // write may accept fewer bytes than asked, so the loop carries on from where the last call
        // stopped.
        while (done < b.size()) {
            const ssize_t n = ::write(fd, b.data() + done, b.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    };
    put(prefix);
    put(content);
    ::close(fd);
}

TempFile::~TempFile() {
    if (!path_.empty()) std::remove(path_.c_str());
}

// An empty result can mean an unreadable file or one that really has no bytes.
Bytes ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace movra::test
