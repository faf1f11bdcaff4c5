#include <immintrin.h>

#include "platform/CpuFeatures.h"
#include "recording/images/png/Checksums.h"

namespace Kestrion::Tamsel {

namespace {

constexpr uint32_t kAdlerModulus = 65521u;

TALVE_TARGET("avx2") uint64_t HorizontalSum32(__m256i v) {
    alignas(32) uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
    uint64_t sum = 0;
    for (uint32_t lane : lanes) sum += lane;
    return sum;
}

}  // namespace

// The SSSE3 twin's scheme on 32-byte blocks: s1 gains the byte sum, s2 gains 32 x the s1 before
// the block plus the bytes weighted 32 down to 1; 173 blocks (5536 bytes) at most between two
// reductions, so no 32-bit lane can overflow.
TALVE_TARGET("avx2") uint32_t Adler32Avx2(uint32_t adler, const uint8_t* data, size_t size) {
    constexpr size_t kMaxBlocks = 5552 / 32;
    uint64_t s1 = adler & 0xFFFFu;
    uint64_t s2 = adler >> 16;
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                                             13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i zero = _mm256_setzero_si256();
    while (size >= 32) {
        size_t blocks = size / 32;
        if (blocks > kMaxBlocks) blocks = kMaxBlocks;
        __m256i byteSums = zero, priorSums = zero, weighted = zero;
        for (size_t b = 0; b < blocks; ++b) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + b * 32));
            priorSums = _mm256_add_epi32(priorSums, byteSums);
            byteSums = _mm256_add_epi32(byteSums, _mm256_sad_epu8(v, zero));
            weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones));
        }
        s2 += s1 * (blocks * 32) + 32 * HorizontalSum32(priorSums) + HorizontalSum32(weighted);
        s1 += HorizontalSum32(byteSums);
        s1 %= kAdlerModulus;
        s2 %= kAdlerModulus;
        data += blocks * 32;
        size -= blocks * 32;
    }
    return Adler32Scalar(static_cast<uint32_t>(s2 << 16 | s1), data, size);
}

}  // namespace Kestrion::Tamsel
