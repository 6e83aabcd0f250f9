// The playback summary shown after the last file (switch /S).
#pragma once

#include <cstdint>
#include <string>

#include "movra/movra.h"

namespace movra::player {

// What the summary reports, kept by the play loop and the window teardown.
struct SummaryData {
    MovraStatistics stats{};
    uint32_t peakSecondBytes = 0;
    uint32_t peakSecondStart = 0;
    uint32_t screenColors = 0;
    std::string blitterText;
};

void AppendNumber(std::string& out, const char* label, uint32_t value);
void AppendFixed1(std::string& out, const char* label, uint64_t a, uint64_t b);
void FormatDuration(std::string& out, uint32_t milliseconds);

// The summary text; empty when no frame was decoded.
std::string SummaryText(const SummaryData& data);
void ShowSummary(const SummaryData& data);

}  // namespace movra::player
