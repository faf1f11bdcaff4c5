#include <immintrin.h>

#include "platform/CpuFeatures.h"
#include "recording/images/png/Checksums.h"

namespace Kestrion::Tamsel {

namespace {

constexpr uint32_t kAdlerModulus = 65521u;

TALVE_TARGET("ssse3") uint64_t HorizontalSum32(__m128i v) {
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
    return uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
}
}  // namespace

// Per 16-byte block: s1 gains the byte sum, s2 gains 16 × the s1 before the block plus the
// bytes weighted 16 down to 1. Blocks are summed in 32-bit lanes for at most 5552 bytes, the
// most that cannot overflow them before the modulo.
TALVE_TARGET("ssse3") uint32_t Adler32Ssse3(uint32_t adler, const uint8_t* data, size_t size) {
    constexpr size_t kMaxBlocks = 5552 / 16;
    uint64_t s1 = adler & 0xFFFFu;
    uint64_t s2 = adler >> 16;
    const __m128i weights = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i zero = _mm_setzero_si128();
    while (size >= 16) {
        size_t blocks = size / 16;
        if (blocks > kMaxBlocks) blocks = kMaxBlocks;
        __m128i byteSums = zero, priorSums = zero, weighted = zero;
        for (size_t b = 0; b < blocks; ++b) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + b * 16));
            priorSums = _mm_add_epi32(priorSums, byteSums);
            byteSums = _mm_add_epi32(byteSums, _mm_sad_epu8(v, zero));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_maddubs_epi16(v, weights), ones));
        }
        s2 += s1 * (blocks * 16) + 16 * HorizontalSum32(priorSums) + HorizontalSum32(weighted);
        s1 += HorizontalSum32(byteSums);
        s1 %= kAdlerModulus;
        s2 %= kAdlerModulus;
        data += blocks * 16;
        size -= blocks * 16;
    }
    return Adler32Scalar(static_cast<uint32_t>(s2 << 16 | s1), data, size);
}

}  // namespace Kestrion::Tamsel
