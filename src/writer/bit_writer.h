// Bit stream writer: bits go out least significant first, fields are
// assembled from their bit 0 upward, bytes in stream order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace movra::encode {

class BitWriter {
public:
    // Appends the low `bits` bits of value (0..32), bit 0 first.
    void Put(uint32_t value, unsigned bits) {
        const uint64_t v = bits >= 32 ? value : (value & ((uint32_t{1} << bits) - 1));
        // Fewer than 32 bits wait in the accumulator, so 32 more still fit.
        acc_ |= v << pending_;
        pending_ += bits;
        if (pending_ >= 32) {
            if (size_ + 4 > bytes_.size()) bytes_.resize(std::max<size_t>(64, 2 * bytes_.size()));
            uint8_t* at = bytes_.data() + size_;
            at[0] = static_cast<uint8_t>(acc_);
            at[1] = static_cast<uint8_t>(acc_ >> 8);
            at[2] = static_cast<uint8_t>(acc_ >> 16);
            at[3] = static_cast<uint8_t>(acc_ >> 24);
            size_ += 4;
            acc_ >>= 32;
            pending_ -= 32;
        }
    }
    void PutBit(uint32_t bit) { Put(bit & 1u, 1); }

    uint64_t BitCount() const { return uint64_t{size_} * 8 + pending_; }

    // Flushes the partial byte with zero bits and pads with zero bytes to a
    // multiple of `align` bytes; returns the bytes written so far.
    std::vector<uint8_t> Finish(size_t align = 1) {
        bytes_.resize(size_);
        for (; pending_ > 0; pending_ = pending_ > 8 ? pending_ - 8 : 0) {
            bytes_.push_back(static_cast<uint8_t>(acc_));
            acc_ >>= 8;
        }
        acc_ = 0;
        if (align > 1)
            while (bytes_.size() % align != 0) bytes_.push_back(0);
        std::vector<uint8_t> out;
        out.swap(bytes_);
        size_ = 0;
        return out;
    }

private:
    std::vector<uint8_t> bytes_;  // the first size_ bytes are written
    size_t size_ = 0;
    uint64_t acc_ = 0;
    unsigned pending_ = 0;
};

// The same bit order into a buffer the caller has made large enough: at
// most 4 bytes a Put, and 4 more at Finish. Kept in local variables, its
// state does not go through memory between Puts.
class BufferBitWriter {
public:
    explicit BufferBitWriter(uint8_t* buffer) : begin_(buffer), at_(buffer) {}
    void Put(uint32_t value, unsigned bits) {
        const uint64_t v = bits >= 32 ? value : (value & ((uint32_t{1} << bits) - 1));
        acc_ |= v << pending_;
        pending_ += bits;
        if (pending_ >= 32) {
            const uint32_t word = static_cast<uint32_t>(acc_);
            const uint8_t b[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8),
                                  static_cast<uint8_t>(word >> 16), static_cast<uint8_t>(word >> 24)};
            std::memcpy(at_, b, 4);
            at_ += 4;
            acc_ >>= 32;
            pending_ -= 32;
        }
    }
    // Flushes the partial byte with zero bits; returns the bytes written.
    size_t Finish() {
        for (; pending_ > 0; pending_ = pending_ > 8 ? pending_ - 8 : 0) {
            *at_++ = static_cast<uint8_t>(acc_);
            acc_ >>= 8;
        }
        return static_cast<size_t>(at_ - begin_);
    }

private:
    uint8_t* begin_;
    uint8_t* at_;
    uint64_t acc_ = 0;
    unsigned pending_ = 0;
};

}  // namespace movra::encode

namespace movra::encode {

// Byte appends for assembling chunks and files.
inline void AppendBytes(std::vector<uint8_t>& out, const uint8_t* data, size_t n) {
    if (n == 0) return;
    size_t at = out.size();
    out.resize(at + n);
    std::memcpy(out.data() + at, data, n);
}
inline void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
    AppendBytes(out, b, 4);
}

}  // namespace movra::encode
