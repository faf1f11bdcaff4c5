// Audio compressors: none yet.
#include "directshow/devices.h"
#include "directshow/dshow_filters.h"

namespace compat {
std::vector<DeviceEntry> AudioCompressorDevices() { return {}; }
IUnknown* CreateMp4Mux() { return nullptr; }
}  // namespace compat
