#include "gpu/capture/GpuFrameCapture.h"

#include <new>

#include "gpu/renderer/Renderer.h"

namespace Kestrion::Tamsel {

void GpuFrameCapture::AlignedFree::operator()(uint8_t* p) const { ::operator delete (p, std::align_val_t{16}); }

GpuFrameCapture::GpuFrameCapture(Orvel::Renderer* renderer, FrameDelivery delivery, uint32_t handle, uint32_t width,
                                 uint32_t height, const FrameCaptureOptions& options)
    : handle_(handle),
      renderer_(renderer),
      delivery_(delivery),
      conversion_(renderer),
      width_(width),
      height_(height),
      keepAlpha_(options.keepAlpha ? 1 : 0),
      flipVertical_(options.flipVertical ? 1 : 0),
      bgraOrder_(options.bgraOrder ? 1 : 0),
      pixels_(static_cast<uint8_t*>(::operator new (size_t{width} * height * 4, std::align_val_t{16}))) {}

GpuFrameCapture::~GpuFrameCapture() {
    renderer_->Flush();
    Orvel::ReleaseResource(&source_);
}

bool GpuFrameCapture::ReadsSourceAsItIs(const Orvel::RenderResource& source) const {
    // Only a texture whose memory already is the frame: same size, red-green-blue-alpha bytes,
    // alpha wanted as it stands. Anything else (another layout, a float format, an opaque
    // recording) goes through the conversion.
    const Orvel::TextureDesc& t = source.texture;
    return t.width == width_ && t.height == height_ && !flipVertical_ && !bgraOrder_ && keepAlpha_ &&
           (t.flags & Orvel::kTextureSrgb) == 0 &&
           (t.format == Orvel::kPixelFormatR8G8B8A8 || t.format == Orvel::kPixelFormatNativeR8G8B8A8);
}

Orvel::RenderResource* GpuFrameCapture::ChooseSource(void* texture) {
    if (texture == nullptr) {
        Orvel::RenderResource& bound = renderer_->defaultTarget;
        if (!bound.HasEntries() || bound.texture.width == 0) return nullptr;
        return &bound;
    }
    if (source_ == nullptr) {
        Orvel::ResourceDesc desc;
        desc.native = texture;
        if (!Orvel::CreateResource(desc, &source_)) return nullptr;
        if (!renderer_->CreateTexture(source_)) {
            // Not kept: the next frame tries the texture again instead of drawing an empty wrapper.
            Orvel::ReleaseResource(&source_);
            return nullptr;
        }
    }
    return source_;
}

void GpuFrameCapture::CaptureFrame(void* texture) {
    // The engine recreates its texture on a resize or a quality change, or stops naming one: the
    // old one may be gone, and our reference must not keep it alive. Released before the frame
    // opens, so it goes at once instead of waiting for the next frame.
    if (source_ != nullptr && source_->native != texture) Orvel::ReleaseResource(&source_);
    // Without a texture named and no engine target to stand for it there is nothing to record.
    // Any other frame that does not reach the recorder is a fault (a hung or lost GPU, a texture
    // that cannot be read) and is reported as lost, so the recording's statistics show it.
    const bool hasSomethingToRead = texture != nullptr || renderer_->kind != Orvel::kRendererD3D12;
    if (!renderer_->OpenFrame()) {
        if (hasSomethingToRead) delivery_(handle_, nullptr);
        return;
    }
    bool delivered = false;
    Orvel::RenderResource* source = ChooseSource(texture);
    if (source != nullptr) {
        Orvel::RenderResource* read = source;
        if (!ReadsSourceAsItIs(*source))
            read = conversion_.Run(source, 0.0f, 0.0f, static_cast<float>(source->texture.width),
                                   static_cast<float>(source->texture.height), width_, height_, keepAlpha_ != 0,
                                   flipVertical_ != 0, bgraOrder_ != 0);
        if (read != nullptr && renderer_->ReadPixels(read, pixels_.get(), static_cast<int32_t>(width_ * 4),
                                                     static_cast<int32_t>(height_), 0)) {
            delivery_(handle_, pixels_.get());
            delivered = true;
        }
    }
    if (!delivered && (texture != nullptr || source != nullptr)) delivery_(handle_, nullptr);
    renderer_->CloseFrame(false);
}

}  // namespace Kestrion::Tamsel
