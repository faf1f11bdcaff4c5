// Media Foundation start-up, shut-down, encoder discovery and the operating-system version test.
//
// Nothing here links against the media libraries: every Media Foundation function is bound late,
// on its first call, from the module that provides it, so the plug-in still loads on a system
// without them and merely reports the runtime as not started.
#pragma once

#include <cstdint>

#include "platform/mediafoundation.h"

namespace Kestrion::Tamsel {

// Loads both runtime libraries and starts the runtime; true when it is (already or now) started.
bool StartMediaFoundation();
// Matches a successful start with one shut-down; does nothing while not started.
void ShutdownMediaFoundation();
bool IsMediaFoundationStarted();

// Whether an encoder producing `subtype` is installed. A failed enumeration answers true: the
// recorder then fails visibly when its sink writer cannot be set up.
bool IsEncoderAvailable(const GUID& subtype, bool audio);
bool IsH264EncoderAvailable();
bool IsHevcEncoderAvailable();
bool IsAacEncoderAvailable();
bool IsFlacEncoderAvailable();

// The recorders ask (6, 2, 0): Windows 8 and later get the newer encoder settings.
bool IsWindowsVersionOrGreater(uint16_t major, uint16_t minor, uint16_t servicePackMajor);

// The late-bound Media Foundation functions, with the platform's signatures. A function whose
// module or entry point cannot be found answers with a failure instead of being called.
namespace mf {

HRESULT MFStartup(ULONG version, DWORD flags);
HRESULT MFShutdown();
HRESULT MFTEnumEx(GUID category, UINT32 flags, const MFT_REGISTER_TYPE_INFO* inputType,
                  const MFT_REGISTER_TYPE_INFO* outputType, IMFActivate*** activates, UINT32* count);
HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32 initialSize);
HRESULT MFCreateMediaType(IMFMediaType** mediaType);
HRESULT MFCreateSample(IMFSample** sample);
HRESULT MFCreateAlignedMemoryBuffer(DWORD maxLength, DWORD alignment, IMFMediaBuffer** buffer);
HRESULT MFCopyImage(BYTE* destination, LONG destinationStride, const BYTE* source, LONG sourceStride,
                    DWORD widthInBytes, DWORD lines);
HRESULT MFCreateSinkWriterFromURL(LPCWSTR url, IMFByteStream* byteStream, IMFAttributes* attributes,
                                  IMFSinkWriter** sinkWriter);
HRESULT MFInitMediaTypeFromWaveFormatEx(IMFMediaType* mediaType, const WAVEFORMATEX* format, UINT32 size);
HRESULT MFCreateSourceReaderFromMediaSource(IMFMediaSource* source, IMFAttributes* attributes,
                                            IMFSourceReader** reader);
// From mf.dll, loaded on its first use.
HRESULT MFEnumDeviceSources(IMFAttributes* attributes, IMFActivate*** activates, UINT32* count);

}  // namespace mf

}  // namespace Kestrion::Tamsel
