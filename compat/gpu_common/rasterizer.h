// Draws of the software devices: runs the vertex program, assembles triangles, rasterises them
// with the pixel-centre rule (top-left edges included) in 8-bit sub-pixel fixed point,
// interpolates the pixel program's inputs as declared, runs it over row spans and merges its
// colours into the render targets (blending, write masks, format conversion with clamping and
// sRGB encoding), after a depth test when a depth target is bound. No stencil and no depth
// clipping; a triangle with a vertex at or behind the eye (w <= 0) is not drawn.
#pragma once

#include <cstdint>
#include <vector>

#include "gpu_common/formats.h"
#include "gpu_common/shader_vm.h"

namespace compat::gpu {

struct RenderTargetBinding {
    uint8_t* data = nullptr;
    uint32_t width = 0, height = 0, rowPitch = 0;
    const FormatInfo* format = nullptr;
};

struct BlendTarget {
    bool enable = false;
    uint32_t src = 2, dst = 1, op = 1, srcAlpha = 2, dstAlpha = 1, opAlpha = 1;  // ONE, ZERO, ADD
    uint8_t writeMask = 0xF;

    // From either API's render-target blend description: their members share names and values.
    template <typename TargetBlendDesc>
    static BlendTarget From(const TargetBlendDesc& t) {
        return {t.BlendEnable != 0,
                static_cast<uint32_t>(t.SrcBlend),
                static_cast<uint32_t>(t.DestBlend),
                static_cast<uint32_t>(t.BlendOp),
                static_cast<uint32_t>(t.SrcBlendAlpha),
                static_cast<uint32_t>(t.DestBlendAlpha),
                static_cast<uint32_t>(t.BlendOpAlpha),
                static_cast<uint8_t>(t.RenderTargetWriteMask & 0xF)};
    }
};

// One vertex-program input fed from a vertex buffer.
struct VertexInput {
    uint32_t reg = 0;
    const uint8_t* data = nullptr;  // buffer bytes from the element's offset on
    size_t bytes = 0;               // bytes available from `data`
    uint32_t stride = 0;
    const FormatInfo* format = nullptr;
    bool perInstance = false;
    uint32_t stepRate = 0;
};

struct DepthTarget {
    uint8_t* data = nullptr;  // null: no depth test
    uint32_t width = 0, height = 0, rowPitch = 0;
    const FormatInfo* format = nullptr;
    uint32_t func = 2;  // comparison function, 1 never ... 8 always
    bool write = true;
};

struct Viewport {
    float x = 0, y = 0, width = 0, height = 0, minDepth = 0, maxDepth = 1;
};

struct Pipeline {
    const Program* vertex = nullptr;
    const Program* pixel = nullptr;
    ShaderBindings vertexBindings, pixelBindings;
    std::vector<VertexInput> vertexInputs;
    RenderTargetBinding targets[8];
    BlendTarget blend[8];
    DepthTarget depth;
    float blendFactor[4] = {1, 1, 1, 1};
    Viewport viewport;
    bool scissorEnable = false;
    int32_t scissor[4] = {0, 0, 0, 0};  // left, top, right, bottom
    uint32_t cullMode = 3;              // 1 none, 2 front, 3 back
    bool frontCounterClockwise = false;
};

enum : uint32_t { kTopologyTriangleList = 4, kTopologyTriangleStrip = 5 };

// False when nothing could be drawn for a reason the caller may want to know (no programs,
// an unsupported topology, vertex inputs without a source).
bool Draw(const Pipeline& pipeline, uint32_t topology, uint32_t vertexCount, uint32_t firstVertex,
          uint32_t instanceCount, uint32_t firstInstance);

}  // namespace compat::gpu
