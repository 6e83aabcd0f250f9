/*
 * Derives a track's device format and keeps open tracks in a singly linked list whose links sit in
 * the tracks' own driver areas.
 */
#include "sound/driver_common.h"

#include "sound/driver_areas.h"

namespace movra::sound {

platform::AudioFormat TrackFormat(const MovraTrack* t) {
    platform::AudioFormat format;
    // Relies on stereo being 0 or 1.
    format.channels = t->stereo + 1;
    format.sampleRate = t->sampleRate;
    format.bitsPerSample = t->sixteenBit != 0 ? 16 : 8;
    return format;
}

MovraTrack* TrackList::Next(MovraTrack* t) const { return Pointer<MovraTrack>(t, nextField_); }

// t must not be listed already: pushing the head again would link it to itself.
void TrackList::Push(MovraTrack* t) {
    SetPointer(t, nextField_, head_);
    head_ = t;
}

void TrackList::Remove(MovraTrack* t) {
    if (head_ == t) {
        head_ = Next(t);
    } else {
        for (MovraTrack* p = head_; p != nullptr; p = Next(p)) {
            if (Next(p) == t) {
                SetPointer(p, nextField_, Next(t));
                break;
            }
        }
    }
    // Cleared last, since both branches above read this link to find t's successor.
    SetPointer<MovraTrack>(t, nextField_, nullptr);
}

}  // namespace movra::sound
