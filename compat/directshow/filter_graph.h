// The filter graph manager and the capture graph builder of the platform layer, and the list of
// converters the graph may insert between two pins that do not connect directly.
#pragma once

#include <vector>

#include "directshow/dshow_api.h"

namespace compat {

IUnknown* CreateFilterGraph();
IUnknown* CreateCaptureGraphBuilder();

// Converters tried, in order, when two pins have no type in common.
const std::vector<CLSID>& IntelligentConnectConverters();

}  // namespace compat
