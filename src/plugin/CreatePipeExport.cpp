#include "plugin/Exports.h"
#include "plugin/PluginState.h"
#include "plugin/RecorderCreation.h"
#include "recording/FrameClock.h"
#include "recording/pipe/VideoRecordNamedPipe.h"

using namespace Kestrion::Tamsel;

namespace {

// RGB32 and the three 4:2:2 layouts.
bool IsPipePixelFormat(int32_t code) { return code == 3 || code == 5 || code == 7 || code == 8; }

}  // namespace

TALVE_EXPORT int32_t TALVE_CreateRecorderPipe(HANDLE pipeHandle, int32_t width, int32_t height, float frameRate,
                                              int64_t reserved, int32_t pixelFormatCode,
                                              uint32_t reserved2) noexcept {
    return Guarded(-1, [&]() -> int32_t {
        // Refused here, the handle stays the caller's; only an initialised recorder owns it.
        if (pipeHandle == nullptr || pipeHandle == INVALID_HANDLE_VALUE) return -1;
        if (!IsValidFrameSize(width, height)) return -1;
        if (!IsUsableFrameRate(frameRate)) return -1;
        if (!IsPipePixelFormat(pixelFormatCode)) return -1;
        if (!Plugin().initialised.load()) return -1;
        auto recorder = std::make_unique<VideoRecordNamedPipe>();
        if (!recorder->Initialise(pipeHandle, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                                  frameRate, reserved, pixelFormatCode, reserved2))
            return -1;
        return RegisterRecorder(std::move(recorder), 0, FrameCaptureOptions{});
    });
}
