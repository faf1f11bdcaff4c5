// Frames per second of the image-sequence recorder on the engine stand-in's full-HD scene, for
// 1 to N workers and each writer: how far the worker pool carries the encoders.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <thread>
#include <unistd.h>

#include "Scene.h"
#include "recording/images/VideoRecordImage.h"

using Kestrion::Tamsel::ImageOptions;
using Kestrion::Tamsel::VideoRecordImage;

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr uint32_t kFramesPerRun = 32;

enum Writer : int64_t { kFastPng, kPlainPng, kJpeg };

const std::vector<std::vector<uint8_t>>& SceneFrames() {
    static const auto frames = [] {
        std::vector<std::vector<uint8_t>> rendered;
        for (uint32_t k = 0; k < 4; ++k) rendered.push_back(standin::RenderScene(kWidth, kHeight, k * 17));
        return rendered;
    }();
    return frames;
}

std::u16string Utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

void ImageSequence(benchmark::State& state) {
    const auto workers = static_cast<uint32_t>(state.range(0));
    const auto writer = static_cast<Writer>(state.range(1));
    auto folder = std::filesystem::temp_directory_path() / ("talve-image-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const char* extension = writer == kJpeg ? "jpg" : "png";
    auto pattern = Utf16((folder / (std::string("frame_%04d.") + extension)).string());
    ImageOptions options;
    options.quality = writer == kPlainPng ? 0.0f : 0.85f;
    const auto& frames = SceneFrames();

    uint64_t written = 0;
    for (auto _ : state) {
        VideoRecordImage recorder({workers, 2 * workers});
        recorder.Initialise(pattern.c_str(), kWidth, kHeight, 30.0f, false, 0, 0, true, 0, &options,
                            writer == kJpeg ? VideoRecordImage::kJpeg : VideoRecordImage::kPng);
        recorder.Start();
        for (uint32_t k = 0; k < kFramesPerRun; ++k) {
            // As the engine does: a frame is handed in only when the queue has room for it.
            while (!recorder.IsNewFrameDue()) std::this_thread::yield();
            recorder.EncodeFrame(frames[k % frames.size()].data(), nullptr, 0);
        }
        recorder.Stop(false, true);
        written += recorder.GetNumEncodedFrames();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(written), benchmark::Counter::kIsRate);
    std::filesystem::remove_all(folder);
}

void WorkerCounts(benchmark::internal::Benchmark* bench) {
    uint32_t processors = std::max(1u, std::thread::hardware_concurrency());
    for (int64_t writer : {kFastPng, kPlainPng, kJpeg}) {
        for (uint32_t workers = 1; workers < processors; workers *= 2) bench->Args({workers, writer});
        bench->Args({processors, writer});
    }
}

}  // namespace

BENCHMARK(ImageSequence)
    ->ArgNames({"workers", "writer"})
    ->Apply(WorkerCounts)
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
