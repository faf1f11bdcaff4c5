// Bit output of the deflate coder: a 64-bit buffer flushed a word at a time while the area has
// room for a whole word, a byte at a time near its end, so the stream fails exactly when it does
// not fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Kestrion::Tamsel {

class BitWriter {
public:
    BitWriter(uint8_t* begin, uint8_t* end) : begin_(begin), pos_(begin), end_(end) {}

    bool PutBytes(const uint8_t* data, size_t size) {
        if (static_cast<size_t>(end_ - pos_) < size) return Fail();
        std::memcpy(pos_, data, size);
        pos_ += size;
        return true;
    }
    // At most 56 bits may be pending after a Put; callers Flush between groups.
    void Put(uint64_t value, unsigned count) {
        bits_ |= value << count_;
        count_ += count;
    }
    void Flush() {
        if (end_ - pos_ >= 8) {
            std::memcpy(pos_, &bits_, 8);
            const unsigned bytes = count_ >> 3;
            pos_ += bytes;
            bits_ = bytes == 8 ? 0 : bits_ >> (bytes * 8);
            count_ &= 7;
            return;
        }
        while (count_ >= 8) {
            if (pos_ == end_) {
                Fail();
                return;
            }
            *pos_++ = static_cast<uint8_t>(bits_);
            bits_ >>= 8;
            count_ -= 8;
        }
    }
    // Put and Flush for each of `n` codes from `codeOf(i)` (a pair of bits and count, at most 56
    // bits), with the buffer's state kept in registers while whole words still fit the area.
    template <typename CodeOf>
    void PutEach(size_t n, CodeOf codeOf) {
        size_t i = 0;
        if (end_ - pos_ >= 8) {
            uint64_t bits = bits_;
            unsigned count = count_;
            uint8_t* pos = pos_;
            uint8_t* const lastWord = end_ - 8;
            for (; i < n && pos <= lastWord; ++i) {
                const auto [value, length] = codeOf(i);
                bits |= value << count;
                count += length;
                std::memcpy(pos, &bits, 8);
                pos += count >> 3;
                // At most 63 bits are pending, so the shift is below 64.
                bits >>= count & 56;
                count &= 7;
            }
            bits_ = bits;
            count_ = count;
            pos_ = pos;
        }
        for (; i < n; ++i) {
            const auto [value, length] = codeOf(i);
            Put(value, length);
            Flush();
        }
    }
    // Pads the pending bits with zeros to a whole byte.
    void AlignToByte() {
        Flush();
        if (count_ > 0) {
            count_ = 8;
            Flush();
        }
        bits_ = 0;
        count_ = 0;
    }
    bool Failed() const { return failed_; }
    size_t Size() const { return static_cast<size_t>(pos_ - begin_); }

private:
    bool Fail() {
        failed_ = true;
        pos_ = end_;
        count_ = 0;
        bits_ = 0;
        return false;
    }

    uint8_t* begin_;
    uint8_t* pos_;
    uint8_t* end_;
    uint64_t bits_ = 0;
    unsigned count_ = 0;
    bool failed_ = false;
};

}  // namespace Kestrion::Tamsel
