#include "gpu/capture/GpuDevice.h"

#include "gpu/capture/GpuFrameCapture.h"
#include "gpu/renderer/Renderer.h"

namespace Kestrion::Tamsel {

GpuDevice::~GpuDevice() {
    if (renderer_ == nullptr) return;
    renderer_->defaultTarget.ReleaseAllEntries();
    renderer_->ProcessPendingReleases();
    renderer_->Shutdown();
}

std::unique_ptr<GpuFrameCaptureBase> GpuDevice::CreateFrameCapture(uint32_t width, uint32_t height, uint32_t handle,
                                                                   const FrameCaptureOptions& options) {
    if (renderer_ == nullptr || width == 0 || height == 0) return nullptr;
    return std::make_unique<GpuFrameCapture>(renderer_, delivery_, handle, width, height, options);
}

}  // namespace Kestrion::Tamsel
