#include "recording/images/png/EqualPixels.h"

#include <cstring>

namespace Kestrion::Tamsel {

void EqualPixelsScalar(const uint8_t* pixels, size_t count, uint64_t* mask) {
    const size_t words = (count + 63) / 64;
    std::memset(mask, 0, words * sizeof(uint64_t));
    uint32_t previous = 0;
    for (size_t i = 0; i < count; ++i) {
        uint32_t pixel;
        std::memcpy(&pixel, pixels + 4 * i, 4);
        if (i > 0 && pixel == previous) mask[i / 64] |= uint64_t{1} << (i % 64);
        previous = pixel;
    }
}

}  // namespace Kestrion::Tamsel
