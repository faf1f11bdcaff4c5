// The conversion the sink writer runs on every video frame: BGRA (RGB32) to YUV 4:2:0, BT.601.
// The candidates were swscale and libyuv; the sink writer uses libyuv because of these numbers
// (about 7 ms against 0.5 ms for a 1080p frame on the machine it was chosen on).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}
#include <libyuv.h>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A frame like a rendered scene: smooth gradients with some noise.
const std::vector<uint8_t>& Frame() {
    static const std::vector<uint8_t> frame = [] {
        std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
        std::mt19937 random(1);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                uint8_t* p = &pixels[(static_cast<size_t>(y) * kWidth + x) * 4];
                p[0] = static_cast<uint8_t>(x * 255 / kWidth);
                p[1] = static_cast<uint8_t>(y * 255 / kHeight + (random() & 15));
                p[2] = static_cast<uint8_t>((x + y) & 255);
                p[3] = 255;
            }
        }
        return pixels;
    }();
    return frame;
}

struct Planes {
    std::vector<uint8_t> y = std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight);
    std::vector<uint8_t> u = std::vector<uint8_t>(static_cast<size_t>(kWidth / 2) * (kHeight / 2));
    std::vector<uint8_t> v = std::vector<uint8_t>(static_cast<size_t>(kWidth / 2) * (kHeight / 2));
};

void Report(benchmark::State& state) {
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kWidth) * kHeight * 4);
}

// The floor: one copy of the frame, which the recorder pays anyway.
void BM_Copy(benchmark::State& state) {
    const auto& source = Frame();
    std::vector<uint8_t> destination(source.size());
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), source.size());
        benchmark::DoNotOptimize(destination.data());
    }
    Report(state);
}
BENCHMARK(BM_Copy)->Unit(benchmark::kMillisecond);

void BM_Swscale(benchmark::State& state) {
    const auto& source = Frame();
    Planes planes;
    SwsContext* context = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGRA, kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                         SWS_BILINEAR, nullptr, nullptr, nullptr);
    const uint8_t* in[1] = {source.data()};
    const int inStride[1] = {kWidth * 4};
    uint8_t* out[3] = {planes.y.data(), planes.u.data(), planes.v.data()};
    const int outStride[3] = {kWidth, kWidth / 2, kWidth / 2};
    for (auto _ : state) {
        sws_scale(context, in, inStride, 0, kHeight, out, outStride);
        benchmark::DoNotOptimize(planes.y.data());
    }
    sws_freeContext(context);
    Report(state);
}
BENCHMARK(BM_Swscale)->Unit(benchmark::kMillisecond);

// What the sink writer runs: full range (J420) or studio range (I420), rows top-down or, with a
// negative stride, bottom-up.
template <bool FullRange, bool BottomUp>
void BM_Libyuv(benchmark::State& state) {
    const auto& source = Frame();
    Planes planes;
    const uint8_t* top = BottomUp ? source.data() + static_cast<size_t>(kWidth) * 4 * (kHeight - 1) : source.data();
    const int stride = BottomUp ? -kWidth * 4 : kWidth * 4;
    auto convert = FullRange ? libyuv::ARGBToJ420 : libyuv::ARGBToI420;
    for (auto _ : state) {
        convert(top, stride, planes.y.data(), kWidth, planes.u.data(), kWidth / 2, planes.v.data(), kWidth / 2, kWidth,
                kHeight);
        benchmark::DoNotOptimize(planes.y.data());
    }
    Report(state);
}
BENCHMARK(BM_Libyuv<true, false>)->Name("BM_LibyuvFullRange")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libyuv<false, false>)->Name("BM_LibyuvStudioRange")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Libyuv<true, true>)->Name("BM_LibyuvFullRangeBottomUp")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
