#include "recording/mediafoundation/EncoderProperties.h"

#include <cmath>

#include "recording/mediafoundation/MediaFoundationRuntime.h"

namespace Kestrion::Tamsel {

HRESULT EncoderPropertyWriter::Create(const EncoderHints& hints, float frameRate) {
    HRESULT hr = mf::MFCreateAttributes(store.ReleaseAndGetAddressOf(), 8);
    if (FAILED(hr)) return hr;
    UInt32(CODECAPI_AVLowLatencyMode, 0);
    if (hints.keyframeInterval != 0) {
        UInt32(CODECAPI_AVEncMPVGOPSize, hints.keyframeInterval);
    } else if (hints.WritesFragmentedMp4()) {
        // Creation accepts only rates whose thousandths fit 32 bits, so the ceiling does too.
        const double perSecond = std::ceil(static_cast<double>(frameRate));
        UInt32(CODECAPI_AVEncMPVGOPSize, perSecond >= 1.0 ? static_cast<UINT32>(perSecond) : 1u);
    }
    return S_OK;
}

void EncoderPropertyWriter::SetSwitchesOnEncoder(IMFSinkWriter* writer, DWORD stream, IMFAttributes* parameters) {
    if (writer == nullptr || parameters == nullptr) return;
    ComPtr<ICodecAPI> codec;
    if (FAILED(writer->GetServiceForStream(stream, GUID_NULL, IID_ICodecAPI, codec.ReleaseAndGetVoidAddress()))) return;
    for (const GUID* key : {&CODECAPI_AVLowLatencyMode, &CODECAPI_AVEncH264CABACEnable}) {
        UINT32 number = 0;
        if (FAILED(parameters->GetUINT32(*key, &number))) continue;
        VARIANT value{};
        value.vt = VT_BOOL;
        value.boolVal = number != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        codec->SetValue(key, &value);
    }
}

}  // namespace Kestrion::Tamsel
