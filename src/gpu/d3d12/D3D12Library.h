// The Direct3D 12 library, loaded the first time a renderer needs it, and its three entry points.
// A machine without it (or without one of them) simply has no Direct3D 12 renderer.
#pragma once

#include "platform/d3d12.h"

namespace Orvel::d3d12 {

using CreateDeviceFn = HRESULT(WINAPI*)(IUnknown* adapter, D3D_FEATURE_LEVEL minimumLevel, REFIID riid, void** device);
using SerializeRootSignatureFn = HRESULT(WINAPI*)(const D3D12_ROOT_SIGNATURE_DESC* desc,
                                                  D3D_ROOT_SIGNATURE_VERSION version, ID3DBlob** blob,
                                                  ID3DBlob** errorBlob);
using SerializeVersionedRootSignatureFn = HRESULT(WINAPI*)(const D3D12_VERSIONED_ROOT_SIGNATURE_DESC* desc,
                                                           ID3DBlob** blob, ID3DBlob** errorBlob);

struct Library {
    CreateDeviceFn createDevice = nullptr;
    SerializeRootSignatureFn serializeRootSignature = nullptr;
    SerializeVersionedRootSignatureFn serializeVersionedRootSignature = nullptr;
};

// The entry points, looked up once for the process (thread-safe); a missing one stays null.
const Library& Load();

}  // namespace Orvel::d3d12
