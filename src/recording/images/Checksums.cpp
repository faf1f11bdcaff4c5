#include "recording/images/Checksums.h"

#include <array>
#include <cstring>
#include <immintrin.h>

namespace Kestrion::Tamsel {

namespace {

constexpr uint32_t kCrcPolynomial = 0xEDB88320u;
constexpr uint32_t kAdlerModulus = 65521u;

// Slice-by-8: table k gives the CRC contribution of a byte followed by k zero bytes, so eight
// input bytes are folded with eight independent lookups.
struct CrcTables {
    std::array<std::array<uint32_t, 256>, 8> t;

    CrcTables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ ((c & 1u) ? kCrcPolynomial : 0u);
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i) {
            for (size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
        }
    }
};

// Built on first use; a function-local static is initialised exactly once even when several
// workers reach it at the same time.
const CrcTables& Tables() {
    static const CrcTables tables;
    return tables;
}

uint32_t LoadLe32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;  // little-endian hosts only, as every caller checks
}

// Runs on the inverted register, so the SIMD routine can hand over its head and tail.
uint32_t CrcTableRaw(uint32_t state, const uint8_t* p, size_t n) {
    const auto& t = Tables().t;
    while (n >= 8) {
        const uint32_t lo = LoadLe32(p) ^ state;
        const uint32_t hi = LoadLe32(p + 4);
        state = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
                t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n-- > 0) state = (state >> 8) ^ t[0][(state ^ *p++) & 0xFF];
    return state;
}

}  // namespace

uint32_t Crc32Table(uint32_t crc, const uint8_t* data, size_t size) {
    return ~CrcTableRaw(~crc, data, size);
}

namespace {
__m128i Load128(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// Moves x forward by the distance k encodes and adds the data found there.
__attribute__((target("pclmul,sse4.1"))) __m128i Fold(__m128i x, __m128i k, __m128i next) {
    const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}
}  // namespace

// Folding in the bit-reflected domain. Each constant is x^k mod P for the distance k that one
// fold moves the data, pre-shifted by one bit because a carry-less product of two reflected
// 64-bit values lands one position low.
__attribute__((target("pclmul,sse4.1"))) uint32_t Crc32Clmul(uint32_t crc, const uint8_t* data, size_t size) {
    uint32_t state = ~crc;
    if (size < 16) return ~CrcTableRaw(state, data, size);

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
    return ~CrcTableRaw(state, data, size);
}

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

namespace {
__attribute__((target("ssse3"))) uint64_t HorizontalSum32(__m128i v) {
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
    return uint64_t{lanes[0]} + lanes[1] + lanes[2] + lanes[3];
}
}  // namespace

// Per 16-byte block: s1 gains the byte sum, s2 gains 16 × the s1 before the block plus the
// bytes weighted 16 down to 1. Blocks are summed in 32-bit lanes for at most 5552 bytes, the
// most that cannot overflow them before the modulo.
__attribute__((target("ssse3"))) uint32_t Adler32Simd(uint32_t adler, const uint8_t* data, size_t size) {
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
