// Everything movra-info reports about one file, gathered once and printed
// as text or JSON.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "common/file_check.h"
#include "common/track_audio.h"
#include "decode/tree_info.h"

namespace movra::tools {

struct TrackInfo {
    int track = 0;
    uint32_t formatWord = 0;
    TrackFormat format;
    uint32_t leadSize = 0;
    uint64_t chunks = 0;        // records 0 .. frame count - 1 with a chunk
    uint64_t decodedBytes = 0;  // what those chunks decode to
    double durationSeconds = 0;
};

struct FileInfo {
    std::string path;
    HeaderProbe probe;  // the header as stored in the file
    std::string problem;  // what the probe found wrong, though the file opened
    uint32_t shownHeight = 0;
    std::string heightMode;  // "none", "interlaced" or "doubled"
    uint32_t period = 0;     // hundredths of a millisecond
    uint32_t largestRecord = 0;
    uint32_t averageRecord = 0;
    uint32_t bestSecondBytes = 0;
    uint32_t bestSecondStart = 0;
    bool preload = false;
    uint32_t ringCapacity = 0;
    uint32_t recordBufferSize = 0;
    std::vector<TrackInfo> tracks;
    bool treeBlockRead = false;  // false: the block could not be read at all
    bool treeBlockValid = false;
    decode::TreeBlockInfo treeBlock;
    std::array<uint32_t, 256> typeCounts{};
};

// Opens path the way a player with an automatic buffer would and gathers
// the report. On failure returns false with error set.
bool GatherFileInfo(const std::string& path, FileInfo& info, std::string& error);

std::string FormatInfoText(const FileInfo& info);
// The file line and the header's fields only, for a file that does not
// open but whose header could be read.
std::string FormatHeaderText(const FileInfo& info);
std::string FormatInfoJson(const FileInfo& info);

}  // namespace movra::tools
