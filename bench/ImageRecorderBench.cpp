// The image-sequence recorder beside a plain thread pool doing the same encode and write, at 2
// workers and at one per usable processor, for each writer, on game-like 1080p frames.
//
//   Recorder   frames handed in as the engine does at a fixed rate: one whenever IsNewFrameDue
//              says so; when the queue is full the producer sleeps 1 ms instead of spinning (still
//              more often than a game asks, once a frame; waking every 200 us took a processor
//              from the workers on a 2-core mask and cost the recorder about a tenth).
//              Timed from the first frame (the workers already started) to the keeping stop
//              returning with every file written.
//   PlainPool  the same number of std::threads taking frame numbers from a shared counter and
//              running the same writer on the same frames (no copy, no queue).
// The closing lines give recorder / pool throughput per writer and worker count (goal: >= 0.9).
#include <benchmark/benchmark.h>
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
#include "BenchSmoke.h"
#include "ProcessFigures.h"

using bench::CpuSeconds;
using bench::Median;
using bench::ThreadQueuedSeconds;
using bench::UsableProcessors;
using bench::UserSeconds;
using Kestrion::Tamsel::ImageOptions;
using Kestrion::Tamsel::ImageWorkerPlan;
using Kestrion::Tamsel::VideoRecordImage;

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;
// A run long enough that the recorder's start-up (its frame buffers touched for the first time,
// each worker's first frame, the buffers the engine's thread faults in before the workers' warm
// buffers catch up with a producer this fast) is a small share of it: 80 frames a worker, at least
// 360 (at 180, start-up was still 3 to 5 points of the plain PNG figure on two processors).
uint32_t FramesPerRun(uint32_t workers) {
    if (BenchSmokeRun()) return 2 * workers;  // each worker writes a frame or two
    return std::max(360u, 80 * workers);
}
constexpr uint32_t kDistinctFrames = 8;

enum Writer : int64_t { kFastPng, kPlainPng, kJpeg };
const char* WriterName(int64_t writer) {
    return writer == kFastPng ? "fast-png" : writer == kPlainPng ? "plain-png" : "jpeg";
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

// Every run starts with an empty folder, outside its timing: overwriting the files of the run
// before would charge one side for truncating the other's (larger) files.
void EmptyFolder() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(Folder(), ignored))
        std::filesystem::remove(entry.path(), ignored);
}

std::string Pattern(int64_t writer) {
    return (Folder() / (std::string("frame_%04d.") + (writer == kJpeg ? "jpg" : "png"))).string();
}
std::u16string Utf16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// (writer, workers) -> seconds of each run
std::map<std::pair<int64_t, int64_t>, std::vector<double>> g_recorderRuns, g_poolRuns;
// (writer, workers) -> processor seconds the whole process used in each run, and of them the
// seconds in user space (the writer's own work, without the kernel's share of writing files)
std::map<std::pair<int64_t, int64_t>, std::vector<double>> g_recorderCpu, g_poolCpu, g_recorderUser, g_poolUser;

// (writer, workers) -> each recorder run's producer figures: median and mean hand-in (seconds),
// its page faults a frame, and its time a frame waiting for a processor (seconds)
std::map<std::pair<int64_t, int64_t>, std::vector<double>> g_handIns, g_handInMeans, g_faults, g_queued;

