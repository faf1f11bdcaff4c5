// The image-sequence recorder beside a plain thread pool doing the same encode and write, at 2
// workers and at one per usable processor, for each writer, on game-like 1080p frames.
//
//   Recorder   frames handed in as the engine does at a fixed rate: one whenever IsNewFrameDue
//              says so; when the queue is full the producer sleeps 200 us instead of spinning.
//              Timed from the first frame (the workers already started) to the keeping stop
//              returning with every file written.
//   PlainPool  the same number of std::threads taking frame numbers from a shared counter and
//              running the same writer on the same frames (no copy, no queue).
// The closing lines give recorder / pool throughput per writer and worker count (goal: >= 0.9).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "GameFrame.h"
#include "recording/images/png/FastPng.h"
#include "recording/images/JpegWriter.h"
#include "recording/images/png/PlainPng.h"
#include "recording/images/VideoRecordImage.h"

using Kestrion::Tamsel::ImageOptions;
using Kestrion::Tamsel::ImageWorkerPlan;
using Kestrion::Tamsel::VideoRecordImage;

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr uint32_t kFramesPerRun = 180;
constexpr uint32_t kDistinctFrames = 8;

enum Writer : int64_t { kFastPng, kPlainPng, kJpeg };
const char* WriterName(int64_t writer) {
    return writer == kFastPng ? "fast-png" : writer == kPlainPng ? "plain-png" : "jpeg";
}

uint32_t UsableProcessors() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    return sched_getaffinity(0, sizeof mask, &mask) == 0 ? static_cast<uint32_t>(CPU_COUNT(&mask)) : 1;
}

const std::vector<std::vector<uint8_t>>& Frames() {
    static const auto frames = [] {
        std::vector<std::vector<uint8_t>> made;
        for (uint32_t k = 0; k < kDistinctFrames; ++k)
            made.push_back(bench::MakeFrame(bench::FrameKind::Game, kWidth, kHeight, k * 5));
        return made;
    }();
    return frames;
}

std::filesystem::path Folder() {
    static const auto folder = [] {
        auto path = std::filesystem::temp_directory_path() / ("talve-image-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

std::string Pattern(int64_t writer) {
    return (Folder() / (std::string("frame_%04d.") + (writer == kJpeg ? "jpg" : "png"))).string();
}
std::u16string Utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// (writer, workers) -> seconds of each run
std::map<std::pair<int64_t, int64_t>, std::vector<double>> g_recorderRuns, g_poolRuns;

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void Recorder(benchmark::State& state) {
    const auto workers = static_cast<uint32_t>(state.range(0));
    const int64_t writer = state.range(1);
    const auto pattern = Utf16(Pattern(writer));
    ImageOptions options;
    options.quality = writer == kPlainPng ? 0.0f : 0.85f;
    const auto& frames = Frames();
    std::vector<double> runs;
    for (auto _ : state) {
        VideoRecordImage recorder(ImageWorkerPlan{workers, 2 * workers});
        recorder.Initialise(pattern.c_str(), kWidth, kHeight, 30.0f, false, 0, 0, false, 0, &options,
                            writer == kJpeg ? VideoRecordImage::kJpeg : VideoRecordImage::kPng);
        recorder.Start();
        const auto started = std::chrono::steady_clock::now();
        double handing = 0;
        uint32_t waits = 0;
        std::vector<double> handIns;
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        for (uint32_t k = 0; k < kFramesPerRun; ++k) {
            while (!recorder.IsNewFrameDue()) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                ++waits;
            }
            const auto handed = std::chrono::steady_clock::now();
            recorder.EncodeFrame(frames[k % frames.size()].data(), nullptr, 0);
            handIns.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - handed).count());
            handing += handIns.back();
        }
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        state.counters["faults_per_frame"] = static_cast<double>(after.ru_minflt - before.ru_minflt) / kFramesPerRun;
        state.counters["hand_in_median_ms"] = Median(handIns) * 1e3;
        state.counters["hand_in_ms"] = handing * 1e3 / kFramesPerRun;
        state.counters["full_waits"] = waits;
        recorder.Stop(false, true);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.SetIterationTime(elapsed);
        runs.push_back(elapsed);
        if (recorder.GetNumEncodedFrames() != kFramesPerRun) state.SkipWithError("frames went missing");
    }
    auto& all = g_recorderRuns[{writer, workers}];
    all.insert(all.end(), runs.begin(), runs.end());
    state.counters["fps"] = kFramesPerRun / Median(runs);
}

