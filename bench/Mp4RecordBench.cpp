// MP4 recording of 1080p frames through the plug-in beside the ffmpeg command line encoding the
// same frames with the same encoder and settings, in one run; and what one TALVE_EncodeFrame costs
// the engine's thread beside one copy of the frame.
//
//   PluginFixedRate   frames handed in as fast as the plug-in takes them, fixed-rate clock, until
//                     the file is complete; frames per second
//   FfmpegCommandLine the same frames as raw BGRA on ffmpeg's standard input, libx264 with the
//                     options the recorder's default settings turn into; frames per second
//   EncodeFrameCall   the time TALVE_EncodeFrame keeps the calling thread, per frame
//   FrameMemcpy       one memcpy of a 1080p frame
// The closing lines give both ratios (goal: throughput ratio about 1, no measurable overhead).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "plugin/Exports.h"

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 4;
constexpr uint32_t kDistinctFrames = 30;
constexpr uint32_t kFramesPerRun = 90;
constexpr float kFrameRate = 30.0f;

// A scene that changes every frame: a drifting gradient, a moving box, a band of fine detail.
std::vector<uint8_t> MakeFrame(uint32_t n) {
    std::vector<uint8_t> bgra(kFrameBytes);
    for (uint32_t y = 0; y < kHeight; ++y) {
        uint8_t* row = &bgra[size_t{y} * kWidth * 4];
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint8_t* p = row + size_t{x} * 4;
            p[0] = static_cast<uint8_t>((x + 4 * n) / 8);
            p[1] = static_cast<uint8_t>((y + 2 * n) / 5);
            p[2] = static_cast<uint8_t>(((x ^ y) & 0x3F) + 96);
            const uint32_t boxX = 100 + n * 40, boxY = 200 + n * 10;
            if (x >= boxX && x < boxX + 300 && y >= boxY && y < boxY + 200) p[0] = 30, p[1] = 40, p[2] = 230;
            if (y > 900 && ((x * 7 + y * 3 + n) % 11) < 3) p[1] = 255;
            p[3] = 255;
        }
    }
    return bgra;
}

const std::vector<std::vector<uint8_t>>& Frames() {
    static const auto frames = [] {
        std::vector<std::vector<uint8_t>> made;
        for (uint32_t n = 0; n < kDistinctFrames; ++n) made.push_back(MakeFrame(n));
        return made;
    }();
    return frames;
}

