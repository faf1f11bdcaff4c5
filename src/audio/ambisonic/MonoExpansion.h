// The mono-to-ambisonic expansion itself: output[i * channels + k] = input[i * stride] * weight[k].
//
// Three twins with the same results to the bit (each value is the one single-precision product):
// the portable loop, one for SSE2 (part of every x86-64 processor) that writes whole vectors, and
// one for AVX2 that writes eight-float vectors (the same layout over eight samples, the samples
// spread with one lane permutation per vector).
// A frame of 1, 4, 9 or 16 channels does not line up with four-float vectors for order 2, so the
// SSE2 loop takes four samples at a time: their 4 x channels products are exactly `channels`
// vectors, and lane j of vector v belongs to sample (4v + j) / channels and weight
// (4v + j) % channels; the samples are spread into place with one shuffle per vector and the
// weights for each vector are laid out once before the loop.
#pragma once

#include <cstddef>

namespace Kestrion::Tamsel {

// `channels` is 1, 4, 9 or 16; `count` is not negative.
void ExpandMonoScalar(const float* weights, int channels, const float* input, std::ptrdiff_t inputStride,
                      std::ptrdiff_t count, float* output);

// Whether ExpandMonoSse2 exists in this build (x86-64 compilers).
bool HaveExpandMonoSse2();
void ExpandMonoSse2(const float* weights, int channels, const float* input, std::ptrdiff_t inputStride,
                    std::ptrdiff_t count, float* output);

// Whether ExpandMonoAvx2 may run here: an x86-64 build on a processor the feature record says
// has AVX2. Elsewhere it runs the SSE2 twin.
bool HaveExpandMonoAvx2();
void ExpandMonoAvx2(const float* weights, int channels, const float* input, std::ptrdiff_t inputStride,
                    std::ptrdiff_t count, float* output);

using ExpandMonoFunction = void (*)(const float*, int, const float*, std::ptrdiff_t, std::ptrdiff_t, float*);
// The widest twin the processor's feature record allows (the portable loop when the record is
// narrowed to none); sources choose it once.
ExpandMonoFunction ChooseExpandMono();

}  // namespace Kestrion::Tamsel
