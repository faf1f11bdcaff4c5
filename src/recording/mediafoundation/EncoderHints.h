// Optional encoder settings a caller can hand to a recording.
//
// The record crosses the plug-in boundary as it is, so its layout is fixed: packed, no padding,
// little-endian, 17 bytes.
//
//   offset  size  field
//        0     4  averageBitrate    uint32, bits per second; 0 = not given
//        4     4  maximumBitrate    uint32, bits per second; 0 = not given
//        8     4  quality           float32, 0.0 to 1.0; the encoder's 0-100 quality scales take it x100
//       12     4  keyframeInterval  uint32, frames between key frames; 0 = the encoder's default
//       16     1  hardwareEncoding  one-byte boolean (0 false, anything else true): hardware
//                                    encoder transforms allowed
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace Kestrion::Tamsel {

#pragma pack(push, 1)
struct EncoderHints {
    uint32_t averageBitrate = 0;
    uint32_t maximumBitrate = 0;
    float quality = 1.0f;
    uint32_t keyframeInterval = 0;
    // A byte, not a bool: the boundary's booleans may be any non-zero value.
    uint8_t hardwareEncoding = 1;

    bool AllowsHardwareEncoding() const { return hardwareEncoding != 0; }
};
#pragma pack(pop)

static_assert(sizeof(EncoderHints) == 17);
static_assert(offsetof(EncoderHints, quality) == 8);
static_assert(offsetof(EncoderHints, hardwareEncoding) == 16);

// Hints the encoder settings can be derived from: the quality scales need a finite value in
// [0, 1] (anything else would make the integer property values meaningless).
inline bool AreUsableEncoderHints(const EncoderHints& hints) {
    return std::isfinite(hints.quality) && hints.quality >= 0.0f && hints.quality <= 1.0f;
}

}  // namespace Kestrion::Tamsel
