#include "plugin/RecorderCreation.h"

#include "plugin/PluginState.h"

namespace Kestrion::Tamsel {

bool IsValidFrameSize(int32_t width, int32_t height) {
    return width >= 1 && width <= 32768 && height >= 1 && height <= 32768;
}

int32_t RegisterRecorder(std::unique_ptr<VideoRecordBase> recorder, int32_t audioSourceKind,
                         const FrameCaptureOptions& captureOptions) {
    PluginState& plugin = Plugin();
    std::lock_guard global(plugin.globalLock);
    // A Deinit that ran since validation has taken the device away.
    if (!plugin.gpuDevice) return -1;
    int32_t handle = plugin.registry.Size();
    if (handle >= RecorderRegistry::kCapacity) return -1;
    auto capture = plugin.gpuDevice->CreateFrameCapture(recorder->Width(), recorder->Height(), handle, captureOptions);
    auto instance = std::make_unique<CaptureInstance>(audioSourceKind, std::move(recorder), std::move(capture));
    return plugin.registry.Append(std::move(instance));
}

}  // namespace Kestrion::Tamsel
