#include <immintrin.h>

#include "platform/CpuFeatures.h"
#include "recording/images/png/FilterUp.h"

namespace Kestrion::Tamsel {

TALVE_TARGET("sse4.1")
void FilterUpSse41(uint8_t* out, const uint8_t* row, const uint8_t* above, size_t size) {
    size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(a, b));
    }
    FilterUpScalar(out + i, row + i, above + i, size - i);
}

}  // namespace Kestrion::Tamsel
