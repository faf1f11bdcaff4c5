// The device enumerator, its endpoint collections, the endpoints and their property stores.
// Outputs of the sound server are render endpoints, its inputs (not an output's monitor)
// capture endpoints; each endpoint's friendly name is the server's description of the device.
#include <atomic>
#include <cstring>
#include <vector>

#include "coreaudio/endpoints.h"
#include "pulseaudio/pulse_client.h"
#include "win32/text.h"

namespace compat::coreaudio {

namespace {

// The render endpoints' identifiers start like the platform's, the capture ones likewise.
std::u16string EndpointId(EDataFlow flow, const std::string& deviceName) {
    return compat::FromUtf8((flow == eRender ? "{0.0.0.00000000}.{" : "{0.0.1.00000000}.{") + deviceName + "}");
}

Endpoint FromDevice(EDataFlow flow, const compat::pulse::Device& device) {
    Endpoint endpoint;
    endpoint.flow = flow;
    endpoint.deviceName = device.name;
    endpoint.monitorSource = device.monitorSource;
    endpoint.friendlyName = device.description;
    if (device.rate != 0) endpoint.rate = device.rate;
    if (device.channels != 0) endpoint.channels = device.channels;
    endpoint.id = EndpointId(flow, device.name);
    return endpoint;
}

// The endpoints of one direction (or both), in the server's order.
std::vector<Endpoint> ListEndpoints(EDataFlow flow, compat::pulse::Devices* devices) {
    std::vector<Endpoint> endpoints;
    if (!compat::pulse::ListDevices(devices)) return endpoints;
    if (flow == eRender || flow == eAll)
        for (const auto& device : devices->outputs) endpoints.push_back(FromDevice(eRender, device));
    if (flow == eCapture || flow == eAll)
        for (const auto& device : devices->inputs) endpoints.push_back(FromDevice(eCapture, device));
    return endpoints;
}

template <typename Interface>
class Unknown : public Interface {
public:
    Unknown() = default;
    Unknown(const Unknown&) = delete;
    Unknown& operator=(const Unknown&) = delete;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

protected:
    virtual ~Unknown() = default;
    HRESULT Answer(REFIID riid, const IID& own, void** object) {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (riid != IID_IUnknown && riid != own) return E_NOINTERFACE;
        *object = static_cast<Interface*>(this);
        AddRef();
        return S_OK;
    }

private:
    std::atomic<ULONG> references_{1};
};

HRESULT WideValue(const std::string& text, PROPVARIANT* value) {
    const std::u16string wide = compat::FromUtf8(text);
    auto* memory = static_cast<WCHAR*>(CoTaskMemAlloc((wide.size() + 1) * sizeof(WCHAR)));
    if (memory == nullptr) return E_OUTOFMEMORY;
    std::memcpy(memory, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    value->vt = VT_LPWSTR;
    value->pwszVal = memory;
    return S_OK;
}

class PropertyStore final : public Unknown<IPropertyStore> {
public:
    explicit PropertyStore(std::string friendlyName) : friendlyName_(std::move(friendlyName)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return Answer(riid, IID_IPropertyStore, object);
    }
    HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override {
        if (count == nullptr) return E_POINTER;
        *count = 3;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) override {
        if (key == nullptr) return E_POINTER;
        const PROPERTYKEY* keys[] = {&PKEY_Device_FriendlyName, &PKEY_Device_DeviceDesc,
                                     &PKEY_DeviceInterface_FriendlyName};
        if (index >= 3) return E_INVALIDARG;
        *key = *keys[index];
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
        if (value == nullptr) return E_POINTER;
        PropVariantInit(value);
        // The one name the server gives serves as each of the names the platform keeps apart.
        if (key == PKEY_Device_FriendlyName || key == PKEY_Device_DeviceDesc ||
            key == PKEY_DeviceInterface_FriendlyName)
            return WideValue(friendlyName_, value);
        return S_OK;  // an unknown key reads as empty
    }
    HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY, REFPROPVARIANT) override { return STG_E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE Commit() override { return STG_E_ACCESSDENIED; }

private:
    static constexpr HRESULT STG_E_ACCESSDENIED = MAKE_HRESULT_VALUE(0x80030005u);
    std::string friendlyName_;
};

class Device final : public IMMDevice, public IMMEndpoint {
public:
    explicit Device(Endpoint endpoint) : endpoint_(std::move(endpoint)) {}
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (riid == IID_IUnknown || riid == IID_IMMDevice) *object = static_cast<IMMDevice*>(this);
        else if (riid == IID_IMMEndpoint) *object = static_cast<IMMEndpoint*>(this);
        else return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD, PROPVARIANT*, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (iid != IID_IAudioClient) return E_NOINTERFACE;
        // The device may have gone since it was listed.
        if (!IsPresent()) return AUDCLNT_E_DEVICE_INVALIDATED;
        IAudioClient* client = NewAudioClient(endpoint_);
        if (client == nullptr) return E_OUTOFMEMORY;
        *object = client;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD, IPropertyStore** store) override {
        if (store == nullptr) return E_POINTER;
        *store = new (std::nothrow) PropertyStore(endpoint_.friendlyName);
        return *store ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override {
        if (id == nullptr) return E_POINTER;
        const size_t bytes = (endpoint_.id.size() + 1) * sizeof(WCHAR);
        *id = static_cast<WCHAR*>(CoTaskMemAlloc(bytes));
        if (*id == nullptr) return E_OUTOFMEMORY;
        std::memcpy(*id, endpoint_.id.c_str(), bytes);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override {
        if (state == nullptr) return E_POINTER;
        *state = IsPresent() ? DEVICE_STATE_ACTIVE : DEVICE_STATE_NOTPRESENT;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataFlow(EDataFlow* flow) override {
        if (flow == nullptr) return E_POINTER;
        *flow = endpoint_.flow;
        return S_OK;
    }

private:
    ~Device() = default;

    bool IsPresent() const {
        compat::pulse::Devices devices;
        for (const Endpoint& now : ListEndpoints(endpoint_.flow, &devices))
            if (now.id == endpoint_.id) return true;
        return false;
    }

    Endpoint endpoint_;
    std::atomic<ULONG> references_{1};
};

class Collection final : public Unknown<IMMDeviceCollection> {
public:
    explicit Collection(std::vector<Endpoint> endpoints) : endpoints_(std::move(endpoints)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return Answer(riid, IID_IMMDeviceCollection, object);
    }
    HRESULT STDMETHODCALLTYPE GetCount(UINT* count) override {
        if (count == nullptr) return E_POINTER;
        *count = static_cast<UINT>(endpoints_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Item(UINT index, IMMDevice** device) override {
        if (device == nullptr) return E_POINTER;
        *device = nullptr;
        if (index >= endpoints_.size()) return E_INVALIDARG;
        *device = new (std::nothrow) Device(endpoints_[index]);
        return *device ? S_OK : E_OUTOFMEMORY;
    }

private:
    std::vector<Endpoint> endpoints_;
};

class Enumerator final : public Unknown<IMMDeviceEnumerator> {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return Answer(riid, IID_IMMDeviceEnumerator, object);
    }
    HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow flow, DWORD stateMask,
                                                 IMMDeviceCollection** devices) override {
        if (devices == nullptr) return E_POINTER;
        *devices = nullptr;
        if (flow < eRender || flow > eAll || (stateMask & ~DEVICE_STATEMASK_ALL) != 0) return E_INVALIDARG;
        compat::pulse::Devices found;
        // Every endpoint the server lists is active; no other state is ever reported.
        std::vector<Endpoint> endpoints;
        if (stateMask & DEVICE_STATE_ACTIVE) endpoints = ListEndpoints(flow, &found);
        *devices = new (std::nothrow) Collection(std::move(endpoints));
        return *devices ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow flow, ERole role, IMMDevice** device) override {
        if (device == nullptr) return E_POINTER;
        *device = nullptr;
        if ((flow != eRender && flow != eCapture) || role < eConsole || role > eCommunications) return E_INVALIDARG;
        compat::pulse::Devices found;
        // Every role has the same default: the server keeps one per direction.
        for (const Endpoint& endpoint : ListEndpoints(flow, &found)) {
            if (endpoint.deviceName == (flow == eRender ? found.defaultOutput : found.defaultInput)) {
                *device = new (std::nothrow) Device(endpoint);
                return *device ? S_OK : E_OUTOFMEMORY;
            }
        }
        return E_NOTFOUND;
    }
    HRESULT STDMETHODCALLTYPE GetDevice(LPCWSTR id, IMMDevice** device) override {
        if (id == nullptr || device == nullptr) return E_POINTER;
        *device = nullptr;
        compat::pulse::Devices found;
        for (const Endpoint& endpoint : ListEndpoints(eAll, &found)) {
            if (endpoint.id == id) {
                *device = new (std::nothrow) Device(endpoint);
                return *device ? S_OK : E_OUTOFMEMORY;
            }
        }
        return E_NOTFOUND;
    }
    // Changes of the device set are not reported.
    HRESULT STDMETHODCALLTYPE RegisterEndpointNotificationCallback(IMMNotificationClient*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE UnregisterEndpointNotificationCallback(IMMNotificationClient*) override {
        return E_NOTIMPL;
    }
};

IUnknown* CreateEnumerator() { return new (std::nothrow) Enumerator(); }

// CoCreateInstance finds the enumerator once the platform library is loaded.
const bool registered = (compat::RegisterClass(CLSID_MMDeviceEnumerator, &CreateEnumerator), true);

}  // namespace

}  // namespace compat::coreaudio
