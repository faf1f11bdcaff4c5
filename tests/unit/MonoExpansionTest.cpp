// The vector expansions (SSE2, and AVX2 where the processor has it) of mono samples into ambisonic frames against its portable twin and the
// plain product: the same bytes for every channel count, stride, length and misaligned output,
// special values included.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "audio/ambisonic/MonoExpansion.h"

namespace {

using namespace Kestrion::Tamsel;

TEST(MonoExpansion, VectorLoopsWriteTheSameBytesAsTheScalarTwin) {
    ASSERT_TRUE(HaveExpandMonoSse2()) << "x86-64 builds always have the vector loop";
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-2.0f, 2.0f);
    const float specials[] = {0.0f,
                              -0.0f,
                              std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::denorm_min(),
                              std::numeric_limits<float>::max()};
    struct Case {
        int channels;
        std::ptrdiff_t stride, count, outputOffset;
    } cases[] = {{1, 1, 37, 0}, {4, 1, 64, 0}, {9, 1, 61, 1}, {16, 1, 33, 3}, {4, 2, 19, 2}, {9, 3, 7, 0},
                 {16, 5, 4, 1}, {9, 1, 3, 0},  {1, 7, 2, 3},  {16, 1, 0, 0},  {4, 3, 23, 1}, {16, 2, 13, 0}};
    for (const Case& c : cases) {
        std::vector<float> weights(16), input(static_cast<size_t>(c.count * c.stride + 8));
        for (float& w : weights) w = value(random);
        for (size_t i = 0; i < input.size(); ++i) input[i] = i % 5 == 4 ? specials[i % 6] : value(random);
        weights[c.channels - 1] = specials[c.channels % 6];
        const size_t outputSize = static_cast<size_t>(c.count * c.channels + c.outputOffset + 4);
        std::vector<float> scalar(outputSize, 9.0f), vector(outputSize, 9.0f), wide(outputSize, 9.0f);
        ExpandMonoScalar(weights.data(), c.channels, input.data(), c.stride, c.count, scalar.data() + c.outputOffset);
        ExpandMonoSse2(weights.data(), c.channels, input.data(), c.stride, c.count, vector.data() + c.outputOffset);
        EXPECT_EQ(std::memcmp(scalar.data(), vector.data(), outputSize * sizeof(float)), 0)
            << c.channels << " channels, stride " << c.stride << ", " << c.count << " samples";
        if (HaveExpandMonoAvx2()) {
            ExpandMonoAvx2(weights.data(), c.channels, input.data(), c.stride, c.count, wide.data() + c.outputOffset);
            EXPECT_EQ(std::memcmp(scalar.data(), wide.data(), outputSize * sizeof(float)), 0)
                << "AVX2, " << c.channels << " channels, stride " << c.stride << ", " << c.count << " samples";
        }
        // Nothing outside the frames is touched, and each value is the single product.
        for (std::ptrdiff_t i = 0; i < c.count; ++i)
            for (int k = 0; k < c.channels; ++k) {
                const float expected = input[static_cast<size_t>(i * c.stride)] * weights[static_cast<size_t>(k)];
                const float got = vector[static_cast<size_t>(c.outputOffset + i * c.channels + k)];
                EXPECT_TRUE(std::memcmp(&expected, &got, sizeof got) == 0 || (std::isnan(expected) && std::isnan(got)));
            }
        EXPECT_EQ(vector.back(), 9.0f);
        if (c.outputOffset > 0) {
            EXPECT_EQ(vector[0], 9.0f);
        }
    }
}

}  // namespace
