// What every creation export does once its recorder is initialised.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "catalogue/CodecCatalogue.h"
#include "gpu/capture/GpuDevice.h"
#include "recording/mediafoundation/EncoderHints.h"
#include "recording/VideoRecordBase.h"

namespace Kestrion::Tamsel {

// Width and height every recorder accepts: 1 to 32768 pixels.
bool IsValidFrameSize(int32_t width, int32_t height);

// Wraps an initialised recorder with its frame capture in a new instance, appends it to the
// registry under the global lock and returns its handle; -1 (recorder destroyed) when the
// plug-in is not initialised or the registry is full. Without capture options the recorder gets
// no frame capture: render events then leave it alone.
int32_t RegisterRecorder(std::unique_ptr<VideoRecordBase> recorder, int32_t audioSourceKind,
                         const std::optional<FrameCaptureOptions>& captureOptions);

// A video recording through the DirectShow back-end, its arguments checked already.
struct DirectShowRecording {
    const WCHAR* outputPath;
    int32_t width, height;
    float frameRate;
    int32_t pixelFormat;  // as the export takes it, 0 to 4
    bool isRealTime, bottomUp;
    const CatalogueEntry* videoEntry;
    int32_t audioSourceKind, audioSampleRate, audioChannelCount, audioCodecIndex;
    const DSFilter* audioInputDevice;  // none: the engine's audio
    const EncoderHints* hints;
};
int32_t CreateDirectShowRecorder(const DirectShowRecording& recording, const FrameCaptureOptions& captureOptions);

}  // namespace Kestrion::Tamsel
