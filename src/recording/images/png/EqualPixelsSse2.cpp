#include <immintrin.h>

#include <cstring>

#include "platform/CpuFeatures.h"
#include "recording/images/png/EqualPixels.h"

namespace Kestrion::Tamsel {

// Four pixels a step, each against the one four bytes before it; 16 steps fill a mask word.
TALVE_TARGET("sse2")
void EqualPixelsSse2(const uint8_t* pixels, size_t count, uint64_t* mask) {
    const size_t whole = count / 64;
    for (size_t w = 0; w < whole; ++w) {
        const uint8_t* p = pixels + w * 256;
        uint64_t word = 0;
        for (unsigned step = 0; step < 16; ++step) {
            const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * step));
            const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * step - 4));
            const int bits = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(here, left)));
            word |= static_cast<uint64_t>(bits) << (4 * step);
        }
        mask[w] = word;
    }
    if (whole * 64 < count) {
        // The rest of the row, pixel by pixel, into the last word.
        uint64_t word = 0;
        for (size_t i = whole * 64; i < count; ++i) {
            uint32_t here, left;
            std::memcpy(&here, pixels + 4 * i, 4);
            std::memcpy(&left, pixels + 4 * i - 4, 4);
            if (here == left) word |= uint64_t{1} << (i % 64);
        }
        mask[whole] = word;
    }
    if (count > 0) mask[0] &= ~uint64_t{1};
}

}  // namespace Kestrion::Tamsel
