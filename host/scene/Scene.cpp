#include "Scene.h"

#include <algorithm>

#include "Watermark.h"

namespace standin {
namespace {

struct Box {
    uint32_t x0, y0, x1, y1;
};

// A box of a quarter of the picture's height that bounces between the picture's edges.
Box BoxAt(uint32_t width, uint32_t height, uint32_t frameNumber) {
    uint32_t side = std::max<uint32_t>(1, height / 4);
    auto bounce = [](uint32_t t, uint32_t range) {
        if (range == 0) return 0u;
        uint32_t phase = t % (2 * range);
        return phase < range ? phase : 2 * range - phase;
    };
    uint32_t x = bounce(frameNumber * 7, width > side ? width - side : 0);
    uint32_t y = bounce(frameNumber * 5, height > side ? height - side : 0);
    return {x, y, std::min(width, x + side), std::min(height, y + side)};
}

}  // namespace

void DrawScene(uint8_t* pixels, uint32_t width, uint32_t height, uint32_t frameNumber, const SceneOptions& options) {
    const bool bgra = options.order == PixelOrder::Bgra;
    const int redAt = bgra ? 2 : 0, blueAt = bgra ? 0 : 2;
    const uint32_t drift = frameNumber * 3;
    const Box box = BoxAt(width, height, frameNumber);
    const uint32_t xScale = width > 1 ? (255u << 16) / (width - 1) : 0;
    const uint32_t yScale = height > 1 ? (255u << 16) / (height - 1) : 0;

    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* p = pixels + size_t{y} * width * 4;
        const uint8_t green = static_cast<uint8_t>(((y * yScale) >> 16) + drift);
        const bool rowInBox = y >= box.y0 && y < box.y1;
        for (uint32_t x = 0; x < width; ++x, p += 4) {
            uint32_t horizontal = (x * xScale) >> 16;
            p[redAt] = static_cast<uint8_t>(horizontal + drift * 2);
            p[1] = green;
            p[blueAt] = static_cast<uint8_t>(255 - horizontal + (y >> 2));
            p[3] = options.varyingAlpha ? static_cast<uint8_t>(64 + (horizontal >> 1) + (y & 63)) : 255;
        }
        if (rowInBox) {
            uint8_t* q = pixels + (size_t{y} * width + box.x0) * 4;
            for (uint32_t x = box.x0; x < box.x1; ++x, q += 4) {
                q[redAt] = 250;
                q[1] = static_cast<uint8_t>(200 - (frameNumber & 63));
                q[blueAt] = 40;
                q[3] = 255;
            }
        }
    }
    DrawWatermark(pixels, width, height, frameNumber);
}

std::vector<uint8_t> RenderScene(uint32_t width, uint32_t height, uint32_t frameNumber, const SceneOptions& options) {
    std::vector<uint8_t> pixels(size_t{width} * height * 4);
    DrawScene(pixels.data(), width, height, frameNumber, options);
    return pixels;
}

}  // namespace standin
