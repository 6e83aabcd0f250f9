// Reads a Movra header straight from a file and explains what is wrong
// with a file the decoder turns away.
#pragma once

#include <cstdint>
#include <string>

#include "movra/movra.h"

namespace movra::tools {

struct HeaderProbe {
    MovraHeader header{};
    uint64_t fileSize = 0;
    uint32_t records = 0;         // frame count plus the ring frame
    uint64_t tablesEnd = 0;       // first byte after the type table
    uint64_t firstRecord = 0;     // position of record 0
    uint64_t recordBytes = 0;     // sum of the size table
};

// Fills probe from the file. Returns an empty string when the header, the
// tables, the tree block and the records all fit in the file; otherwise
// one phrase saying what is wrong (no file name, no trailing full stop).
std::string ProbeMovraFile(const std::string& path, HeaderProbe& probe);

}  // namespace movra::tools
