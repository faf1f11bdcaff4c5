// The media layer for Linux: the subset of the platform's media pipeline the recorder calls,
// under the platform's own names and signatures, backed by FFmpeg. The functions below are
// exported with C linkage from the platform library, because the product finds them by name
// (GetProcAddress) as it would in mfplat.dll and mfreadwrite.dll.
#pragma once

#include "mediafoundation/codec_api.h"
#include "mediafoundation/mf_error.h"
#include "mediafoundation/mf_interfaces.h"
#include "mediafoundation/mf_readwrite.h"
#include "mediafoundation/mf_types.h"
#include "mediafoundation/wave_format.h"

extern "C" {

// Start-up and shut-down nest: the platform is started while more MFStartup than MFShutdown
// calls have succeeded. Only the sink writer and source reader factories need it started.
HRESULT WINAPI MFStartup(ULONG Version, DWORD dwFlags);
HRESULT WINAPI MFShutdown();

HRESULT WINAPI MFTEnumEx(GUID guidCategory, UINT32 Flags, const MFT_REGISTER_TYPE_INFO* pInputType,
                         const MFT_REGISTER_TYPE_INFO* pOutputType, IMFActivate*** pppMFTActivate,
                         UINT32* pnumMFTActivate);

HRESULT WINAPI MFCreateAttributes(IMFAttributes** ppMFAttributes, UINT32 cInitialSize);
HRESULT WINAPI MFCreateMediaType(IMFMediaType** ppMFType);
HRESULT WINAPI MFCreateSample(IMFSample** ppIMFSample);
HRESULT WINAPI MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer);
HRESULT WINAPI MFCreateAlignedMemoryBuffer(DWORD cbMaxLength, DWORD cbAligment, IMFMediaBuffer** ppBuffer);
HRESULT WINAPI MFCopyImage(BYTE* pDest, LONG lDestStride, const BYTE* pSrc, LONG lSrcStride, DWORD dwWidthInBytes,
                           DWORD dwLines);

HRESULT WINAPI MFInitMediaTypeFromWaveFormatEx(IMFMediaType* pMFType, const WAVEFORMATEX* pWaveFormat,
                                               UINT32 cbBufSize);
HRESULT WINAPI MFCreateWaveFormatExFromMFMediaType(IMFMediaType* pMFType, WAVEFORMATEX** ppWF, UINT32* pcbSize,
                                                   UINT32 Flags);

HRESULT WINAPI MFCreateSinkWriterFromURL(LPCWSTR pwszOutputURL, IMFByteStream* pByteStream, IMFAttributes* pAttributes,
                                         IMFSinkWriter** ppSinkWriter);
// Capture devices (mf.dll): the audio capture devices are the sound server's inputs.
HRESULT WINAPI MFEnumDeviceSources(IMFAttributes* pAttributes, IMFActivate*** pppSourceActivate,
                                   UINT32* pcSourceActivate);
HRESULT WINAPI MFCreateDeviceSource(IMFAttributes* pAttributes, IMFMediaSource** ppSource);

HRESULT WINAPI MFCreateSourceReaderFromMediaSource(IMFMediaSource* pMediaSource, IMFAttributes* pAttributes,
                                                   IMFSourceReader** ppSourceReader);

}  // extern "C"

// Helpers the platform provides as inline functions: two 32-bit values share one UINT64
// attribute, the first in the high half (width of a size, numerator of a ratio).
inline UINT32 HI32(UINT64 value) { return static_cast<UINT32>(value >> 32); }
inline UINT32 LO32(UINT64 value) { return static_cast<UINT32>(value); }
inline UINT64 Pack2UINT32AsUINT64(UINT32 high, UINT32 low) {
    return (static_cast<UINT64>(high) << 32) | static_cast<UINT64>(low);
}
inline void Unpack2UINT32AsUINT64(UINT64 packed, UINT32* high, UINT32* low) {
    *high = HI32(packed);
    *low = LO32(packed);
}
inline UINT64 PackSize(UINT32 width, UINT32 height) { return Pack2UINT32AsUINT64(width, height); }
inline void UnpackSize(UINT64 packed, UINT32* width, UINT32* height) { Unpack2UINT32AsUINT64(packed, width, height); }
inline UINT64 PackRatio(INT32 numerator, UINT32 denominator) {
    return Pack2UINT32AsUINT64(static_cast<UINT32>(numerator), denominator);
}
inline void UnpackRatio(UINT64 packed, INT32* numerator, UINT32* denominator) {
    UINT32 high = 0;
    Unpack2UINT32AsUINT64(packed, &high, denominator);
    *numerator = static_cast<INT32>(high);
}

inline UINT32 MFGetAttributeUINT32(IMFAttributes* attributes, REFGUID key, UINT32 fallback) {
    UINT32 value = fallback;
    if (FAILED(attributes->GetUINT32(key, &value))) value = fallback;
    return value;
}
inline UINT64 MFGetAttributeUINT64(IMFAttributes* attributes, REFGUID key, UINT64 fallback) {
    UINT64 value = fallback;
    if (FAILED(attributes->GetUINT64(key, &value))) value = fallback;
    return value;
}
inline double MFGetAttributeDouble(IMFAttributes* attributes, REFGUID key, double fallback) {
    double value = fallback;
    if (FAILED(attributes->GetDouble(key, &value))) value = fallback;
    return value;
}

inline HRESULT MFGetAttribute2UINT32asUINT64(IMFAttributes* attributes, REFGUID key, UINT32* high, UINT32* low) {
    UINT64 packed = 0;
    HRESULT hr = attributes->GetUINT64(key, &packed);
    if (SUCCEEDED(hr)) Unpack2UINT32AsUINT64(packed, high, low);
    return hr;
}
inline HRESULT MFSetAttribute2UINT32asUINT64(IMFAttributes* attributes, REFGUID key, UINT32 high, UINT32 low) {
    return attributes->SetUINT64(key, Pack2UINT32AsUINT64(high, low));
}
inline HRESULT MFGetAttributeRatio(IMFAttributes* attributes, REFGUID key, UINT32* numerator, UINT32* denominator) {
    return MFGetAttribute2UINT32asUINT64(attributes, key, numerator, denominator);
}
inline HRESULT MFGetAttributeSize(IMFAttributes* attributes, REFGUID key, UINT32* width, UINT32* height) {
    return MFGetAttribute2UINT32asUINT64(attributes, key, width, height);
}
inline HRESULT MFSetAttributeRatio(IMFAttributes* attributes, REFGUID key, UINT32 numerator, UINT32 denominator) {
    return MFSetAttribute2UINT32asUINT64(attributes, key, numerator, denominator);
}
inline HRESULT MFSetAttributeSize(IMFAttributes* attributes, REFGUID key, UINT32 width, UINT32 height) {
    return MFSetAttribute2UINT32asUINT64(attributes, key, width, height);
}
