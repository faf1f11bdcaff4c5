// Reads back the frame number the engine stand-in draws into every frame (host/scene/Watermark.h)
// from a decoded picture, after whatever lossy coding the recording went through.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace talve_test {

// `channels` bytes per pixel (1 grey, 3 RGB, 4 RGBA; the first three are averaged), rows top
// first. Nothing when the marker or the check does not match.
std::optional<uint32_t> ReadWatermark(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t channels);

// The numbers of consecutive pictures of width x height in one buffer; a picture without a
// readable number gives UINT32_MAX.
std::vector<uint32_t> ReadWatermarks(const std::vector<uint8_t>& pictures, uint32_t width, uint32_t height,
                                     uint32_t channels);

}  // namespace talve_test