void Recorder(benchmark::State& state) {
    const auto workers = static_cast<uint32_t>(state.range(0));
    const int64_t writer = state.range(1);
    const uint32_t framesPerRun = FramesPerRun(workers);
    const auto pattern = Utf16(Pattern(writer));
    ImageOptions options;
    options.quality = writer == kPlainPng ? 0.0f : 0.85f;
    const auto& frames = Frames();
    std::vector<double> runs, cpuRuns, userRuns;
    for (auto _ : state) {
        EmptyFolder();
        VideoRecordImage recorder(ImageWorkerPlan{workers, 2 * workers});
        recorder.Initialise(pattern.c_str(), kWidth, kHeight, 30.0f, false, 0, 0, false, 0, &options,
                            writer == kJpeg ? VideoRecordImage::kJpeg : VideoRecordImage::kPng);
        recorder.Start();
        const auto started = std::chrono::steady_clock::now();
        const double cpuStarted = CpuSeconds(RUSAGE_SELF), userStarted = UserSeconds(RUSAGE_SELF);
        double handing = 0;
        uint32_t waits = 0;
        std::vector<double> handIns;
        rusage before{};
        getrusage(RUSAGE_THREAD, &before);
        const double queuedBefore = ThreadQueuedSeconds();
        for (uint32_t k = 0; k < framesPerRun; ++k) {
            while (!recorder.IsNewFrameDue()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                ++waits;
            }
            const auto handed = std::chrono::steady_clock::now();
            recorder.EncodeFrame(frames[k % frames.size()].data(), nullptr, 0);
            handIns.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - handed).count());
            handing += handIns.back();
        }
        rusage after{};
        getrusage(RUSAGE_THREAD, &after);
        const double queued = (ThreadQueuedSeconds() - queuedBefore) / framesPerRun;
        state.counters["faults_per_frame"] = static_cast<double>(after.ru_minflt - before.ru_minflt) / framesPerRun;
        state.counters["queued_ms"] = queued * 1e3;
        const std::pair key{writer, workers};
        g_faults[key].push_back(state.counters["faults_per_frame"]);
        g_handIns[key].push_back(Median(handIns));
        g_handInMeans[key].push_back(handing / framesPerRun);
        g_queued[key].push_back(queued);
        state.counters["hand_in_median_ms"] = Median(handIns) * 1e3;
        state.counters["hand_in_ms"] = handing * 1e3 / framesPerRun;
        state.counters["full_waits"] = waits;
        recorder.Stop(false, true);
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        cpuRuns.push_back(CpuSeconds(RUSAGE_SELF) - cpuStarted);
        userRuns.push_back(UserSeconds(RUSAGE_SELF) - userStarted);
        state.SetIterationTime(elapsed);
        runs.push_back(elapsed);
        if (recorder.GetNumEncodedFrames() != framesPerRun) state.SkipWithError("frames went missing");
    }
    auto& all = g_recorderRuns[{writer, workers}];
    all.insert(all.end(), runs.begin(), runs.end());
    auto& cpu = g_recorderCpu[{writer, workers}];
    cpu.insert(cpu.end(), cpuRuns.begin(), cpuRuns.end());
    auto& user = g_recorderUser[{writer, workers}];
    user.insert(user.end(), userRuns.begin(), userRuns.end());
    state.counters["fps"] = framesPerRun / Median(runs);
}

