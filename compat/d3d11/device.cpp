#include <algorithm>
#include <cstring>

#include "d3d11/d3d11_objects.h"
#include "testing.h"

namespace compat::d3d11 {

std::atomic<int> liveObjects{0};

// --- device ---------------------------------------------------------------------------------------

Device::Device(D3D_FEATURE_LEVEL level, UINT flags) : level_(level), flags_(flags) { ++liveObjects; }

Device::~Device() { --liveObjects; }

HRESULT Device::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid == IID_IUnknown || riid == IID_ID3D11Device) {
        *object = static_cast<ID3D11Device*>(this);
    } else if (riid == IID_IDXGIObject || riid == IID_IDXGIDevice || riid == IID_IDXGIDevice1) {
        *object = static_cast<IDXGIDevice1*>(this);
    } else if (riid == IID_ID3D11Multithread) {
        *object = static_cast<ID3D11Multithread*>(&multithread_);
    } else {
        return E_NOINTERFACE;  // ID3D11Device1 among them: this device has no 11.1 interfaces
    }
    AddRef();
    return S_OK;
}

ULONG Device::AddRef() {
    ++total_;
    return ++external_;
}

ULONG Device::Release() {
    const ULONG left = --external_;
    if (left == 0) {
        // What the context holds would otherwise keep the device's memory alive for ever.
        context_.ClearState();
    }
    ReleaseTotal();
    return left;
}

void Device::ReleaseTotal() {
    if (--total_ == 0) delete this;
}

void Device::GetImmediateContext(ID3D11DeviceContext** context) {
    if (!context) return;
    AddRef();
    *context = &context_;
}

HRESULT Device::GetParent(REFIID riid, void** parent) {
    if (!parent) return E_INVALIDARG;
    IDXGIAdapter* adapter = dxgi::SoftwareAdapter();
    const HRESULT hr = adapter->QueryInterface(riid, parent);
    adapter->Release();
    return hr;
}

HRESULT Device::GetAdapter(IDXGIAdapter** adapter) {
    if (!adapter) return E_INVALIDARG;
    *adapter = dxgi::SoftwareAdapter();
    return S_OK;
}

HRESULT Device::CreateSurface(const DXGI_SURFACE_DESC*, UINT, UINT, const DXGI_SHARED_RESOURCE*,
                              IDXGISurface** surface) {
    if (surface) *surface = nullptr;
    return E_NOTIMPL;
}

HRESULT Device::SetGPUThreadPriority(INT priority) {
    if (priority < -7 || priority > 7) return E_INVALIDARG;
    threadPriority_ = priority;
    return S_OK;
}

HRESULT Device::GetGPUThreadPriority(INT* priority) {
    if (!priority) return E_POINTER;
    *priority = threadPriority_;
    return S_OK;
}

HRESULT Device::SetMaximumFrameLatency(UINT latency) {
    if (latency > 16) return DXGI_ERROR_INVALID_CALL;
    frameLatency_ = latency == 0 ? 3 : latency;  // zero restores the default
    return S_OK;
}

HRESULT Device::GetMaximumFrameLatency(UINT* latency) {
    if (!latency) return DXGI_ERROR_INVALID_CALL;
    *latency = frameLatency_;
    return S_OK;
}

HRESULT Device::OpenSharedResource(HANDLE, REFIID, void** resource) {
    if (resource) *resource = nullptr;
    return E_NOTIMPL;  // nothing on this device is shared
}

HRESULT Device::CheckFormatSupport(DXGI_FORMAT format, UINT* support) {
    if (!support) return E_INVALIDARG;
    *support = 0;
    const gpu::FormatInfo* f = gpu::FindFormat(format);
    if (!f) return E_FAIL;
    UINT bits = D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_CPU_LOCKABLE;
    if (f->decode && f->numeric != gpu::Numeric::Depth) bits |= D3D11_FORMAT_SUPPORT_SHADER_SAMPLE;
    if ((f->encode || f->encodeInt) && f->numeric != gpu::Numeric::Depth) {
        bits |= D3D11_FORMAT_SUPPORT_RENDER_TARGET;
        if (f->encode) bits |= D3D11_FORMAT_SUPPORT_BLENDABLE;
    }
    *support = bits;
    return S_OK;
}

// --- multithread protection --------------------------------------------------------------------

