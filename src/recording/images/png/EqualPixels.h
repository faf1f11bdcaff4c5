// Which pixels of a row equal their left neighbour, as a bit mask: the coder's runs. Bit i of
// mask word i / 64 (bit i % 64) is set when pixel i equals pixel i - 1, for 1 <= i < count; bit
// 0 and the bits past the row are clear. `pixels` are 4-byte pixels; the 4 bytes before the
// first must be readable (the vector twins compare the first pixel with them, then clear bit 0).
// `mask` holds (count + 63) / 64 words.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Kestrion::Tamsel {

void EqualPixelsScalar(const uint8_t* pixels, size_t count, uint64_t* mask);
// Needs SSE2.
void EqualPixelsSse2(const uint8_t* pixels, size_t count, uint64_t* mask);
// Needs AVX2.
void EqualPixelsAvx2(const uint8_t* pixels, size_t count, uint64_t* mask);

}  // namespace Kestrion::Tamsel
