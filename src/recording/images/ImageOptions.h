// The settings record the scripting layer hands to the image-sequence recorder. It crosses the
// boundary as raw bytes, so its layout is fixed: 21 bytes, packed, little-endian.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace Kestrion::Tamsel {

#pragma pack(push, 1)
struct ImageOptions {
    // JPEG: quality x 100 (truncated). PNG: exactly 0.0 selects the plain writer.
    float quality = 0.85f;
    // Plain PNG writer only: RGBA instead of RGB.
    uint8_t hasAlpha = 0;
    uint32_t reserved0 = 0xFFFFFFFFu;
    uint32_t reserved1 = 0;
    uint32_t reserved2 = 0;
    uint32_t reserved3 = 0;
};
#pragma pack(pop)

static_assert(sizeof(ImageOptions) == 21);
static_assert(offsetof(ImageOptions, quality) == 0);
static_assert(offsetof(ImageOptions, hasAlpha) == 4);
static_assert(offsetof(ImageOptions, reserved0) == 5);
static_assert(offsetof(ImageOptions, reserved1) == 9);
static_assert(offsetof(ImageOptions, reserved2) == 13);
static_assert(offsetof(ImageOptions, reserved3) == 17);
// The record is read in place, so the host's byte order must be the record's.
static_assert(std::endian::native == std::endian::little);

}  // namespace Kestrion::Tamsel