bool WriteOne(int64_t writer, const std::string& name, const uint8_t* pixels, Kestrion::Tamsel::PngFileHolder& holder,
              Kestrion::Tamsel::FastPngScratch& scratch) {
    switch (writer) {
        case kFastPng: return Kestrion::Tamsel::WriteFastPng(name.c_str(), pixels, kWidth, kHeight, &scratch);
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
    const uint32_t framesPerRun = FramesPerRun(workers);
    const std::string pattern = Pattern(writer);
    Kestrion::Tamsel::InitFastPng();
    const auto& frames = Frames();
    std::vector<double> runs, cpuRuns, userRuns;
    for (auto _ : state) {
        EmptyFolder();
        std::atomic<uint32_t> next{0}, written{0};
        const auto started = std::chrono::steady_clock::now();
        const double cpuStarted = CpuSeconds(RUSAGE_SELF), userStarted = UserSeconds(RUSAGE_SELF);
        std::vector<std::thread> pool;
        for (uint32_t w = 0; w < workers; ++w)
            pool.emplace_back([&] {
                Kestrion::Tamsel::PngFileHolder holder;
                Kestrion::Tamsel::FastPngScratch scratch;  // kept across frames, as a recorder worker keeps it
                char name[512];
                for (uint32_t k = next.fetch_add(1); k < framesPerRun; k = next.fetch_add(1)) {
                    std::snprintf(name, sizeof name, pattern.c_str(), k);
                    if (WriteOne(writer, name, frames[k % frames.size()].data(), holder, scratch)) written.fetch_add(1);
                }
            });
        for (auto& thread : pool) thread.join();
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        cpuRuns.push_back(CpuSeconds(RUSAGE_SELF) - cpuStarted);
        userRuns.push_back(UserSeconds(RUSAGE_SELF) - userStarted);
        state.SetIterationTime(elapsed);
        runs.push_back(elapsed);
        if (written.load() != framesPerRun) state.SkipWithError("frames went missing");
    }
    auto& all = g_poolRuns[{writer, workers}];
    all.insert(all.end(), runs.begin(), runs.end());
    auto& cpu = g_poolCpu[{writer, workers}];
    cpu.insert(cpu.end(), cpuRuns.begin(), cpuRuns.end());
    auto& user = g_poolUser[{writer, workers}];
    user.insert(user.end(), userRuns.begin(), userRuns.end());
    state.counters["fps"] = framesPerRun / Median(runs);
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
    const int kRounds = MeasuredCount(6);  // even: each side goes first in half of them
    for (int round = 0; round < kRounds; ++round)
        for (int64_t writer : {kFastPng, kPlainPng, kJpeg})
            for (uint32_t workers : counts)
                // Which side goes first alternates by round: a run pays part of the cost of the
                // files the run before it left (the kernel's page cache), so neither always follows
                // the same writer.
                for (int side = 0; side < 2; ++side) {
                    const bool recorder = (side == 0) == (round % 2 == 0);
                    const char* name = recorder ? "recorder" : "plain-pool";
                    benchmark::RegisterBenchmark(
                        (std::string(name) + "/" + WriterName(writer) + "/workers:" + std::to_string(workers)).c_str(),
                        recorder ? &Recorder : &PlainPool)
                        ->Args({workers, writer})
                        ->Iterations(1)
                        ->UseManualTime()
                        ->Unit(benchmark::kMillisecond);
                }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("usable processors %u; medians of %d interleaved rounds of max(360, 80 x workers) frames\n",
                UsableProcessors(), kRounds);
    for (const auto& [key, runs] : g_recorderRuns) {
        const auto pool = g_poolRuns.find(key);
        if (pool == g_poolRuns.end()) continue;
        const uint32_t framesPerRun = FramesPerRun(static_cast<uint32_t>(key.second));
        const double fps = framesPerRun / Median(runs), poolFps = framesPerRun / Median(pool->second);
        // Processor time a frame, every thread counted: what the recorder adds to the same writer,
        // and a figure a loaded machine disturbs far less than throughput.
        const double cpu = Median(g_recorderCpu[key]) / framesPerRun, poolCpu = Median(g_poolCpu[key]) / framesPerRun;
        const double user = Median(g_recorderUser[key]) / framesPerRun,
                     poolUser = Median(g_poolUser[key]) / framesPerRun;
        std::printf(
            "%-10s %2lld workers: recorder / plain pool %.2f (%.1f / %.1f fps); processor time a frame, plain pool / "
            "recorder %.2f (%.2f / %.2f ms), in user space %.2f (%.2f / %.2f ms); producer a frame: hand-in %.2f ms "
            "(mean %.2f), %.2f ms waiting for a processor, %.0f page faults\n",
            WriterName(key.first), static_cast<long long>(key.second), fps / poolFps, fps, poolFps, poolCpu / cpu,
            poolCpu * 1e3, cpu * 1e3, poolUser / user, poolUser * 1e3, user * 1e3, Median(g_handIns[key]) * 1e3,
            Median(g_handInMeans[key]) * 1e3, Median(g_queued[key]) * 1e3, Median(g_faults[key]));
    }
    std::error_code ignored;
    std::filesystem::remove_all(Folder(), ignored);
    return 0;
}
