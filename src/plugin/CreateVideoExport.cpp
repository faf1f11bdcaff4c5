#include "directshow/catalogue/CodecCatalogue.h"
#include "plugin/Exports.h"
#include "plugin/PluginState.h"
#include "plugin/RecorderCreation.h"
#include "recording/FrameClock.h"

using namespace Kestrion::Tamsel;

namespace {

bool TakesCallerPcm(int32_t audioSourceKind) {
    return audioSourceKind == 1 || audioSourceKind == 3 || audioSourceKind == 5;
}

}  // namespace

TALVE_EXPORT int32_t TALVE_CreateRecorderVideo(const WCHAR* outputPath, int32_t width, int32_t height,
                                               float frameRate, int32_t pixelFormat, bool /*isRealTime*/,
                                               bool /*bottomUp*/, int32_t videoCodecIndex,
                                               int32_t audioSourceKind, int32_t audioSampleRate,
                                               int32_t audioChannelCount, int64_t /*reserved*/,
                                               int32_t /*audioCodecIndex*/, bool /*reservedFlag*/) noexcept {
    return Guarded(-1, [&]() -> int32_t {
        if (outputPath == nullptr) return -1;
        if (!IsValidFrameSize(width, height)) return -1;
        if (!IsUsableFrameRate(frameRate)) return -1;
        if (static_cast<uint32_t>(pixelFormat) > 4) return -1;
        if (TakesCallerPcm(audioSourceKind) &&
            (audioSampleRate < 8000 || audioSampleRate > 192000 || audioChannelCount < 1 || audioChannelCount > 8))
            return -1;
        if (!Plugin().initialised.load()) return -1;
        const CatalogueEntry* videoEntry = CatalogueEntryAt(Catalogue().videoCodecs, videoCodecIndex);
        if (videoEntry == nullptr) return -1;
        // The back-ends are chosen from the entry; none is built in yet.
        return -1;
    });
}
