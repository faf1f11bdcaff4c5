#include "gpu/d3d12/D3D12Library.h"

namespace Orvel::d3d12 {
namespace {

template <typename Function>
Function Lookup(HMODULE module, const char* name) {
    if (module == nullptr) return nullptr;
    // Through the one function type every other converts to without a warning.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

}  // namespace

const Library& Load() {
    // Loaded once and kept for the process: the device and every object made from it live in
    // the library, so it must outlast them all.
    static const Library library = [] {
        Library found;
        HMODULE module = LoadLibraryW(TALVE_WIDE("d3d12.dll"));
        found.createDevice = Lookup<CreateDeviceFn>(module, "D3D12CreateDevice");
        found.serializeRootSignature = Lookup<SerializeRootSignatureFn>(module, "D3D12SerializeRootSignature");
        found.serializeVersionedRootSignature =
            Lookup<SerializeVersionedRootSignatureFn>(module, "D3D12SerializeVersionedRootSignature");
        return found;
    }();
    return library;
}

}  // namespace Orvel::d3d12
