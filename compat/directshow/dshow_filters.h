// The platform layer's filters and device classes, each made by one function that returns a
// new object with one reference (or null); registered with COM under the platform's class
// identifiers by dshow_classes.cpp.
#pragma once

#include "directshow/dshow_api.h"

namespace compat {

IUnknown* CreateFileWriter();
IUnknown* CreateAviMux();
IUnknown* CreateColourConverter();
IUnknown* CreateMp4Mux();
IUnknown* CreateSystemDeviceEnumerator();

// The MP4 multiplexer's class identifier, as the recorder creates it.
extern const CLSID kMp4MuxClass;

}  // namespace compat
