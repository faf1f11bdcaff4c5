// The two checksums of a PNG file: CRC-32 over every chunk and Adler-32 over the zlib payload.
// Each has a portable routine and a SIMD routine giving the same values; the SIMD routines
// may only run on a processor that has the instructions they name.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Kestrion::Tamsel {

// CRC-32 with the reflected polynomial 0xEDB88320. `crc` is a previous result (0 to start),
// so a buffer can be fed in pieces.
uint32_t Crc32Table(uint32_t crc, const uint8_t* data, size_t size);
// Folds 16 bytes at a time with carry-less multiplication. Needs PCLMULQDQ and SSE4.1.
uint32_t Crc32Clmul(uint32_t crc, const uint8_t* data, size_t size);

// Adler-32; `adler` is a previous result (1 to start).
uint32_t Adler32Scalar(uint32_t adler, const uint8_t* data, size_t size);
// Sums 16 bytes per step. Needs SSSE3.
uint32_t Adler32Simd(uint32_t adler, const uint8_t* data, size_t size);

}  // namespace Kestrion::Tamsel
