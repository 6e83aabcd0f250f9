// The container layout: header values and the parts of one frame record.
#pragma once

#include <cstdint>

#include "movra/movra.h"

namespace movra::stream {

// Number of frame records: frame count plus the ring frame when flagged.
uint32_t RecordCount(const MovraHeader& header);
// The frame period field converted to hundredths of a millisecond.
uint32_t PeriodFromField(int32_t field);
// Bytes per second of an audio format word (0 when the track is unplayable).
uint32_t TrackBytesPerSecond(uint32_t format);

// Finds the palette chunk, the audio chunks and the video data of the
// current record (movra->record .. movra->recordEnd, type byte of
// currentFrame). Chunk lengths that run past the record are clipped to it:
// pointers never leave [record, recordEnd].
void LocateRecordParts(Movra* movra);

}  // namespace movra::stream
