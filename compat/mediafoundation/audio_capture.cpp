// Enumeration and activation of the audio capture devices, and the media source of one.
#include "mediafoundation/audio_capture.h"

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "mediafoundation/attribute_store.h"
#include "pulseaudio/pulse_client.h"
#include "win32/text.h"

namespace compat::mf {

// CaptureSource answers this identifier, so code holding a plain IMFMediaSource can query for the
// device name, rate and channel count.
const IID IID_AudioCaptureSource = {0x6A1D5E30, 0x4C2B, 0x4F7A, {0x9E, 0x11, 0x0B, 0x7C, 0x52, 0x3D, 0x84, 0xA6}};

std::u16string CaptureEndpointId(const std::string& deviceName) {
    // A device named "mic" gets "{0.0.1.00000000}.{mic}". MFCreateDeviceSource rebuilds this text
    // for the listed devices and compares, without parsing it, so both sides must use this
    // function.
    return compat::FromUtf8("{0.0.1.00000000}.{" + deviceName + "}");
}

namespace {

// Describes a device without opening it. Name, rate and channel count are fixed at construction
// and the shutdown flag is the only state of its own that changes, so it needs no lock.
class CaptureSource final : public RefCounted<AudioCaptureSource> {
public:
    // A rate or channel count of 0 becomes 48000 or 2, so NativeRate and NativeChannels never
    // return 0.
    explicit CaptureSource(const compat::pulse::Device& device)
        : name_(device.name),
          rate_(device.rate ? device.rate : 48000),
          channels_(device.channels ? device.channels : 2) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return Answer(riid, object, {&IID_IMFMediaEventGenerator, &IID_IMFMediaSource, &IID_AudioCaptureSource});
    }
    // Events and presentation control belong to a pipeline this layer does not offer: the source
    // is read through a source reader.
    HRESULT STDMETHODCALLTYPE GetEvent(DWORD, IMFMediaEvent**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback*, IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult*, IMFMediaEvent**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType, REFGUID, HRESULT, const PROPVARIANT*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* characteristics) override {
        if (characteristics == nullptr) return E_POINTER;
        if (shutDown_) return MF_E_SHUTDOWN;
        *characteristics = MFMEDIASOURCE_IS_LIVE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CreatePresentationDescriptor(IMFPresentationDescriptor**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Start(IMFPresentationDescriptor*, const GUID*, const PROPVARIANT*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Stop() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Pause() override { return E_NOTIMPL; }
    // Only raises the flag, so repeated calls do no harm. GetCharacteristics then refuses, while
    // the name, rate and channel count can still be read.
    HRESULT STDMETHODCALLTYPE Shutdown() override {
        shutDown_ = true;
        return S_OK;
    }

    const std::string& DeviceName() const override { return name_; }
    uint32_t NativeRate() const override { return rate_; }
    uint32_t NativeChannels() const override { return channels_; }
    bool IsShutDown() const override { return shutDown_.load(); }

private:
    const std::string name_;
    const uint32_t rate_;
    const uint32_t channels_;
    std::atomic<bool> shutDown_{false};
};

// Holds the device's attributes, guarded by the base's lock, and its source, guarded by a separate
// one. The source is made at the first ActivateObject, so enumerating devices creates none.
class CaptureActivate final : public AttributeStore<IMFActivate> {
public:
    explicit CaptureActivate(const compat::pulse::Device& device) : device_(device) {
        // The type set here and the endpoint identifier below are the two attributes
        // MFCreateDeviceSource reads, so this object can itself be passed there.
        SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_GUID);
        // The temporary string lives until the call ends, and SetString stores its own copy.
        SetString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, compat::FromUtf8(device.description).c_str());
        SetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_ENDPOINT_ID, CaptureEndpointId(device.name).c_str());
    }
    ~CaptureActivate() override {
        // Released without Shutdown, so a source that a caller still holds is not shut down.
        if (source_) source_->Release();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        return Answer(riid, object, {&IID_IMFAttributes, &IID_IMFActivate});
    }
    // One source per activation object until it is detached or shut down.
    HRESULT STDMETHODCALLTYPE ActivateObject(REFIID riid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        // Taken before the test, so two threads activating at once get the same source.
        std::lock_guard lock(activation_);
        if (source_ == nullptr) {
            source_ = new (std::nothrow) CaptureSource(device_);
            if (source_ == nullptr) return E_OUTOFMEMORY;
        }
        // The caller gets a reference of its own beside the one kept here. If the interface is
        // refused, the source stays for the next call.
        return source_->QueryInterface(riid, object);
    }
    // Shuts the source down for everyone holding it, whereas DetachObject only drops this object's
    // reference. After either, ActivateObject makes a new source.
    HRESULT STDMETHODCALLTYPE ShutdownObject() override {
        std::lock_guard lock(activation_);
        if (source_) {
            source_->Shutdown();
            source_->Release();
        }
        source_ = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DetachObject() override {
        std::lock_guard lock(activation_);
        if (source_) source_->Release();
        source_ = nullptr;
        return S_OK;
    }

private:
    // An own copy, since the device list in MFEnumDeviceSources ends with that call.
    const compat::pulse::Device device_;
    std::mutex activation_;
    CaptureSource* source_ = nullptr;
};

bool AsksForAudioCapture(IMFAttributes* attributes) {
    GUID type{};
    return attributes != nullptr && SUCCEEDED(attributes->GetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, &type)) &&
           type == MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_GUID;
}

}  // namespace

}  // namespace compat::mf

