// The fast PNG writer's SIMD twins byte for byte against their scalar twins: the equal-neighbour
// mask, the AVX2 Adler-32 and Up filter, and whole files from every kernel set this processor can
// run, on frames whose runs cross the 63-pixel run limit and the 64-pixel mask words, with fresh
// working buffers and with buffers kept from frame to frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>
#include <vector>

#include "platform/CpuFeatures.h"
#include "recording/images/png/Checksums.h"
#include "recording/images/png/EqualPixels.h"
#include "recording/images/png/FastPngInternal.h"
#include "recording/images/png/FilterUp.h"

namespace {

using namespace Kestrion::Tamsel;

// Pixels in runs of 1 to `longest` equal pixels, the run lengths and colours from `seed`.
std::vector<uint8_t> RunsOfPixels(size_t pixels, unsigned longest, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> out(pixels * 4);
    for (size_t i = 0; i < pixels;) {
        const size_t run = 1 + random() % longest;
        const uint32_t colour = random() % 3 == 0 ? 0 : random();
        for (size_t k = 0; k < run && i < pixels; ++k, ++i)
            for (unsigned b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<uint8_t>(colour >> (8 * b));
    }
    return out;
}

TEST(FastPngKernels, EqualPixelMasksMatchTheScalarTwin) {
    const CpuFeatures cpu = DetectCpuFeatures();
    struct Twin {
        const char* name;
        bool available;
        void (*mask)(const uint8_t*, size_t, uint64_t*);
    } twins[] = {{"sse2", cpu.sse2, EqualPixelsSse2}, {"avx2", cpu.avx2, EqualPixelsAvx2}};
    for (size_t count : {size_t{1}, size_t{2}, size_t{7}, size_t{8}, size_t{63}, size_t{64}, size_t{65}, size_t{127},
                         size_t{128}, size_t{129}, size_t{200}, size_t{1920}})
        for (unsigned longest : {1u, 3u, 70u}) {
            // Four bytes in front of the row, which the twins may read, differing from pixel 0.
            std::vector<uint8_t> buffer(4, 0x5A);
            const auto row = RunsOfPixels(count, longest, static_cast<uint32_t>(count * 7 + longest));
            buffer.insert(buffer.end(), row.begin(), row.end());
            const size_t words = (count + 63) / 64;
            std::vector<uint64_t> expected(words, ~uint64_t{0});
            EqualPixelsScalar(buffer.data() + 4, count, expected.data());
            for (const Twin& twin : twins) {
                if (!twin.available) continue;
                std::vector<uint64_t> got(words, ~uint64_t{0});
                twin.mask(buffer.data() + 4, count, got.data());
                EXPECT_EQ(got, expected) << twin.name << ", " << count << " pixels, runs up to " << longest;
            }
        }
}

TEST(FastPngKernels, Avx2ChecksumAndFilterMatchTheScalarTwins) {
    if (!DetectCpuFeatures().avx2) GTEST_SKIP() << "no AVX2 here";
    std::mt19937 random(9);
    std::vector<uint8_t> data(20000);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    // All 0xFF maximises both sums, so a missing reduction shows.
    std::vector<uint8_t> ones(3 * 5552 + 77, 0xFF);
    for (size_t offset = 0; offset < 4; ++offset)
        for (size_t n :
             {size_t{0}, size_t{1}, size_t{31}, size_t{32}, size_t{33}, size_t{63}, size_t{64}, size_t{65},
              size_t{5535}, size_t{5536}, size_t{5537}, size_t{5552}, size_t{5553}, size_t{11104}, size_t{16000}}) {
            EXPECT_EQ(Adler32Avx2(1, data.data() + offset, n), Adler32Scalar(1, data.data() + offset, n)) << n;
            EXPECT_EQ(Adler32Avx2(0x12345678u % 65521u, ones.data() + offset, std::min(n, ones.size() - 4)),
                      Adler32Scalar(0x12345678u % 65521u, ones.data() + offset, std::min(n, ones.size() - 4)))
                << n;
        }
    std::vector<uint8_t> a(700), b(700);
    for (size_t n = 0; n < a.size(); ++n) {
        FilterUpScalar(a.data(), data.data() + 3, data.data() + 1000, n);
        FilterUpAvx2(b.data(), data.data() + 3, data.data() + 1000, n);
        ASSERT_EQ(a, b) << n;
    }
}

// Every kernel set gives the same file: portable, the SSE level (AVX2 switched off) and all.
TEST(FastPngKernels, EveryKernelSetWritesTheSameFile) {
    const CpuFeatures cpu = DetectCpuFeatures();
    CpuFeatures sseOnly = cpu;
    sseOnly.avx = sseOnly.avx2 = false;
    struct Image {
        uint32_t width, height;
        std::vector<uint8_t> rgba;
    };
    std::vector<Image> images;
    for (auto [width, height, longest] : {std::tuple{1u, 1u, 1u}, std::tuple{333u, 7u, 70u}, std::tuple{64u, 5u, 200u},
                                          std::tuple{129u, 9u, 2u}, std::tuple{1920u, 3u, 140u}}) {
        Image image{width, height, RunsOfPixels(size_t{width} * height, longest, width + height)};
        // Rows that repeat the one above filter to zeros: long runs of the value 0.
        if (height > 2) std::copy_n(image.rgba.begin(), size_t{width} * 4, image.rgba.begin() + size_t{width} * 4);
        images.push_back(std::move(image));
    }
    std::vector<std::vector<uint8_t>> portables;
    for (const Image& image : images) {
        std::vector<uint8_t> portable;
        ASSERT_TRUE(
            EncodeFastPngWith(PortableFastPngKernels(), image.rgba.data(), image.width, image.height, portable));
        for (const CpuFeatures& features : {sseOnly, cpu}) {
            std::vector<uint8_t> file;
            ASSERT_TRUE(
                EncodeFastPngWith(FastPngKernelsFor(features), image.rgba.data(), image.width, image.height, file));
            EXPECT_EQ(file, portable) << image.width << "x" << image.height << (features.avx2 ? " avx2" : " sse");
        }
        portables.push_back(std::move(portable));
    }
    // One scratch and one file through every frame twice over, as a recorder's worker keeps them:
    // buffers left from a larger frame, or grown for a larger one, change no byte.
    FastPngScratch scratch;
    std::vector<uint8_t> file;
    for (int pass = 0; pass < 2; ++pass)
        for (size_t i = 0; i < images.size(); ++i) {
            const Image& image = images[i];
            ASSERT_TRUE(
                EncodeFastPngWith(FastPngKernelsFor(cpu), image.rgba.data(), image.width, image.height, file, scratch));
            EXPECT_EQ(file, portables[i]) << image.width << "x" << image.height << " with a kept scratch";
        }
}

}  // namespace
