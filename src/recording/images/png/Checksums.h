// The two checksums of a PNG file: CRC-32 over every chunk and Adler-32 over the zlib payload.
// Each has a portable routine and a SIMD twin named after the instructions it needs, giving the
// same values; a twin may only run where the CPU feature record reports those instructions.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Kestrion::Tamsel {

// CRC-32 with the reflected polynomial 0xEDB88320. `crc` is a previous result (0 to start),
// so a buffer can be fed in pieces.
uint32_t Crc32Table(uint32_t crc, const uint8_t* data, size_t size);
// Folds 16 bytes at a time with carry-less multiplication. Needs PCLMULQDQ and SSE4.1.
uint32_t Crc32Pclmul(uint32_t crc, const uint8_t* data, size_t size);
// The table routine on the inverted register, so a SIMD twin can hand it its head and tail.
uint32_t Crc32TableUpdate(uint32_t state, const uint8_t* data, size_t size);

// Adler-32; `adler` is a previous result (1 to start).
uint32_t Adler32Scalar(uint32_t adler, const uint8_t* data, size_t size);
// Sums 16 bytes per step. Needs SSSE3.
uint32_t Adler32Ssse3(uint32_t adler, const uint8_t* data, size_t size);
// Needs AVX2.
uint32_t Adler32Avx2(uint32_t adler, const uint8_t* data, size_t size);

}  // namespace Kestrion::Tamsel
