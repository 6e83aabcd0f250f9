/*
 * Codes wait in a 64-slot ring; the write slot is derived as head_ + count_, so both indexes wrap
 * without moving stored codes.
 */
#include "player/key_queue.h"

namespace movra::player {

void KeyQueue::Push(uint8_t code) {
    if (count_ == kCapacity) return;
    codes_[(head_ + count_) % kCapacity] = code;
    ++count_;
}

uint8_t KeyQueue::Pop() {
    if (count_ == 0) return 0;
    const uint8_t code = codes_[head_];
    head_ = (head_ + 1) % kCapacity;
    --count_;
    return code;
}

KeyQueue& Keys() {
    static KeyQueue queue;
    return queue;
}

}  // namespace movra::player
