// One mono sound source of the ambisonic encoder: its per-channel gains for the current direction,
// and the expansion of its mono samples into interleaved ambisonic frames with those gains.
#pragma once

#include <cstdint>
#include <memory>

namespace Kestrion::Tamsel {

class AmbisonicSource {
public:
    // Orders 0 to 3 give 1, 4, 9 or 16 channels.
    static constexpr int32_t kMaxOrder = 3;
    static constexpr int32_t kMaxChannels = (kMaxOrder + 1) * (kMaxOrder + 1);

    // `coefficientCount` must not be negative.
    explicit AmbisonicSource(int32_t coefficientCount);

    // Recomputes the first (order + 1)^2 weights as SN3D real spherical harmonics without the
    // Condon-Shortley phase, in letter order when `channelOrder` is 0 and ACN order otherwise,
    // each multiplied by normalisation[i]. The weights after those are left as they were.
    void UpdateWeights(float azimuth, float elevation, int32_t order, int32_t channelOrder, const float* normalisation);

    // Writes output[outputOffset + i * channels + k] = input[inputOffset + i * inputStride] * weight k
    // for every sample i and channel k.
    void EncodeMono(const float* input, int32_t inputOffset, int32_t sampleCount, int32_t inputStride, float* output,
                    int32_t outputOffset, int32_t order) const;

    // An order this source can serve: within 0 to 3 and with a weight for each of its channels.
    // Anything else would read or write past the weights, so both operations ignore it.
    bool Serves(int32_t order) const;

private:
    int32_t coefficientCount;
    std::unique_ptr<float[]> weights;
};

}  // namespace Kestrion::Tamsel
