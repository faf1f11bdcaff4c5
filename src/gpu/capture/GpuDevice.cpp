#include "gpu/capture/GpuDevice.h"

namespace Kestrion::Tamsel {

std::unique_ptr<GpuFrameCapture> GpuDevice::CreateFrameCapture(uint32_t, uint32_t, int32_t,
                                                               const FrameCaptureOptions&) {
    return nullptr;
}

}  // namespace Kestrion::Tamsel
