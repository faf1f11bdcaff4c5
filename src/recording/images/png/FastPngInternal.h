// The pieces of the fast PNG writer that tests reach directly: the interchangeable kernels and
// an encoder entry that takes them explicitly, so the portable and SIMD paths can be compared
// on the same machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/CpuFeatures.h"
#include "recording/images/png/Checksums.h"
#include "recording/images/png/FastPng.h"
#include "recording/images/png/FilterUp.h"

namespace Kestrion::Tamsel {

struct FastPngKernels {
    // out[i] = row[i] - above[i] (mod 256) for i < size.
    void (*filterUp)(uint8_t* out, const uint8_t* row, const uint8_t* above, size_t size);
    uint32_t (*crc32)(uint32_t crc, const uint8_t* data, size_t size);
    uint32_t (*adler32)(uint32_t adler, const uint8_t* data, size_t size);
    // The mask of pixels equal to their left neighbour (EqualPixels.h).
    void (*equalPixels)(const uint8_t* pixels, size_t count, uint64_t* mask);
};

// The kernels that run anywhere.
const FastPngKernels& PortableFastPngKernels();
// The fastest kernel of each kind the given processor can run.
FastPngKernels FastPngKernelsFor(const CpuFeatures& features);

bool EncodeFastPngWith(const FastPngKernels& kernels, const uint8_t* rgba, uint32_t width, uint32_t height,
                       std::vector<uint8_t>& file);
bool EncodeFastPngWith(const FastPngKernels& kernels, const uint8_t* rgba, uint32_t width, uint32_t height,
                       std::vector<uint8_t>& file, FastPngScratch& scratch);

}  // namespace Kestrion::Tamsel
