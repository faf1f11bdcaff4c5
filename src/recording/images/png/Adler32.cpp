#include "recording/images/png/Checksums.h"

namespace Kestrion::Tamsel {

namespace {

constexpr uint32_t kAdlerModulus = 65521u;

}  // namespace

// With 64-bit sums a piece of 8 MiB cannot overflow, so the modulo runs once per piece.
uint32_t Adler32Scalar(uint32_t adler, const uint8_t* data, size_t size) {
    constexpr size_t kPiece = 0x800000;
    uint64_t s1 = adler & 0xFFFFu;
    uint64_t s2 = adler >> 16;
    while (size > 0) {
        const size_t n = size < kPiece ? size : kPiece;
        for (size_t i = 0; i < n; ++i) {
            s1 += data[i];
            s2 += s1;
        }
        s1 %= kAdlerModulus;
        s2 %= kAdlerModulus;
        data += n;
        size -= n;
    }
    return static_cast<uint32_t>(s2 << 16 | s1);
}

}  // namespace Kestrion::Tamsel
