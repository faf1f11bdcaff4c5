#include "plugin/PluginState.h"

namespace Kestrion::Tamsel {

PluginState& Plugin() {
    // Never destroyed: exports may still be called while the process unloads.
    static PluginState* state = new PluginState;
    return *state;
}

void StopForRelease(CaptureInstance& instance) {
    if (VideoRecordBase* recorder = instance.Recorder()) {
        recorder->Stop(false, true);
        recorder->StopWorkers();
    }
}

}  // namespace Kestrion::Tamsel