extern "C" {

HRESULT WINAPI MFEnumDeviceSources(IMFAttributes* pAttributes, IMFActivate*** pppSourceActivate,
                                   UINT32* pcSourceActivate) {
    if (pAttributes == nullptr || pppSourceActivate == nullptr || pcSourceActivate == nullptr) return E_POINTER;
    *pppSourceActivate = nullptr;
    *pcSourceActivate = 0;
    GUID type{};
    if (FAILED(pAttributes->GetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, &type))) return E_INVALIDARG;
    // No cameras here: video capture lists nothing.
    if (type == MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID) return S_OK;
    if (type != MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_GUID) return E_INVALIDARG;
    compat::pulse::Devices devices;
    // Without a sound server there are no devices, which is not an error.
    compat::pulse::ListDevices(&devices);
    // The outputs keep the null and 0 set above, so the caller has no array to free.
    if (devices.inputs.empty()) return S_OK;
    // On success the caller must Release each entry and free the array with CoTaskMemFree.
    auto** list = static_cast<IMFActivate**>(CoTaskMemAlloc(devices.inputs.size() * sizeof(IMFActivate*)));
    if (list == nullptr) return E_OUTOFMEMORY;
    UINT32 made = 0;
    for (const auto& device : devices.inputs) {
        IMFActivate* activate = new (std::nothrow) compat::mf::CaptureActivate(device);
        if (activate == nullptr) {
            // If the third allocation fails, made is 2, so entries 0 and 1 are released; the rest
            // of the array was never filled.
            for (UINT32 i = 0; i < made; ++i) list[i]->Release();
            CoTaskMemFree(list);
            return E_OUTOFMEMORY;
        }
        list[made++] = activate;
    }
    *pppSourceActivate = list;
    *pcSourceActivate = made;
    return S_OK;
}

HRESULT WINAPI MFCreateDeviceSource(IMFAttributes* pAttributes, IMFMediaSource** ppSource) {
    if (pAttributes == nullptr || ppSource == nullptr) return E_POINTER;
    *ppSource = nullptr;
    if (!compat::mf::AsksForAudioCapture(pAttributes)) return E_INVALIDARG;
    // The device is named by its endpoint identifier.
    UINT32 length = 0;
    if (FAILED(pAttributes->GetStringLength(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_ENDPOINT_ID, &length)))
        return E_INVALIDARG;
    std::u16string id(length + 1, u'\0');
    HRESULT hr =
        pAttributes->GetString(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_ENDPOINT_ID, id.data(), length + 1, &length);
    if (FAILED(hr)) return hr;
    // Drops the terminator GetString wrote. The comparison below counts length, so an identifier
    // of 3 characters kept at 4 would match nothing.
    id.resize(length);
    compat::pulse::Devices devices;
    // Listed afresh, so a device gone since its identifier was read ends in MF_E_NOT_FOUND.
    compat::pulse::ListDevices(&devices);
    for (const auto& device : devices.inputs) {
        if (compat::mf::CaptureEndpointId(device.name) == id) {
            compat::mf::CaptureActivate activate(device);
            IMFActivate* a = &activate;
            hr = a->ActivateObject(IID_IMFMediaSource, reinterpret_cast<void**>(ppSource));
            // Drops the activation object's reference, leaving the caller's as the one that keeps
            // the source alive. If the query failed, this frees the source.
            a->DetachObject();
            return hr;
        }
    }
    return MF_E_NOT_FOUND;
}

}  // extern "C"
