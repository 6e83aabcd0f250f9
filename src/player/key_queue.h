// The queue of one-byte key codes between the window's event handling and
// the play loop.
#pragma once

#include <cstdint>

namespace movra::player {

class KeyQueue {
public:
    static constexpr uint32_t kCapacity = 64;
    // Drops the code when 64 are waiting.
    void Push(uint8_t code);
    bool Empty() const { return count_ == 0; }
    // The oldest code; 0 when empty.
    uint8_t Pop();
    void Clear() { head_ = count_ = 0; }

private:
    uint8_t codes_[kCapacity] = {};
    uint32_t head_ = 0, count_ = 0;
};

KeyQueue& Keys();

}  // namespace movra::player
