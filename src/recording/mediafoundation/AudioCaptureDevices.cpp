#include "recording/mediafoundation/AudioCaptureDevices.h"

#include "recording/mediafoundation/MediaFoundationRuntime.h"

namespace Kestrion::Tamsel {

ComPtr<IMFActivate> FindMicrophone(WideStringView friendlyName) {
    ComPtr<IMFAttributes> query;
    HRESULT hr = mf::MFCreateAttributes(query.ReleaseAndGetAddressOf(), 1);
    if (SUCCEEDED(hr))
        hr = query->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_AUDCAP_GUID);
    IMFActivate** devices = nullptr;
    UINT32 count = 0;
    if (SUCCEEDED(hr)) hr = mf::MFEnumDeviceSources(query.Get(), &devices, &count);
    ComPtr<IMFActivate> found;
    if (SUCCEEDED(hr) && devices != nullptr) {
        for (UINT32 i = 0; i < count; ++i) {
            auto device = ComPtr<IMFActivate>::Attach(devices[i]);
            WCHAR* name = nullptr;
            UINT32 length = 0;
            if (!found && device &&
                SUCCEEDED(device->GetAllocatedString(MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME, &name, &length)) &&
                WideStringView(name, length) == friendlyName)
                found = device;
            CoTaskMemFree(name);
        }
    }
    CoTaskMemFree(devices);
    return found;
}

ComPtr<IMMDevice> DefaultOutputEndpoint() {
    ComPtr<IMMDeviceEnumerator> enumerator;
    HRESULT hr = CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                  enumerator.ReleaseAndGetVoidAddress());
    ComPtr<IMMDevice> endpoint;
    if (SUCCEEDED(hr)) enumerator->GetDefaultAudioEndpoint(eRender, eConsole, endpoint.ReleaseAndGetAddressOf());
    return endpoint;
}

}  // namespace Kestrion::Tamsel
