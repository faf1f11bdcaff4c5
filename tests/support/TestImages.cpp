#include "support/TestImages.h"

#include <algorithm>
#include <array>
#include <random>

namespace talve_test {

Image Blank(uint32_t w, uint32_t h) { return Image{w, h, std::vector<uint8_t>(size_t{w} * h * 4, 0)}; }

Image Flat(uint32_t w, uint32_t h) {
    Image img = Blank(w, h);
    for (uint32_t i = 0; i < w * h; ++i)
        std::copy_n(std::array<uint8_t, 4>{40, 90, 200, 255}.data(), 4, &img.rgba[size_t{i} * 4]);
    return img;
}

Image Gradient(uint32_t w, uint32_t h) {
    Image img = Blank(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = img.At(x, y);
            p[0] = static_cast<uint8_t>(x * 255 / w);
            p[1] = static_cast<uint8_t>(y * 255 / h);
            p[2] = static_cast<uint8_t>((x + y) / 3);
            p[3] = static_cast<uint8_t>(255 - x % 7);
        }
    return img;
}

Image Scene(uint32_t w, uint32_t h) {
    Image img = Gradient(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = img.At(x, y);
            p[3] = 255;
            if (x > w / 5 && x < w / 2 && y > h / 3) p[0] = 180, p[1] = 30, p[2] = 30;
            const int dx = static_cast<int>(x) - static_cast<int>(3 * w / 4),
                      dy = static_cast<int>(y) - static_cast<int>(h / 2);
            if (dx * dx + dy * dy < static_cast<int>(h * h / 16)) p[0] = 20, p[1] = 160, p[2] = 60;
        }
    return img;
}

Image Noise(uint32_t w, uint32_t h, uint32_t seed) {
    Image img = Blank(w, h);
    std::mt19937 random(seed);
    for (auto& b : img.rgba) b = static_cast<uint8_t>(random());
    return img;
}

Image Bands(uint32_t w, uint32_t h) {
    Image img = Blank(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t band = static_cast<uint8_t>((x + 37 * y) / 300);
            uint8_t* p = img.At(x, y);
            p[0] = static_cast<uint8_t>(band * 50);
            p[1] = static_cast<uint8_t>(band * 13);
            p[2] = 7;
            p[3] = 255;
        }
    return img;
}

std::vector<uint8_t> WithoutAlpha(const Image& img) {
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < img.rgba.size(); i += 4) rgb.insert(rgb.end(), &img.rgba[i], &img.rgba[i + 3]);
    return rgb;
}

std::vector<uint8_t> OpaqueCopy(const Image& img) {
    std::vector<uint8_t> rgba = img.rgba;
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    return rgba;
}

}  // namespace talve_test
