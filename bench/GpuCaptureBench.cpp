// What one captured 1080p frame costs the engine's render thread: the conversion draw, the copy
// into the staging texture (Direct3D 11) or read-back buffer (Direct3D 12), the wait for it and
// the copy out, on the devices the engine would hand the plug-in here (the platform's software
// devices). A plain copy of the frame's bytes is the floor beside them. None is a GPU, so the
// numbers only compare the plug-in's share.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "StandInEngine.h"
#include "StandInEngine12.h"
#include "gpu/capture/GpuFrameCapture.h"
#include "gpu/d3d11/Renderer_D3D11.h"
#include "gpu/d3d12/Renderer_D3D12.h"
#include "scene/Scene.h"

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;

int64_t framesDelivered = 0;
void CountFrame(uint32_t, const uint8_t* pixels) {
    if (pixels != nullptr) ++framesDelivered;
}

void BM_CaptureFrame(benchmark::State& state) {
    standin::StandInEngine engine;
    Orvel::Renderer_D3D11 renderer;
    Orvel::RendererInitParams params;
    params.device = engine.Device();
    if (!renderer.Initialise(params)) {
        state.SkipWithError("renderer did not initialise");
        return;
    }
    standin::RenderTexture texture(engine.Device(), kWidth, kHeight);
    auto scene = standin::RenderScene(kWidth, kHeight, 1);
    texture.Upload(engine.Context(), scene.data(), kWidth * 4);
    {
        Kestrion::Tamsel::GpuFrameCapture capture(&renderer, CountFrame, 0, kWidth, kHeight, {});
        framesDelivered = 0;
        for (auto _ : state) capture.CaptureFrame(texture.Texture());
        if (framesDelivered != state.iterations()) state.SkipWithError("a capture delivered no frame");
    }
    renderer.Shutdown();
    state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 4);
}
BENCHMARK(BM_CaptureFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CaptureFrame12(benchmark::State& state) {
    standin::StandInEngine engine;
    engine.ReportRenderer(kEngineRendererD3D12);
    if (engine.Direct3D12() == nullptr) {
        state.SkipWithError("no Direct3D 12 device");
        return;
    }
    Orvel::Renderer_D3D12 renderer;
    Orvel::RendererInitParams params;
    params.device = engine.Direct3D12()->Device();
    if (!renderer.Initialise(params)) {
        state.SkipWithError("renderer did not initialise");
        return;
    }
    auto texture = engine.MakeTexture(kWidth, kHeight);
    auto scene = standin::RenderScene(kWidth, kHeight, 1);
    texture->Upload(scene.data(), kWidth * 4);
    {
        Kestrion::Tamsel::GpuFrameCapture capture(&renderer, CountFrame, 0, kWidth, kHeight, {});
        framesDelivered = 0;
        for (auto _ : state) capture.CaptureFrame(texture->Native());
        if (framesDelivered != state.iterations()) state.SkipWithError("a capture delivered no frame");
    }
    renderer.Shutdown();
    state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 4);
}
BENCHMARK(BM_CaptureFrame12)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CopyFrame(benchmark::State& state) {
    std::vector<uint8_t> from(size_t{kWidth} * kHeight * 4, 7), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(from.size()));
}
BENCHMARK(BM_CopyFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
