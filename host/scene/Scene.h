// The moving scene the engine stand-in renders: smooth gradients that drift with the frame
// number, a bouncing box, and the frame-number watermark in the top-left corner. Cheap enough to
// draw at frame rate in full HD (a few multiply-adds per pixel, no branches in the inner loop).
#pragma once

#include <cstdint>
#include <vector>

namespace standin {

enum class PixelOrder {
    Rgba,  // red, green, blue, alpha: what the image writers take
    Bgra,  // blue, green, red, alpha: 32-bit RGB as the video back-ends take it
};

struct SceneOptions {
    PixelOrder order = PixelOrder::Rgba;
    // Alpha varies across the picture instead of being 255 everywhere (the watermark stays
    // opaque), so alpha handling is visible in what gets written.
    bool varyingAlpha = false;
};

// Draws frame `frameNumber` into width x height 4-byte pixels, rows top first, no padding.
void DrawScene(uint8_t* pixels, uint32_t width, uint32_t height, uint32_t frameNumber,
               const SceneOptions& options = {});

// The same into a new buffer.
std::vector<uint8_t> RenderScene(uint32_t width, uint32_t height, uint32_t frameNumber,
                                 const SceneOptions& options = {});

}  // namespace standin
