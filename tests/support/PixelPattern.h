// A test picture whose four channels all vary independently with position, so a swapped channel,
// a mirrored row or a shifted column shows in the read-back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace talve_test {

struct Rgba {
    uint8_t r, g, b, a;
};

inline std::vector<Rgba> Pattern(uint32_t w, uint32_t h) {
    std::vector<Rgba> p(size_t{w} * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            p[size_t{y} * w + x] = {static_cast<uint8_t>(x * 37 + y * 11), static_cast<uint8_t>(x * 5 + y * 71),
                                    static_cast<uint8_t>(255 - x * 13 - y * 3),
                                    static_cast<uint8_t>(x * 97 + y * 29 + 7)};
    return p;
}

}  // namespace talve_test
