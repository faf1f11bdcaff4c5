// What the system device enumerator lists: one entry per device or codec of a category, with the
// properties its property bag answers and the filter its moniker binds to.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "directshow/dshow_api.h"

namespace compat {

struct DeviceEntry {
    std::u16string friendlyName;
    CLSID clsid{};
    // Further text properties (a compressor's "FccHandler", a device's "Description").
    std::map<std::u16string, std::u16string> properties;
    // The filter the moniker binds to, with one reference; none when it binds to nothing.
    std::function<IUnknown*()> create;
};

// The entries of each category, as they are at the moment of asking.
std::vector<DeviceEntry> VideoCompressorDevices();
std::vector<DeviceEntry> AudioCompressorDevices();
std::vector<DeviceEntry> AudioCaptureDevices();

}  // namespace compat
