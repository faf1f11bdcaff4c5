// The PNG Up filter, out[i] = row[i] - above[i] (mod 256) for i < size, and its SIMD twin.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Kestrion::Tamsel {

void FilterUpScalar(uint8_t* out, const uint8_t* row, const uint8_t* above, size_t size);
// Needs SSE4.1.
void FilterUpSse41(uint8_t* out, const uint8_t* row, const uint8_t* above, size_t size);
// Needs AVX2.
void FilterUpAvx2(uint8_t* out, const uint8_t* row, const uint8_t* above, size_t size);

}  // namespace Kestrion::Tamsel
