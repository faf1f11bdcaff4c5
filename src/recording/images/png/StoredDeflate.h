// The fallback for frames the fixed code would grow: the filtered rows as stored deflate blocks,
// whose size is known before a byte is written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "recording/images/png/FastPngInternal.h"

namespace Kestrion::Tamsel {

// Bytes of the zlib stream that stores `rawSize` bytes: header, blocks with their five-byte
// headers, Adler-32.
size_t StoredStreamSize(size_t rawSize);

// Writes the zlib stream of the frame's rows, each behind filter byte 0, into `out`, which holds
// StoredStreamSize((width * 4 + 1) * height) bytes.
void StoreRows(const FastPngKernels& kernels, const uint8_t* rgba, uint32_t width, uint32_t height, uint8_t* out);

}  // namespace Kestrion::Tamsel
