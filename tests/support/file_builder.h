// Builds whole Movra files in memory (and in temporary files) for tests.
//
// A FileSpec holds the header values and the records; BuildFile lays them
// out as a reader expects: 104-byte header, size table, type table, tree
// block, records. The tables are derived from the records unless the
// override fields are set (to make malformed files).
//
//   movra::test::FileSpec spec;
//   spec.records.push_back(movra::test::MakeRecord(PaletteChunk({...}), {}, {0, 0, 0, 0}));
//   movra::test::TempFile file(movra::test::BuildFile(spec));
//   Movra* m = MovraOpen(file.path().c_str(), 0, MOVRA_AUTO_BUFFER);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "movra/movra.h"
#include "support/bitstream_writer.h"

namespace movra::test {

using Bytes = std::vector<uint8_t>;

// One frame record: its type byte and all of its bytes.
struct Record {
    uint8_t type = 0;
    Bytes bytes;
};

struct FileSpec {
    uint32_t width = 8;
    uint32_t height = 8;
    int32_t framePeriod = 100;  // > 0 ms, < 0 hundredths of a ms, 0 as fast as possible
    uint32_t flags = 0;         // MVR_FLAG_*; with MVR_FLAG_RING_FRAME the last record is the ring frame
    std::array<uint32_t, 7> leadSize{};
    std::array<uint32_t, 7> audioFormat{};
    std::array<uint32_t, 4> treeSizes{};  // header tree sizes
    Bytes treeBlock;                      // default (empty): AbsentTreeBlock()
    std::vector<Record> records;          // playback order, ring frame last

    // Overrides for malformed files.
    std::optional<uint32_t> frameCount;         // default: records (minus the ring frame)
    std::optional<uint32_t> treeBlockSize;      // header field; default treeBlock.size()
    std::optional<std::vector<uint32_t>> sizeTable;  // default: the record sizes
    std::optional<std::string> magic;           // default "MVR2" (first 4 bytes used)
};

// The complete file.
Bytes BuildFile(const FileSpec& spec);
// Offset of record 0 in the built file: 104 + 5N + tree block size.
uint32_t FirstRecordOffset(const FileSpec& spec);


// Tree blocks. Four absent word trees (4 zero bits), padded to size bytes
// (at least 1). Header tree sizes may be anything (for example 0).
Bytes AbsentTreeBlock(size_t size = 4);
// Trees 0-2 absent and the type tree a single leaf holding descriptor:
// every picture then decodes as that one descriptor repeated, reading no
// bits of the video data. descriptor 0x00FE is a skip run of 2048 (nothing
// drawn); (c << 8) | 0xFF a solid run of 2048 in colour c. The header's
// tree sizes must be {0, 0, 0, 16} (TreeSizesForSingleDescriptor).
Bytes SingleDescriptorTreeBlock(uint16_t descriptor);
constexpr std::array<uint32_t, 4> kSingleDescriptorTreeSizes{0, 0, 0, 16};

// Chunks of a record.
// Palette chunk from commands (keep 0x80|n-1, copy 0x40|n-1 s, new r g b):
// length byte first, padded to a multiple of 4.
Bytes PaletteChunk(const Bytes& commands);
// Palette chunk setting entry i to the 6-bit colour (r, g, b) and keeping
// all other entries.
Bytes PaletteSetEntry(uint8_t index, uint8_t r, uint8_t g, uint8_t b);
// Audio chunk: uint32 length (including itself) then payload, padded to 4.
Bytes AudioChunk(const Bytes& payload);
// Record from an optional palette chunk, per-track audio chunks (empty:
// none) and the video data; the type byte follows from what is present.
Record MakeRecord(const Bytes& palette, const std::array<Bytes, 7>& audio, const Bytes& video);
// Record of video data only (type 0).
Record VideoRecord(const Bytes& video);

void PutU32(Bytes& out, size_t at, uint32_t v);
void AppendU32(Bytes& out, uint32_t v);

// A temporary file holding prefix (any bytes) followed by content; removed
// when destroyed.
class TempFile {
public:
    explicit TempFile(const Bytes& content, const Bytes& prefix = {});
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Reads a whole file (tests/data etc.); empty on failure.
Bytes ReadWholeFile(const std::string& path);

}  // namespace movra::test