std::filesystem::path Scratch() {
    static const std::filesystem::path dir = [] {
        auto path = std::filesystem::temp_directory_path() / ("talve-mp4-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return dir;
}

double FileKiB(const std::filesystem::path& file) {
    std::error_code error;
    auto size = std::filesystem::file_size(file, error);
    return error ? 0.0 : static_cast<double>(size) / 1024.0;
}

std::u16string Utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Results the closing lines compare.
double pluginFps = 0, ffmpegFps = 0, encodeCallSeconds = 0, memcpySeconds = 0;

using Clock = std::chrono::steady_clock;

int32_t CreateRecorder(const std::filesystem::path& file) {
    const std::u16string path = Utf16(file.string());
    return TALVE_CreateRecorderVideo(path.c_str(), kWidth, kHeight, kFrameRate, 0, false, false, 0, 0, 0, 0, 0, 0,
                                     false);
}

void WaitForFile(int32_t handle) {
    while (!TALVE_IsFileWritingComplete(handle)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void PluginFixedRate(benchmark::State& state) {
    const auto& frames = Frames();
    if (!TALVE_Init() || TALVE_GetVideoCodecCount() == 0) {
        state.SkipWithError("the plug-in offers no video codec");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        int32_t handle = CreateRecorder(Scratch() / "plugin.mp4");
        if (handle < 0 || !TALVE_Start(handle)) {
            state.SkipWithError("cannot record");
            break;
        }
        auto started = Clock::now();
        for (uint32_t n = 0; n < kFramesPerRun; ++n) TALVE_EncodeFrame(handle, frames[n % kDistinctFrames].data());
        TALVE_Stop(handle, false);
        WaitForFile(handle);
        double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
        TALVE_FreeRecorder(handle);
    }
    TALVE_Deinit();
    if (seconds > 0) pluginFps = kFramesPerRun * static_cast<double>(state.iterations()) / seconds;
    state.counters["fps"] = pluginFps;
    // Sizes near each other say the two encoders were set up alike.
    state.counters["KiB"] = FileKiB(Scratch() / "plugin.mp4");
}

// What the recorder's default settings become in the platform layer's encoder: libx264, High
// profile, CABAC, two B-frames, constant quality (crf 18), the fastest preset (quality-vs-speed 1),
// full-range BT.601 4:2:0.
std::string FfmpegCommand(const std::filesystem::path& output) {
    return "ffmpeg -v error -y -f rawvideo -pix_fmt bgra -s " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
           " -r 30 -i - -c:v libx264 -preset ultrafast -crf 18 -profile:v high -coder cabac -bf 2"
           " -pix_fmt yuvj420p -colorspace smpte170m -f mp4 '" +
           output.string() + "'";
}

void FfmpegCommandLine(benchmark::State& state) {
    const auto& frames = Frames();
    const std::string command = FfmpegCommand(Scratch() / "ffmpeg.mp4");
    double seconds = 0;
    for (auto _ : state) {
        auto started = Clock::now();
        FILE* ffmpeg = popen(command.c_str(), "w");
        if (ffmpeg == nullptr) {
            state.SkipWithError("cannot start ffmpeg");
            break;
        }
        for (uint32_t n = 0; n < kFramesPerRun; ++n) std::fwrite(frames[n % kDistinctFrames].data(), 1, kFrameBytes, ffmpeg);
        if (pclose(ffmpeg) != 0) {
            state.SkipWithError("ffmpeg failed");
            break;
        }
        double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
    }
    if (seconds > 0) ffmpegFps = kFramesPerRun * static_cast<double>(state.iterations()) / seconds;
    state.counters["fps"] = ffmpegFps;
    state.counters["KiB"] = FileKiB(Scratch() / "ffmpeg.mp4");
    state.SetLabel(command);
}

// Only the call is timed; the encoder works on in its own threads, and the file is finished
// outside the timing.
void EncodeFrameCall(benchmark::State& state) {
    const auto& frames = Frames();
    if (!TALVE_Init() || TALVE_GetVideoCodecCount() == 0) {
        state.SkipWithError("the plug-in offers no video codec");
        return;
    }
    int32_t handle = CreateRecorder(Scratch() / "calls.mp4");
    if (handle < 0 || !TALVE_Start(handle)) {
        state.SkipWithError("cannot record");
        TALVE_Deinit();
        return;
    }
    uint32_t n = 0;
    double seconds = 0;
    for (auto _ : state) {
        auto started = Clock::now();
        TALVE_EncodeFrame(handle, frames[n++ % kDistinctFrames].data());
        double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
    }
    TALVE_Stop(handle, false);
    WaitForFile(handle);
    TALVE_FreeRecorder(handle);
    TALVE_Deinit();
    encodeCallSeconds = seconds / static_cast<double>(state.iterations());
}

void FrameMemcpy(benchmark::State& state) {
    const auto& frames = Frames();
    std::vector<uint8_t> destination(kFrameBytes);
    uint32_t n = 0;
    double seconds = 0;
    for (auto _ : state) {
        auto started = Clock::now();
        std::memcpy(destination.data(), frames[n++ % kDistinctFrames].data(), kFrameBytes);
        benchmark::DoNotOptimize(destination.data());
        double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        state.SetIterationTime(elapsed);
        seconds += elapsed;
    }
    memcpySeconds = seconds / static_cast<double>(state.iterations());
}

BENCHMARK(PluginFixedRate)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(FfmpegCommandLine)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
// As many calls as one recording has frames: the calls queue work for the encoder, so an
// open-ended count would only measure a growing backlog.
BENCHMARK(EncodeFrameCall)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(kFramesPerRun);
BENCHMARK(FrameMemcpy)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(kFramesPerRun);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (pluginFps > 0 && ffmpegFps > 0)
        std::printf("throughput, plug-in / ffmpeg command line: %.2f (%.1f / %.1f fps)\n", pluginFps / ffmpegFps,
                    pluginFps, ffmpegFps);
    if (encodeCallSeconds > 0 && memcpySeconds > 0)
        std::printf("engine thread per frame, TALVE_EncodeFrame / memcpy: %.2f (%.3f / %.3f ms)\n",
                    encodeCallSeconds / memcpySeconds, encodeCallSeconds * 1e3, memcpySeconds * 1e3);
    std::error_code ignored;
    std::filesystem::remove_all(Scratch(), ignored);
    return 0;
}
