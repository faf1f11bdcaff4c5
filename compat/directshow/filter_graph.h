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

// What a multiplexer's video input does with a sample while a test holds video intake (a
// compressor that has fallen behind): waits until the hold is released or the graph begins to
// stop, then takes it (S_OK). A sample that comes once the graph is stopping is refused, so a
// stop that skips what waits finds the rest still queued at the source.
HRESULT WaitForVideoIntake(IFilterGraph* graph);

}  // namespace compat
