// Byte reading for an open file: the read-ahead ring, aligned file reads,
// the simulated read rate, record reads and seeks, accounted memory.
#pragma once

#include <cstdint>

#include "movra/movra.h"
#include "platform/accounted_alloc.h"
#include "platform/debug_lines.h"

namespace movra::stream {

// Delivers count bytes of the video from the current position (ring first,
// then the file). Returns the bytes delivered; sets readFailed when short.
uint32_t ReadBytes(Movra* movra, void* destination, uint32_t count);
// Reads one 4096-byte block into the ring while there is room; bytes read.
uint32_t ReadAheadBlock(Movra* movra);
// Reads the current record into the record buffer (nothing when preloaded).
void ReadFrameRecord(Movra* movra);
// Positions the reader on the current record and reads it (used when
// playback jumps back to frame 0 or 1).
void SeekToFrame(Movra* movra);
// The same without the return to frame 0's palette and sound: only positions
// the reader on the current record and reads it.
void SeekToRecord(Movra* movra);
// Empties the ring and, when position (the file pointer) is not on a
// 4096-byte boundary, reads straight into the ring up to the next one, so
// that every later file read is aligned. Returns the bytes read.
uint32_t AlignRing(Movra* movra, uint32_t position);

// Accounted memory and debug lines live below this layer; the stream code
// keeps calling them by their short names.
using platform::AccountedAlloc;
using platform::AccountedFree;
using platform::DebugEnabled;
using platform::DebugLine;

}  // namespace movra::stream
