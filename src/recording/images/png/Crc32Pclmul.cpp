#include <immintrin.h>

#include "platform/CpuFeatures.h"
#include "recording/images/png/Checksums.h"

namespace Kestrion::Tamsel {

namespace {
__m128i Load128(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Moves x forward by the distance k encodes and adds the data found there.
TALVE_TARGET("pclmul,sse4.1") __m128i Fold(__m128i x, __m128i k, __m128i next) {
    const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}
}  // namespace

// Folding in the bit-reflected domain. Each constant is x^k mod P for the distance k that one
// fold moves the data, pre-shifted by one bit because a carry-less product of two reflected
// 64-bit values lands one position low.
TALVE_TARGET("pclmul,sse4.1") uint32_t Crc32Pclmul(uint32_t crc, const uint8_t* data, size_t size) {
    uint32_t state = ~crc;
    if (size < 16) return ~Crc32TableUpdate(state, data, size);

    const __m128i fold4 = _mm_set_epi64x(0x1C6E41596LL, 0x154442BD4LL);  // 512 bits ahead
    const __m128i fold1 = _mm_set_epi64x(0x0CCAA009ELL, 0x1751997D0LL);  // 128 bits ahead

    __m128i x = _mm_xor_si128(Load128(data), _mm_cvtsi32_si128(static_cast<int>(state)));
    data += 16;
    size -= 16;
    if (size >= 48) {
        // Four independent lanes keep the multiplier busy.
        __m128i x1 = Load128(data), x2 = Load128(data + 16), x3 = Load128(data + 32);
        data += 48;
        size -= 48;
        while (size >= 64) {
            x = Fold(x, fold4, Load128(data));
            x1 = Fold(x1, fold4, Load128(data + 16));
            x2 = Fold(x2, fold4, Load128(data + 32));
            x3 = Fold(x3, fold4, Load128(data + 48));
            data += 64;
            size -= 64;
        }
        x = Fold(x, fold1, x1);
        x = Fold(x, fold1, x2);
        x = Fold(x, fold1, x3);
    }
    while (size >= 16) {
        x = Fold(x, fold1, Load128(data));
        data += 16;
        size -= 16;
    }

    // 128 bits to 64, then 64 to 32, then a Barrett reduction modulo P.
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    x = _mm_xor_si128(_mm_clmulepi64_si128(x, fold1, 0x10), _mm_srli_si128(x, 8));
    const __m128i fold32 = _mm_set_epi64x(0, 0x163CD6124LL);
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, mask32), fold32, 0x00), _mm_srli_si128(x, 4));
    const __m128i barrett = _mm_set_epi64x(0x1F7011641LL, 0x1DB710641LL);  // mu, P
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), barrett, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), barrett, 0x00);
    state = static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, t), 1));
    return ~Crc32TableUpdate(state, data, size);
}

}  // namespace Kestrion::Tamsel
