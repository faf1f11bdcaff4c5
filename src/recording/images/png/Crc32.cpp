#include "recording/images/png/Checksums.h"

#include <array>
#include <cstring>

namespace Kestrion::Tamsel {

namespace {

constexpr uint32_t kCrcPolynomial = 0xEDB88320u;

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

}  // namespace

uint32_t Crc32TableUpdate(uint32_t state, const uint8_t* p, size_t n) {
    const auto& t = Tables().t;
    while (n >= 8) {
        const uint32_t lo = LoadLe32(p) ^ state;
        const uint32_t hi = LoadLe32(p + 4);
        state = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][hi & 0xFF] ^
                t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n-- > 0) state = (state >> 8) ^ t[0][(state ^ *p++) & 0xFF];
    return state;
}

uint32_t Crc32Table(uint32_t crc, const uint8_t* data, size_t size) { return ~Crc32TableUpdate(~crc, data, size); }

}  // namespace Kestrion::Tamsel
