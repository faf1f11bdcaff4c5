// The Media Foundation recorder with an H.264 video stream.
#pragma once

#include "recording/mediafoundation/VideoRecordMF.h"

namespace Kestrion::Tamsel {

class VideoRecordMF_H264 : public VideoRecordMF {
public:
    // High profile on Windows 8 and later (Main before), full-range video; the bit rate from the
    // hints, or a fixed 10 Mbit/s on older systems that take no encoder properties.
    HRESULT CreateOutputMediaType(IMFMediaType** mediaType) override;
    // Rate control from the bit rates given (quality-based without any); a real-time recording
    // trades compression for encoding speed: no CABAC, no B-frames.
    HRESULT CreateEncodingParameters(IMFAttributes** parameters) override;
};

}  // namespace Kestrion::Tamsel
