#include "plugin/RecorderCreation.h"

#include "directshow/recorder/VideoRecordAVI.h"
#include "plugin/PluginState.h"

namespace Kestrion::Tamsel {

bool IsValidFrameSize(int32_t width, int32_t height) {
    return width >= 1 && width <= 32768 && height >= 1 && height <= 32768;
}

int32_t RegisterRecorder(std::unique_ptr<VideoRecordBase>&& recorder, int32_t audioSourceKind,
                         const std::optional<FrameCaptureOptions>& captureOptions, EngineAudioFormat audioFormat,
                         OutputPathClaim&& outputClaim) {
    PluginState& plugin = Plugin();
    std::lock_guard global(plugin.globalLock);
    // A Deinit that ran since validation is taking everything away.
    if (!plugin.gpuDevice || !plugin.initialised.load()) return -1;
    int32_t handle = plugin.registry.Size();
    if (handle >= RecorderRegistry::kCapacity) return -1;
    std::unique_ptr<GpuFrameCaptureBase> capture;
    if (captureOptions)
        capture = plugin.gpuDevice->CreateFrameCapture(recorder->Width(), recorder->Height(),
                                                       static_cast<uint32_t>(handle), *captureOptions);
    auto instance =
        std::make_unique<CaptureInstance>(audioSourceKind, std::move(recorder), std::move(capture), audioFormat);
    instance->HoldOutputClaim(std::move(outputClaim));
    return plugin.registry.Append(std::move(instance));
}

int32_t CreateDirectShowRecorder(const DirectShowRecording& r, const FrameCaptureOptions& captureOptions,
                                 OutputPathClaim&& outputClaim) {
    // The export's pixel formats as the push source's codes: 32-bit RGB twice, then the 4:2:2 ones.
    static constexpr int32_t kPixelCodes[] = {3, 3, 5, 7, 8};
    const bool hasAudio = r.audioSourceKind != 0;
    const DSFilter* audioCodec = nullptr;
    if (r.audioSourceKind > 0) {
        if (const CatalogueEntry* entry = CatalogueEntryAt(Catalogue().audioCodecs, r.audioCodecIndex))
            audioCodec = entry->descriptor;
    }
    auto recorder = std::make_unique<VideoRecordAVI>();
    if (!recorder->Initialise(r.outputPath, static_cast<uint32_t>(r.width), static_cast<uint32_t>(r.height),
                              r.frameRate, r.bottomUp, kPixelCodes[r.pixelFormat], r.videoEntry->descriptor, hasAudio,
                              static_cast<uint32_t>(r.audioSampleRate), static_cast<uint32_t>(r.audioChannelCount),
                              r.audioInputDevice, audioCodec, r.isRealTime, r.hints))
        return -1;
    const EngineAudioFormat audioFormat{r.audioSampleRate > 0 ? static_cast<uint32_t>(r.audioSampleRate) : 48000u,
                                        r.audioChannelCount > 0 ? static_cast<uint32_t>(r.audioChannelCount) : 2u};
    // Captured frames are 4 bytes a pixel and the push source takes a 4:2:2 frame as 2: such
    // recordings are fed by their caller only, never with half a captured frame.
    std::optional<FrameCaptureOptions> capture;
    if (kPixelCodes[r.pixelFormat] == 3) capture = captureOptions;
    return RegisterRecorder(std::move(recorder), r.audioSourceKind, capture, audioFormat, std::move(outputClaim));
}

}  // namespace Kestrion::Tamsel
