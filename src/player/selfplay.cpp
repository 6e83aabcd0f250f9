#include "player/selfplay.h"

#include <cstring>

#include "platform/file.h"

// Tag, slot, end tag: found by byte search in the executable, so it must be
// initialised (not zero-filled) data that no optimisation drops or folds.
struct SelfPlayMarker {
    char tag[8];
    char slot[movra::player::kSelfPlaySlotSize];
    char endTag[8];
};

extern "C" {
__attribute__((used)) SelfPlayMarker movra_self_play_marker = {
    {'S', 'E', 'L', 'F', 'P', 'L', 'A', 'Y'}, {0}, {'E', 'N', 'D', 'S', 'L', 'O', 'T', 1}};
}

namespace movra::player {

std::string SelfPlayText() {
    const volatile char* slot = movra_self_play_marker.slot;
    std::string text;
    for (uint32_t i = 0; i < kSelfPlaySlotSize && slot[i] != 0; ++i) text += slot[i];
    return text;
}

int OpenSelfFile(const std::string& name) {
    if (name.empty() || name[0] != ':') return -1;
    int64_t offset = 0;
    for (size_t i = 1; i < name.size() && name[i] >= '0' && name[i] <= '9' && offset < (int64_t{1} << 40); ++i)
        offset = offset * 10 + (name[i] - '0');
    const int file = platform::FileOpenRead("/proc/self/exe");
    if (file == platform::kInvalidFile) return -1;
    if (platform::FileSeek(file, offset, platform::SeekFrom::Begin) != offset) {
        platform::FileClose(file);
        return -1;
    }
    return file;
}

}  // namespace movra::player
