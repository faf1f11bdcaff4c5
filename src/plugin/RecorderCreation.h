// What every creation export does once its recorder is initialised.
#pragma once

#include <cstdint>
#include <memory>

#include "gpu/capture/GpuDevice.h"
#include "recording/VideoRecordBase.h"

namespace Kestrion::Tamsel {

// Width and height every recorder accepts: 1 to 32768 pixels.
bool IsValidFrameSize(int32_t width, int32_t height);

// Wraps an initialised recorder with its frame capture in a new instance, appends it to the
// registry under the global lock and returns its handle; -1 (recorder destroyed) when the
// plug-in is not initialised or the registry is full.
int32_t RegisterRecorder(std::unique_ptr<VideoRecordBase> recorder, int32_t audioSourceKind,
                         const FrameCaptureOptions& captureOptions);

}  // namespace Kestrion::Tamsel
