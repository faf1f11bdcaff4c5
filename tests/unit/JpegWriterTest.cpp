// The JPEG writer, judged by ffmpeg's decoder: a baseline file close to the frame.
#include <cmath>
#include <filesystem>
#include <vector>

#include <gtest/gtest.h>

#include "recording/images/JpegWriter.h"
#include "support/DecodedImages.h"
#include "support/TestImages.h"
#include "support/TestSupport.h"

using namespace Kestrion::Tamsel;
using namespace talve_test;

namespace {

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0.0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    const double mse = sum / double(a.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST(JpegWriter, WritesBaselineJpegsCloseToTheFrame) {
    ScratchDir dir("jpeg");
    struct Case {
        uint32_t width, height;
    };
    for (const Case& c : {Case{160, 120}, Case{33, 17}, Case{1, 1}}) {
        SCOPED_TRACE(c.width);
        Image img = Gradient(c.width, c.height);
        for (size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = static_cast<uint8_t>(i);  // alpha is ignored
        const auto path = dir / "frame.jpg";
        ASSERT_TRUE(WriteJpeg(Utf8Path(path).c_str(), img.rgba.data(), c.width, c.height, 85));
        const auto file = ReadFileBytes(path);
        ASSERT_GE(file.size(), 4u);
        EXPECT_EQ(file[0], 0xFF);
        EXPECT_EQ(file[1], 0xD8);
        // A vertical flip of this gradient would cost far more than 30 dB.
        EXPECT_GT(Psnr(DecodeImage(path, "rgb24"), WithoutAlpha(img)), 30.0);
    }
    EXPECT_FALSE(WriteJpeg(Utf8Path(dir / "missing" / "x.jpg").c_str(), Flat(4, 4).rgba.data(), 4, 4, 85));
}

}  // namespace
