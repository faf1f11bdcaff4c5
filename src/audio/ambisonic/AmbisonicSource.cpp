#include "audio/ambisonic/AmbisonicSource.h"

#include "audio/ambisonic/MonoExpansion.h"

#include <cmath>
#include <cstddef>

namespace Kestrion::Tamsel {

namespace {

constexpr int32_t ChannelCount(int32_t order) { return (order + 1) * (order + 1); }

// Where each ACN channel (index n^2 + n + m) sits in either ordering. The letter order keeps each
// degree's channels in the same block, so a lower order never writes past its own channels.
constexpr uint8_t kAcnPosition[AmbisonicSource::kMaxChannels] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr uint8_t kLetterPosition[AmbisonicSource::kMaxChannels] = {0, 2,  3,  1,  8, 6,  4,  5,
                                                                    7, 15, 13, 11, 9, 10, 12, 14};

// The SN3D harmonics up to `order`, in ACN order. Everything is single precision and each
// multiple angle comes from the angle itself (phi + phi, 3 * phi), so the weights are the same
// on every build and platform that rounds the same elementary functions the same way.
void ComputeHarmonics(float phi, float theta, int32_t order, float* acn) {
    acn[0] = 1.0f;
    if (order < 1) return;

    const float cosPhi = cosf(phi);
    const float sinPhi = sinf(phi);
    const float cosTheta = cosf(theta);
    const float sinTheta = sinf(theta);
    acn[1] = sinPhi * cosTheta;  // Y
    acn[2] = sinTheta;           // Z
    acn[3] = cosPhi * cosTheta;  // X
    if (order < 2) return;

    const float cos2Phi = cosf(phi + phi);
    const float sin2Phi = sinf(phi + phi);
    const float sin2Theta = sinf(theta + theta);
    const float cosThetaSquared = powf(cosTheta, 2.0f);
    const float sinThetaSquared = powf(sinTheta, 2.0f);
    const float halfRoot3 = sqrtf(3.0f) * 0.5f;
    acn[4] = halfRoot3 * sin2Phi * cosThetaSquared;   // V
    acn[5] = halfRoot3 * sinPhi * sin2Theta;          // T
    acn[6] = (3.0f * sinThetaSquared - 1.0f) / 2.0f;  // R
    acn[7] = halfRoot3 * cosPhi * sin2Theta;          // S
    acn[8] = halfRoot3 * cos2Phi * cosThetaSquared;   // U
    if (order < 3) return;

    const float cos3Phi = cosf(3.0f * phi);
    const float sin3Phi = sinf(3.0f * phi);
    const float cosThetaCubed = powf(cosTheta, 3.0f);
    const float root3Over8 = sqrtf(0.375f);
    const float halfRoot15 = sqrtf(15.0f) * 0.5f;
    const float root5Over8 = sqrtf(0.625f);
    acn[9] = root5Over8 * sin3Phi * cosThetaCubed;                               // Q
    acn[10] = halfRoot15 * sin2Phi * sinTheta * cosThetaSquared;                 // O
    acn[11] = root3Over8 * sinPhi * cosTheta * (5.0f * sinThetaSquared - 1.0f);  // M
    acn[12] = sinTheta * (5.0f * sinThetaSquared - 3.0f) / 2.0f;                 // K
    acn[13] = root3Over8 * cosPhi * cosTheta * (5.0f * sinThetaSquared - 1.0f);  // L
    acn[14] = halfRoot15 * cos2Phi * sinTheta * cosThetaSquared;                 // N
    acn[15] = root5Over8 * cos3Phi * cosThetaCubed;                              // P
}

}  // namespace

AmbisonicSource::AmbisonicSource(int32_t coefficients)
    : coefficientCount(coefficients), weights(new float[static_cast<std::size_t>(coefficients)]()) {}

bool AmbisonicSource::Serves(int32_t order) const {
    return order >= 0 && order <= kMaxOrder && ChannelCount(order) <= coefficientCount;
}

void AmbisonicSource::UpdateWeights(float azimuth, float elevation, int32_t order, int32_t channelOrder,
                                    const float* normalisation) {
    if (!Serves(order) || normalisation == nullptr) return;
    float acn[kMaxChannels];
    ComputeHarmonics(azimuth, elevation, order, acn);

    const int32_t channels = ChannelCount(order);
    const uint8_t* position = channelOrder == 0 ? kLetterPosition : kAcnPosition;
    float* out = weights.get();
    for (int32_t i = 0; i < channels; ++i) out[position[i]] = acn[i];
    // The factors belong to output positions, whichever ordering put a harmonic there.
    for (int32_t i = 0; i < channels; ++i) out[i] *= normalisation[i];
}

void AmbisonicSource::EncodeMono(const float* input, int32_t inputOffset, int32_t sampleCount, int32_t inputStride,
                                 float* output, int32_t outputOffset, int32_t order) const {
    if (sampleCount <= 0 || !Serves(order) || input == nullptr || output == nullptr) return;
    // Offsets and strides are combined in pointer-sized arithmetic: i * inputStride may not fit
    // in 32 bits for a long, widely interleaved buffer.
    const float* first = input + static_cast<std::ptrdiff_t>(inputOffset);
    float* out = output + static_cast<std::ptrdiff_t>(outputOffset);
    const std::ptrdiff_t stride = inputStride;
    const std::ptrdiff_t count = sampleCount;
    // No branch per channel and no trigonometry here: one product per output value, in the widest
    // vectors the processor has (chosen on the first call).
    static const ExpandMonoFunction expand = ChooseExpandMono();
    expand(weights.get(), ChannelCount(order), first, stride, count, out);
}

}  // namespace Kestrion::Tamsel
