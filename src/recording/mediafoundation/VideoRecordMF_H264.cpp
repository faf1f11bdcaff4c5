#include "recording/mediafoundation/VideoRecordMF_H264.h"

#include "recording/mediafoundation/AttributeChain.h"
#include "recording/mediafoundation/EncoderProperties.h"
#include "recording/mediafoundation/MediaFoundationRuntime.h"

namespace Kestrion::Tamsel {

namespace {

constexpr UINT32 kProfileMain = 77;   // eAVEncH264VProfile_Main
constexpr UINT32 kProfileHigh = 100;  // eAVEncH264VProfile_High
constexpr UINT32 kFullRange = 1;      // MFNominalRange_0_255
constexpr UINT32 kOlderSystemBitrate = 10'000'000;

}  // namespace

HRESULT VideoRecordMF_H264::CreateOutputMediaType(IMFMediaType** mediaType) {
    HRESULT hr = VideoRecordMF::CreateOutputMediaType(mediaType);
    const bool newer = IsWindows8OrLater();
    AttributeChain chain(SUCCEEDED(hr) ? *mediaType : nullptr, hr);
    chain.Guid(MF_MT_SUBTYPE, MFVideoFormat_H264)
        .UInt32(MF_MT_MPEG2_PROFILE, newer ? kProfileHigh : kProfileMain)
        .UInt32(MF_MT_VIDEO_NOMINAL_RANGE, kFullRange);
    const EncoderHints& h = Hints();
    if (h.averageBitrate != 0) {
        chain.UInt32(MF_MT_AVG_BITRATE, h.averageBitrate);
    } else if (h.maximumBitrate != 0) {
        chain.UInt32(MF_MT_AVG_BITRATE, h.maximumBitrate);
    } else if (!newer) {
        // Without encoder properties the encoder would otherwise pick a rate of its own.
        chain.UInt32(MF_MT_AVG_BITRATE, kOlderSystemBitrate);
    }
    return chain.Result();
}

HRESULT VideoRecordMF_H264::CreateEncodingParameters(IMFAttributes** parameters) {
    if (parameters == nullptr) return E_POINTER;
    const EncoderHints& h = Hints();
    EncoderPropertyWriter properties;
    HRESULT hr = properties.Create(h, FrameRate());
    if (FAILED(hr)) return hr;

    if (h.averageBitrate == 0 && h.maximumBitrate == 0) {
        properties.UInt32(CODECAPI_AVEncCommonRateControlMode, kQualityBased);
        properties.UInt32(CODECAPI_AVEncCommonQuality, EncoderQuality(h.quality));
    } else if (h.maximumBitrate == 0) {
        properties.UInt32(CODECAPI_AVEncCommonRateControlMode, kUnconstrainedVbr);
        properties.UInt32(CODECAPI_AVEncCommonMeanBitRate, h.averageBitrate);
    } else {
        properties.UInt32(CODECAPI_AVEncCommonRateControlMode, kPeakConstrainedVbr);
        if (h.averageBitrate != 0) properties.UInt32(CODECAPI_AVEncCommonMeanBitRate, h.averageBitrate);
        properties.UInt32(CODECAPI_AVEncCommonMaxBitRate, h.maximumBitrate);
    }

    if (IsRealTime()) {
        // Frames must keep up with the wall clock: cheaper entropy coding, no reordering.
        properties.UInt32(CODECAPI_AVEncH264CABACEnable, 0);
        properties.UInt32(CODECAPI_AVEncMPVDefaultBPictureCount, 0);
        properties.UInt32(CODECAPI_AVEncCommonQualityVsSpeed, ScaledQuality(h.quality, 100.0f));
    } else {
        properties.UInt32(CODECAPI_AVEncH264CABACEnable, 1);
        properties.UInt32(CODECAPI_AVEncMPVDefaultBPictureCount, 2);
        properties.UInt32(CODECAPI_AVEncCommonQualityVsSpeed,
                          ScaledQuality(h.quality, h.AllowsHardwareEncoding() ? 1.0f : 95.0f));
    }

    return properties.HandOver(parameters);
}

}  // namespace Kestrion::Tamsel
