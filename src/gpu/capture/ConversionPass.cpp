#include "gpu/capture/ConversionPass.h"

#include <cstring>

#include "gpu/renderer/Renderer.h"
#include "gpu/shaders/ConversionShaders.h"

namespace Orvel {

ConversionPass::~ConversionPass() {
    ReleaseResource(&target_);
    renderer_->DetachShader(&vertexShader_);
    renderer_->DetachShader(&pixelShader_);
    constants_.data.clear();
}

bool ConversionPass::PrepareTarget(uint32_t width, uint32_t height, bool srgb) {
    const bool targetSrgb = target_ != nullptr && (target_->texture.flags & kTextureSrgb) != 0;
    // The target encodes exactly when the source decodes: a source that changes between sRGB and
    // plain (a new engine texture) needs a target to match.
    if (target_ != nullptr && width == targetWidth_ && height == targetHeight_ && srgb == targetSrgb) return true;
    ReleaseResource(&target_);
    targetWidth_ = targetHeight_ = 0xFFFFFFFF;
    ResourceDesc desc;
    desc.texture = TextureDesc{width, height, kPixelFormatB8G8R8A8, kTextureRenderTarget | (srgb ? kTextureSrgb : 0u)};
    if (!CreateResource(desc, &target_)) return false;
    if (!renderer_->CreateTexture(target_)) {
        ReleaseResource(&target_);
        return false;
    }
    targetWidth_ = target_->texture.width;
    targetHeight_ = target_->texture.height;
    return true;
}

RenderResource* ConversionPass::Run(RenderResource* source, float x, float y, float w, float h, uint32_t width,
                                    uint32_t height, bool keepAlpha, bool flipVertical, bool bgraOrder) {
    if (source == nullptr || source->texture.width == 0 || source->texture.height == 0) return nullptr;
    if (!PrepareTarget(width, height, (source->texture.flags & kTextureSrgb) != 0)) return nullptr;

    if (vertexShader_.FindEntry(renderer_, false) == nullptr) {
        renderer_->DetachShader(&vertexShader_);
        const ShaderBytecode& program = ConversionVertexProgram();
        if (!renderer_->CreateShader(ShaderDesc{kShaderVertex, program.bytes, program.size}, &vertexShader_))
            return nullptr;
        // Register b0; linked once, however often the program has to be made again.
        if (vertexShader_.links.empty()) {
            vertexShader_.links.push_back(&constants_);
            ++constants_.linkCount;
        }
    }
    const auto selector = static_cast<uint8_t>((bgraOrder ? 2 : 0) + (keepAlpha ? 1 : 0));
    if (selector != pixelProgram_ || pixelShader_.FindEntry(renderer_, false) == nullptr) {
        renderer_->DetachShader(&pixelShader_);
        pixelProgram_ = 0xFF;
        const ShaderBytecode& program = ConversionPixelProgram(keepAlpha, bgraOrder);
        if (!renderer_->CreateShader(ShaderDesc{kShaderPixel, program.bytes, program.size}, &pixelShader_))
            return nullptr;
        pixelProgram_ = selector;
    }

    renderer_->SetRenderTarget(target_);
    renderer_->SetViewport(target_->texture.width, target_->texture.height);
    renderer_->SetTexture(source, 0, kBindingShaderResource);
    renderer_->SetShader(kShaderVertex, &vertexShader_);
    renderer_->SetShader(kShaderPixel, &pixelShader_);

    const auto sourceWidth = static_cast<float>(source->texture.width);
    const auto sourceHeight = static_cast<float>(source->texture.height);
    constantData_ =
        Constants{{x / sourceWidth, y / sourceHeight, w / sourceWidth, h / sourceHeight}, flipVertical ? 1u : 0u};
    if (constants_.data.size() < sizeof(Constants)) constants_.data.resize(sizeof(Constants));
    std::memcpy(constants_.data.data(), &constantData_, sizeof(Constants));

    renderer_->DrawPrimitives(kTopologyTriangleList, 3, 0);
    renderer_->SetRenderTarget(nullptr);
    return target_;
}

}  // namespace Orvel
