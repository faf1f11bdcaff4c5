// The classes CoCreateInstance makes for DirectShow callers, registered when the platform
// library is loaded.
#include "directshow/dshow_filters.h"
#include "directshow/filter_graph.h"

namespace compat {

// Where the recorder's MP4 files go: a multiplexer over FFmpeg's MP4 writer.
const CLSID kMp4MuxClass = {0x5FD85181, 0xE542, 0x4E52, {0x8D, 0x9D, 0x5D, 0x61, 0x3C, 0x30, 0x13, 0x1B}};

namespace {

struct Registration {
    Registration() {
        RegisterClass(CLSID_FilterGraph, &CreateFilterGraph);
        RegisterClass(CLSID_CaptureGraphBuilder2, &CreateCaptureGraphBuilder);
        RegisterClass(CLSID_SystemDeviceEnum, &CreateSystemDeviceEnumerator);
        RegisterClass(CLSID_FileWriter, &CreateFileWriter);
        RegisterClass(CLSID_AviDest, &CreateAviMux);
        RegisterClass(CLSID_Colour, &CreateColourConverter);
        RegisterClass(kMp4MuxClass, &CreateMp4Mux);
    }
};
const Registration registration;

}  // namespace
}  // namespace compat
