// Small RGBA pictures for the image writers' tests, each shaped to reach one part of a coder:
// flat areas, smooth ramps, hard edges, runs across rows, and noise no coder can shrink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace talve_test {

struct Image {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    uint8_t* At(uint32_t x, uint32_t y) { return &rgba[(size_t{y} * width + x) * 4]; }
};

// All zeros.
Image Blank(uint32_t w, uint32_t h);
// One opaque colour.
Image Flat(uint32_t w, uint32_t h);
// Channels rising along x, y and the diagonal; alpha varies too.
Image Gradient(uint32_t w, uint32_t h);
// What an engine frame looks like to the coder: smooth sky, flat shapes, a few hard edges.
Image Scene(uint32_t w, uint32_t h);
Image Noise(uint32_t w, uint32_t h, uint32_t seed = 7);
// Bands of equal pixels 300 wide (1200 bytes), so every band is several capped runs, and
// each row is offset from the one above so the Up filter leaves runs to code as well.
Image Bands(uint32_t w, uint32_t h);

// The RGB bytes of an image, alpha left out.
std::vector<uint8_t> WithoutAlpha(const Image& img);
// The RGBA bytes with every alpha at 255.
std::vector<uint8_t> OpaqueCopy(const Image& img);

}  // namespace talve_test
