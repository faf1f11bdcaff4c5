// The Media Foundation recorder with an HEVC video stream.
#pragma once

#include "recording/mediafoundation/VideoRecordMF.h"

namespace Kestrion::Tamsel {

class VideoRecordMF_HEVC : public VideoRecordMF {
public:
    // Main profile; the average bit rate from the hints, else derived from the quality.
    HRESULT CreateOutputMediaType(IMFMediaType** mediaType) override;
    // Quality, speed and rate control from the hints; independent of the clock mode.
    HRESULT CreateEncodingParameters(IMFAttributes** parameters) override;
};

}  // namespace Kestrion::Tamsel
