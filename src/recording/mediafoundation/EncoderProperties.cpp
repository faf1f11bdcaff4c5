#include "recording/mediafoundation/EncoderProperties.h"

#include "recording/mediafoundation/MediaFoundationRuntime.h"

namespace Kestrion::Tamsel {

HRESULT EncoderPropertyWriter::Create(const EncoderHints& hints) {
    HRESULT hr = mf::MFCreateAttributes(store_.ReleaseAndGetAddressOf(), 8);
    if (FAILED(hr)) return hr;
    UInt32(CODECAPI_AVLowLatencyMode, 0);
    if (hints.keyframeInterval != 0) UInt32(CODECAPI_AVEncMPVGOPSize, hints.keyframeInterval);
    return S_OK;
}

}  // namespace Kestrion::Tamsel
