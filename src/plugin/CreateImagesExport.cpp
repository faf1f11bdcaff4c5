#include "plugin/Exports.h"
#include "plugin/PluginState.h"
#include "plugin/RecorderCreation.h"
#include "recording/FrameClock.h"
#include "recording/images/VideoRecordImage.h"

using namespace Kestrion::Tamsel;

TALVE_EXPORT int32_t TALVE_CreateRecorderImages(const WCHAR* outputPattern, int32_t width, int32_t height,
                                                float frameRate, bool reserved, int64_t reserved1,
                                                int64_t reserved2, bool isRealTime, uint32_t firstFrameNumber,
                                                const ImageOptions* options, uint32_t imageFormat) noexcept {
    return Guarded(-1, [&]() -> int32_t {
        if (outputPattern == nullptr) return -1;
        if (!IsValidFrameSize(width, height)) return -1;
        if (!IsUsableFrameRate(frameRate)) return -1;
        if (!Plugin().initialised.load()) return -1;
        auto recorder = std::make_unique<VideoRecordImage>();
        // Initialise refuses patterns without exactly one integer conversion.
        if (!recorder->Initialise(outputPattern, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                  frameRate, reserved, reserved1, reserved2, isRealTime, firstFrameNumber,
                                  options, imageFormat))
            return -1;
        // The image writers take red, green, blue, alpha; alpha survives only where it is written.
        FrameCaptureOptions capture;
        capture.bgraOrder = false;
        capture.keepAlpha = options != nullptr && options->hasAlpha != 0;
        return RegisterRecorder(std::move(recorder), 0, capture);
    });
}