HRESULT Multithread::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ID3D11Multithread) {
        AddRef();
        *object = static_cast<ID3D11Multithread*>(this);
        return S_OK;
    }
    return device_->QueryInterface(riid, object);
}
ULONG Multithread::AddRef() { return device_->AddRef(); }
ULONG Multithread::Release() { return device_->Release(); }
void Multithread::Enter() { device_->contextLock().lock(); }
void Multithread::Leave() { device_->contextLock().unlock(); }
BOOL Multithread::SetMultithreadProtected(BOOL on) {
    const bool was = device_->multithreadProtected();
    device_->setMultithreadProtected(on != FALSE);
    return was ? TRUE : FALSE;
}
BOOL Multithread::GetMultithreadProtected() { return device_->multithreadProtected() ? TRUE : FALSE; }

}  // namespace compat::d3d11

int compat::testing::Direct3D11LiveObjectCount() { return compat::d3d11::liveObjects.load(); }

using compat::d3d11::Device;

extern "C" HRESULT WINAPI D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE software,
                                            UINT flags, const D3D_FEATURE_LEVEL* levels, UINT levelCount,
                                            UINT sdkVersion, ID3D11Device** device, D3D_FEATURE_LEVEL* obtained,
                                            ID3D11DeviceContext** context) {
    if (device) *device = nullptr;
    if (context) *context = nullptr;
    if (sdkVersion != D3D11_SDK_VERSION) return E_INVALIDARG;
    // An adapter comes with driver type UNKNOWN; without one the type chooses the driver, and
    // every kind this machine can offer is the one software device.
    if (adapter && driverType != D3D_DRIVER_TYPE_UNKNOWN) return E_INVALIDARG;
    if (!adapter && driverType == D3D_DRIVER_TYPE_UNKNOWN) return E_INVALIDARG;
    if (driverType == D3D_DRIVER_TYPE_SOFTWARE && !software) return E_INVALIDARG;
    if (driverType == D3D_DRIVER_TYPE_SOFTWARE || driverType == D3D_DRIVER_TYPE_NULL) return E_NOTIMPL;
    if (adapter) {
        DXGI_ADAPTER_DESC mine{}, given{};
        IDXGIAdapter* own = compat::dxgi::SoftwareAdapter();
        own->GetDesc(&mine);
        own->Release();
        if (FAILED(adapter->GetDesc(&given)) || std::memcmp(&mine.AdapterLuid, &given.AdapterLuid, sizeof(LUID)) != 0)
            return E_INVALIDARG;
    }
    if (flags & D3D11_CREATE_DEVICE_DEBUG) return E_FAIL;                // no debug layer here
    if (flags & D3D11_CREATE_DEVICE_VIDEO_SUPPORT) return E_INVALIDARG;  // no video decoding
    if (flags & ~(D3D11_CREATE_DEVICE_SINGLETHREADED | D3D11_CREATE_DEVICE_BGRA_SUPPORT)) return E_INVALIDARG;

    static const D3D_FEATURE_LEVEL kDefault[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0,
                                                 D3D_FEATURE_LEVEL_9_3,  D3D_FEATURE_LEVEL_9_2,  D3D_FEATURE_LEVEL_9_1};
    if (levels && levelCount == 0) return E_INVALIDARG;
    if (!levels) levels = kDefault, levelCount = 6;
    D3D_FEATURE_LEVEL level{};
    bool found = false;
    for (UINT i = 0; i < levelCount && !found; ++i) {
        switch (levels[i]) {
            case D3D_FEATURE_LEVEL_9_1:
            case D3D_FEATURE_LEVEL_9_2:
            case D3D_FEATURE_LEVEL_9_3:
            case D3D_FEATURE_LEVEL_10_0:
            case D3D_FEATURE_LEVEL_10_1:
            case D3D_FEATURE_LEVEL_11_0: level = levels[i], found = true; break;
            case D3D_FEATURE_LEVEL_11_1: break;  // the 11.1 interfaces are not offered
            default: return E_INVALIDARG;
        }
    }
    if (!found) return E_INVALIDARG;
    if (obtained) *obtained = level;
    if (!device && !context) return S_FALSE;  // the arguments were checked; nothing was asked for

    auto* created = new Device(level, flags);
    if (context) created->GetImmediateContext(context);
    if (device) *device = created;
    else created->Release();
    return S_OK;
}