bool WriteOne(int64_t writer, const std::string& name, const uint8_t* pixels, Kestrion::Tamsel::PngFileHolder& holder) {
    switch (writer) {
        case kFastPng: return Kestrion::Tamsel::WriteFastPng(name.c_str(), pixels, kWidth, kHeight);
        case kPlainPng: {
            const auto wide = Utf16(name);
            return Kestrion::Tamsel::WritePlainPng(holder, reinterpret_cast<const WCHAR*>(wide.c_str()), kWidth,
                                                   kHeight, false, pixels);
        }
        default: return Kestrion::Tamsel::WriteJpeg(name.c_str(), pixels, kWidth, kHeight, 85);
    }
}

void PlainPool(benchmark::State& state) {
    const auto workers = static_cast<uint32_t>(state.range(0));
    const int64_t writer = state.range(1);
    const std::string pattern = Pattern(writer);
    Kestrion::Tamsel::InitFastPng();
    const auto& frames = Frames();
    std::vector<double> runs;
    for (auto _ : state) {
        std::atomic<uint32_t> next{0}, written{0};
        const auto started = std::chrono::steady_clock::now();
        std::vector<std::thread> pool;
        for (uint32_t w = 0; w < workers; ++w)
            pool.emplace_back([&] {
                Kestrion::Tamsel::PngFileHolder holder;
                char name[512];
                for (uint32_t k = next.fetch_add(1); k < kFramesPerRun; k = next.fetch_add(1)) {
                    std::snprintf(name, sizeof name, pattern.c_str(), k);
                    if (WriteOne(writer, name, frames[k % frames.size()].data(), holder)) written.fetch_add(1);
                }
                if (holder.file) std::fclose(holder.file);
            });
        for (auto& thread : pool) thread.join();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        state.SetIterationTime(elapsed);
        runs.push_back(elapsed);
        if (written.load() != kFramesPerRun) state.SkipWithError("frames went missing");
    }
    auto& all = g_poolRuns[{writer, workers}];
    all.insert(all.end(), runs.begin(), runs.end());
    state.counters["fps"] = kFramesPerRun / Median(runs);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Frames();
    // Rounds in which each recorder run sits right beside its pool run, so both see the same
    // load on a shared machine; the ratios use the medians over all rounds.
    const uint32_t processors = UsableProcessors();
    std::vector<uint32_t> counts{2};
    if (processors > 2) counts.push_back(processors);
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round)
        for (int64_t writer : {kFastPng, kPlainPng, kJpeg})
            for (uint32_t workers : counts)
                for (auto [name, run] : {std::pair{"recorder", &Recorder}, std::pair{"plain-pool", &PlainPool}})
                    benchmark::RegisterBenchmark(
                        (std::string(name) + "/" + WriterName(writer) + "/workers:" + std::to_string(workers)).c_str(),
                        run)
                        ->Args({workers, writer})
                        ->Iterations(1)
                        ->UseManualTime()
                        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("usable processors %u; medians of %d interleaved rounds of %u frames\n", UsableProcessors(), kRounds,
                kFramesPerRun);
    for (const auto& [key, runs] : g_recorderRuns) {
        const auto pool = g_poolRuns.find(key);
        if (pool == g_poolRuns.end()) continue;
        const double fps = kFramesPerRun / Median(runs), poolFps = kFramesPerRun / Median(pool->second);
        std::printf("%-10s %2lld workers: recorder / plain pool %.2f (%.1f / %.1f fps)\n", WriterName(key.first),
                    static_cast<long long>(key.second), fps / poolFps, fps, poolFps);
    }
    std::error_code ignored;
    std::filesystem::remove_all(Folder(), ignored);
    return 0;
}
