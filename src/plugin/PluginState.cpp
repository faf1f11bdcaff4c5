#include "plugin/PluginState.h"

namespace Kestrion::Tamsel {

PluginState& Plugin() {
    // Never destroyed: exports may still be called while the process unloads.
    static PluginState* state = new PluginState;
    return *state;
}

void DeliverCapturedFrame(uint32_t handle, const uint8_t* pixels) {
    if (auto instance = Plugin().registry.Lookup(static_cast<int32_t>(handle))) instance->EncodeFrame(pixels);
}

void StopForRelease(CaptureInstance& instance) {
    if (VideoRecordBase* recorder = instance.Recorder()) {
        recorder->Stop(false, true);
        recorder->StopWorkers();
    }
}

}  // namespace Kestrion::Tamsel
