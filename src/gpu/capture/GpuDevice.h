// The process-wide GPU device wrapper and the per-recording frame read-back.
// Until a renderer exists for the engine's graphics API there is nothing to read back from, so
// no frame capture is made and recordings are fed through TALVE_EncodeFrame only.
#pragma once

#include <cstdint>
#include <memory>

namespace Kestrion::Tamsel {

class GpuFrameCapture {
public:
    virtual ~GpuFrameCapture() = default;
    // Reads the texture (or the bound colour target when null) back and hands the pixels on.
    virtual void CaptureFrame(void* sourceTexture) = 0;
};

struct FrameCaptureOptions {
    bool keepAlpha = false;
    bool flipVertical = false;
    bool bgraOrder = true;
};

class GpuDevice {
public:
    // Null when no renderer is current.
    std::unique_ptr<GpuFrameCapture> CreateFrameCapture(uint32_t width, uint32_t height, int32_t handle,
                                                        const FrameCaptureOptions& options);
};

}  // namespace Kestrion::Tamsel
