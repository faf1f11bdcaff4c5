#include <immintrin.h>

#include "platform/CpuFeatures.h"
#include "recording/images/png/FilterUp.h"

namespace Kestrion::Tamsel {

TALVE_TARGET("avx2")
void FilterUpAvx2(uint8_t* out, const uint8_t* row, const uint8_t* above, size_t size) {
    size_t i = 0;
    for (; i + 32 <= size; i += 32) {
        // Rows are filtered top to bottom: the row after this one is asked for while this one is
        // worked on (a prefetch never faults, even past the frame).
        if (i % 64 == 0) _mm_prefetch(reinterpret_cast<const char*>(row + size + i), _MM_HINT_T0);
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_sub_epi8(a, b));
    }
    FilterUpScalar(out + i, row + i, above + i, size - i);
}

}  // namespace Kestrion::Tamsel
