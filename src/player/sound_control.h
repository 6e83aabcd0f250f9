// Mute and volume keys: applied to every played track through the sound
// driver's volume operation.
#pragma once

#include "movra/movra.h"

namespace movra::player {

class SoundControl {
public:
    static constexpr int kSteps = 10;
    void ToggleMute() { muted_ = !muted_; }
    void Lower() { if (level_ > 0) --level_; muted_ = false; }
    void Raise() { if (level_ < kSteps) ++level_; muted_ = false; }
    bool Unchanged() const { return !muted_ && level_ == kSteps; }
    // Sets every track of movra to the current volume (centre pan).
    void Apply(Movra* movra, bool bufferDriver) const;

private:
    int level_ = kSteps;
    bool muted_ = false;
};

}  // namespace movra::player
