// What both sound drivers do alike: the device format of a track and
// their lists of open tracks.
#pragma once

#include "movra/movra.h"
#include "platform/audio.h"

namespace movra::sound {

// The device format of a track's samples.
platform::AudioFormat TrackFormat(const MovraTrack* t);

// A driver's open tracks, linked through the driver-area word nextField,
// newest first.
class TrackList {
public:
    explicit TrackList(int nextField) : nextField_(nextField) {}
    MovraTrack* Head() const { return head_; }
    bool Empty() const { return head_ == nullptr; }
    MovraTrack* Next(MovraTrack* t) const;
    void Push(MovraTrack* t);
    // Takes t out (a track that is not in the list is left as it is) and
    // clears its link.
    void Remove(MovraTrack* t);

private:
    int nextField_;
    MovraTrack* head_ = nullptr;
};

}  // namespace movra::sound
