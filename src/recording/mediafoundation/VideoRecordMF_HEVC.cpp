#include "recording/mediafoundation/VideoRecordMF_HEVC.h"

#include "recording/mediafoundation/AttributeChain.h"
#include "recording/mediafoundation/EncoderProperties.h"
#include "recording/mediafoundation/MediaFoundationRuntime.h"

namespace Kestrion::Tamsel {

namespace {

constexpr UINT32 kProfileMain = 1;  // eAVEncH265VProfile_Main_420_8
constexpr UINT32 kBitsPerQualityStep = 1'000'000;

}  // namespace

HRESULT VideoRecordMF_HEVC::CreateOutputMediaType(IMFMediaType** mediaType) {
    HRESULT hr = VideoRecordMF::CreateOutputMediaType(mediaType);
    const EncoderHints& h = Hints();
    // Up to 20 Mbit/s at full quality, never below 1 Mbit/s.
    UINT32 steps = ScaledQuality(h.quality, 20.0f);
    if (steps == 0) steps = 1;
    const UINT32 averageBitrate = h.averageBitrate != 0 ? h.averageBitrate : steps * kBitsPerQualityStep;
    return AttributeChain(SUCCEEDED(hr) ? *mediaType : nullptr, hr)
        .Guid(MF_MT_SUBTYPE, MFVideoFormat_HEVC)
        .UInt32(MF_MT_MPEG2_PROFILE, kProfileMain)
        .UInt32(MF_MT_AVG_BITRATE, averageBitrate)
        .Result();
}

HRESULT VideoRecordMF_HEVC::CreateEncodingParameters(IMFAttributes** parameters) {
    if (parameters == nullptr) return E_POINTER;
    const EncoderHints& h = Hints();
    EncoderPropertyWriter properties;
    HRESULT hr = properties.Create(h, FrameRate());
    if (FAILED(hr)) return hr;
    properties.UInt32(CODECAPI_AVEncCommonQualityVsSpeed, ScaledQuality(h.quality, 100.0f));
    properties.UInt32(CODECAPI_AVEncCommonQuality, EncoderQuality(h.quality));

    if (h.averageBitrate == 0 && h.maximumBitrate == 0) {
        properties.UInt32(CODECAPI_AVEncCommonRateControlMode, kQualityBased);
    } else if (h.maximumBitrate == 0) {
        properties.UInt32(CODECAPI_AVEncCommonRateControlMode, kUnconstrainedVbr);
        properties.UInt32(CODECAPI_AVEncCommonMeanBitRate, h.averageBitrate);
    } else {
        properties.UInt32(CODECAPI_AVEncCommonRateControlMode, kPeakConstrainedVbr);
        // With only a peak given, the mean sits at half of it.
        properties.UInt32(CODECAPI_AVEncCommonMeanBitRate,
                          h.averageBitrate != 0 ? h.averageBitrate : h.maximumBitrate / 2);
        properties.UInt32(CODECAPI_AVEncCommonMaxBitRate, h.maximumBitrate);
    }

    return properties.HandOver(parameters);
}

}  // namespace Kestrion::Tamsel
