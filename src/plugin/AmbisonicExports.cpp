// The ambisonic encoder's entry points. A source's handle is its address; sources are independent
// of the recorder registry and of initialisation, and carry no lock of their own.
#include "audio/ambisonic/AmbisonicSource.h"
#include "plugin/Exports.h"
#include "plugin/PluginState.h"

using namespace Kestrion::Tamsel;

TALVE_EXPORT void* TALVE_AddAmbisonicSourceInstance(int32_t coefficientCount) noexcept {
    return Guarded(static_cast<void*>(nullptr), [&]() -> void* {
        if (coefficientCount < 0) return nullptr;
        return new AmbisonicSource(coefficientCount);
    });
}

TALVE_EXPORT void TALVE_RemoveAmbisonicSourceInstance(void* source) noexcept {
    delete static_cast<AmbisonicSource*>(source);
}

TALVE_EXPORT void TALVE_UpdateAmbisonicWeights(void* source, float azimuth, float elevation, int32_t order,
                                               int32_t channelOrder, const float* normalisation) noexcept {
    if (source == nullptr) return;
    static_cast<AmbisonicSource*>(source)->UpdateWeights(azimuth, elevation, order, channelOrder, normalisation);
}

TALVE_EXPORT void TALVE_EncodeMonoToAmbisonic(void* source, const float* input, int32_t inputOffset,
                                              int32_t sampleCount, int32_t inputStride, float* output,
                                              int32_t outputOffset, int64_t /*reserved*/, int32_t order) noexcept {
    if (source == nullptr) return;
    static_cast<AmbisonicSource*>(source)->EncodeMono(input, inputOffset, sampleCount, inputStride, output,
                                                      outputOffset, order);
}
