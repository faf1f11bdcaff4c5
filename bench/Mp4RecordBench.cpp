// MP4 recording of 1080p frames through the plug-in beside the ffmpeg command line, like with
// like: both read the same raw frames from the same file, both run libx264 with the same
// settings (the settings string each stream carries is compared and printed), the same thread
// count, and both are timed as whole runs from start to a finished file. Beside them the encoder
// alone on frames converted beforehand, so the conversion's and the pipeline's share is visible;
// and what TALVE_EncodeFrame costs the engine's thread, paced at 30 frames a second and in
// bursts, against a memcpy of the frame, with the peak memory of each.
//
//   PluginFromFile     TALVE_Init to a finished file, frames read from the raw file
//   CommandLine        ffmpeg -f rawvideo -i <the raw file> ... <file>.mp4, process start to exit
//   EncoderAlone       libx264 through libavcodec on frames converted to 4:2:0 beforehand
//   EncodeFramePaced   a real-time recording, the engine asking every 1/30 s; each call beside a
//                      memcpy of the same frame
//   EncodeFrameBurst   a fixed-rate recording, calls back to back (they wait for the encoder when
//                      it is behind); peak resident memory above the start and page faults per call
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}
#include <libyuv.h>

#include "GameFrame.h"
#include "plugin/Exports.h"
#include "BenchSmoke.h"
#include "ProcessFigures.h"

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 4;
constexpr uint32_t kDistinctFrames = 30;
constexpr uint32_t kFramesPerRun = 120;
constexpr float kFrameRate = 30.0f;

using Clock = std::chrono::steady_clock;
using bench::CpuSeconds;
using bench::Median;
using bench::MinorFaults;
using bench::ThreadQueuedSeconds;

// The threads the platform layer gives libx264: one per processor the process may use, at most 16.
unsigned EncoderThreads() { return std::clamp(bench::UsableProcessors(), 1u, 16u); }

const std::vector<std::vector<uint8_t>>& Frames() {
    static const auto frames = [] {
        std::vector<std::vector<uint8_t>> made;
        for (uint32_t n = 0; n < kDistinctFrames; ++n)
            made.push_back(bench::MakeFrame(bench::FrameKind::Game, kWidth, kHeight, n, /*bgra=*/true));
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

// One recording's frames, written once; both sides read this file.
const std::filesystem::path& RawFile() {
    static const std::filesystem::path file = [] {
        auto path = Scratch() / "frames.bgra";
        std::ofstream out(path, std::ios::binary);
        for (uint32_t n = 0; n < kFramesPerRun; ++n)
            out.write(reinterpret_cast<const char*>(Frames()[n % kDistinctFrames].data()), kFrameBytes);
        return path;
    }();
    return file;
}

double FileKiB(const std::filesystem::path& file) {
    std::error_code error;
    auto size = std::filesystem::file_size(file, error);
    return error ? 0.0 : static_cast<double>(size) / 1024.0;
}

// The settings string libx264 writes into its stream, without the build line before it.
std::string EncoderSettings(const std::string& bytes) {
    const size_t at = bytes.find("options: ");
    if (at == std::string::npos) return "";
    const size_t end = bytes.find('\0', at);
    return bytes.substr(at + 9, end == std::string::npos ? std::string::npos : end - at - 9);
}

std::string FileSettings(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string head(1 << 20, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    return EncoderSettings(head);
}

std::u16string Utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

struct Results {
    std::vector<double> pluginRuns, commandLineRuns, encoderRuns;  // seconds, over all rounds
    std::vector<double> pluginCpu, commandLineCpu;                 // processor seconds of each run
    double pluginFps = 0, commandLineFps = 0, encoderFps = 0;
    std::string pluginSettings, commandLineSettings, encoderSettings;
    double pacedCall = 0, pacedMemcpy = 0, pacedCallCpu = 0, pacedMemcpyCpu = 0;
    double pacedCallQueued = 0, pacedCallBlocks = 0, pacedCallPreemptions = 0;
    uint32_t pacedDropped = 0, pacedFrames = 0;
    double pacedPairRatio = 0;  // median over frames of each call against the memcpy beside it
    double burstCall = 0, burstPeakMiB = 0, burstFaultsPerCall = 0, commandLinePeakMiB = 0;
} g;

// Resident memory: the peak since the last reset, in MiB; the reset makes the next peak start
// from what is resident now.
double PeakResidentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}
double ResidentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}
void ResetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

double ThreadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// This thread's switches: waits for something (voluntary) and preemptions (involuntary).
std::pair<long, long> ThreadSwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return {usage.ru_nvcsw, usage.ru_nivcsw};
}

int32_t CreateRecorder(const std::filesystem::path& file) {
    const std::u16string path = Utf16(file.string());
    return TALVE_CreateRecorderVideo(path.c_str(), kWidth, kHeight, kFrameRate, 0, false, false, 0, 0, 0, 0, 0, 0,
                                     false);
}

void WaitForFile(int32_t handle) {
    while (!TALVE_IsFileWritingComplete(handle)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void PluginFromFile(benchmark::State& state) {
    const auto& raw = RawFile();
    std::vector<uint8_t> frame(kFrameBytes);
    std::vector<double> runs;
    for (auto _ : state) {
        const auto started = Clock::now();
        const double cpuStarted = CpuSeconds(RUSAGE_SELF);
        if (!TALVE_Init() || TALVE_GetVideoCodecCount() == 0) {
            state.SkipWithError("the plug-in offers no video codec");
            return;
        }
        int32_t handle = CreateRecorder(Scratch() / "plugin.mp4");
        if (handle < 0 || !TALVE_Start(handle)) {
            state.SkipWithError("cannot record");
            TALVE_Deinit();
            return;
        }
        FILE* in = std::fopen(raw.c_str(), "rb");
        for (uint32_t n = 0; n < kFramesPerRun && std::fread(frame.data(), 1, kFrameBytes, in) == kFrameBytes; ++n)
            TALVE_EncodeFrame(handle, frame.data());
        std::fclose(in);
        TALVE_Stop(handle, false);
        WaitForFile(handle);
        const uint32_t encoded = TALVE_GetNumEncodedFrames(handle);
        TALVE_FreeRecorder(handle);
        TALVE_Deinit();
        g.pluginCpu.push_back(CpuSeconds(RUSAGE_SELF) - cpuStarted);
        const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        state.SetIterationTime(elapsed);
        runs.push_back(elapsed);
        if (encoded != kFramesPerRun) state.SkipWithError("frames went missing");
    }
    g.pluginRuns.insert(g.pluginRuns.end(), runs.begin(), runs.end());
    g.pluginSettings = FileSettings(Scratch() / "plugin.mp4");
    state.counters["fps"] = kFramesPerRun / Median(runs);
    state.counters["KiB"] = FileKiB(Scratch() / "plugin.mp4");
}

// What the recorder's default settings become in the platform layer's encoder: High profile with
// the 8x8 transform, CABAC, two B-frames, constant quality 18, the fastest preset, full-range
// BT.601 4:2:0 with sRGB primaries and transfer, one thread per usable processor (at most 16).
// The closing lines compare the settings strings the streams carry.
std::string CommandLine(const std::filesystem::path& output) {
    return "ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgra -s " + std::to_string(kWidth) + "x" +
           std::to_string(kHeight) + " -r 30 -i '" + RawFile().string() +
           "' -c:v libx264 -preset ultrafast -crf 18 -profile:v high -coder cabac -bf 2 -x264-params 8x8dct=1 "
           "-threads " +
           std::to_string(EncoderThreads()) +
           " -pix_fmt yuvj420p -colorspace smpte170m -color_primaries bt709 -color_trc iec61966-2-1 -f mp4 '" +
           output.string() + "'";
}

void CommandLineFromFile(benchmark::State& state) {
    const std::string command = CommandLine(Scratch() / "ffmpeg.mp4");
    std::vector<double> runs;
    for (auto _ : state) {
        const auto started = Clock::now();
        const double cpuStarted = CpuSeconds(RUSAGE_CHILDREN);
        if (std::system(command.c_str()) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        g.commandLineCpu.push_back(CpuSeconds(RUSAGE_CHILDREN) - cpuStarted);
        const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        state.SetIterationTime(elapsed);
        runs.push_back(elapsed);
    }
    g.commandLineRuns.insert(g.commandLineRuns.end(), runs.begin(), runs.end());
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    g.commandLinePeakMiB = static_cast<double>(children.ru_maxrss) / 1024.0;
    g.commandLineSettings = FileSettings(Scratch() / "ffmpeg.mp4");
    state.counters["fps"] = kFramesPerRun / Median(runs);
    state.counters["KiB"] = FileKiB(Scratch() / "ffmpeg.mp4");
}

// The encoder with the platform layer's options, on pictures already in 4:2:0.
void EncoderAlone(benchmark::State& state) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (codec == nullptr) {
        state.SkipWithError("no libx264");
        return;
    }
    std::vector<AVFrame*> pictures;
    for (uint32_t n = 0; n < kDistinctFrames; ++n) {
        AVFrame* picture = av_frame_alloc();
        picture->format = AV_PIX_FMT_YUV420P;
        picture->width = kWidth;
        picture->height = kHeight;
        av_frame_get_buffer(picture, 32);
        libyuv::ARGBToJ420(Frames()[n].data(), kWidth * 4, picture->data[0], picture->linesize[0], picture->data[1],
                           picture->linesize[1], picture->data[2], picture->linesize[2], kWidth, kHeight);
        pictures.push_back(picture);
    }
    std::vector<double> runs;
    AVPacket* packet = av_packet_alloc();
    for (auto _ : state) {
        const auto started = Clock::now();
        AVCodecContext* encoder = avcodec_alloc_context3(codec);
        encoder->width = kWidth;
        encoder->height = kHeight;
        encoder->pix_fmt = AV_PIX_FMT_YUV420P;
        encoder->time_base = {1, 30000};
        encoder->framerate = {30000, 1000};
        encoder->color_range = AVCOL_RANGE_JPEG;
        encoder->colorspace = AVCOL_SPC_SMPTE170M;
        encoder->color_primaries = AVCOL_PRI_BT709;
        encoder->color_trc = AVCOL_TRC_IEC61966_2_1;
        encoder->thread_count = static_cast<int>(EncoderThreads());
        AVDictionary* options = nullptr;
        av_dict_set(&options, "preset", "ultrafast", 0);
        av_dict_set(&options, "coder", "cabac", 0);
        encoder->max_b_frames = 2;
        av_dict_set(&options, "crf", "18.0", 0);
        av_dict_set(&options, "profile", "high", 0);
        av_dict_set(&options, "x264-params", "8x8dct=1", 0);
        if (avcodec_open2(encoder, codec, &options) < 0) {
            state.SkipWithError("cannot open libx264");
            return;
        }
        av_dict_free(&options);
        std::string first;
        auto drain = [&] {
            while (avcodec_receive_packet(encoder, packet) >= 0) {
                if (first.empty()) first.assign(reinterpret_cast<const char*>(packet->data), packet->size);
                av_packet_unref(packet);
            }
        };
        for (uint32_t n = 0; n < kFramesPerRun; ++n) {
            AVFrame* picture = pictures[n % kDistinctFrames];
            picture->pts = n * 1000;
            avcodec_send_frame(encoder, picture);
            drain();
        }
        avcodec_send_frame(encoder, nullptr);
        drain();
        avcodec_free_context(&encoder);
        const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        state.SetIterationTime(elapsed);
        runs.push_back(elapsed);
        g.encoderSettings = EncoderSettings(first);
    }
    av_packet_free(&packet);
    for (AVFrame* picture : pictures) av_frame_free(&picture);
    g.encoderRuns.insert(g.encoderRuns.end(), runs.begin(), runs.end());
    state.counters["fps"] = kFramesPerRun / Median(runs);
}

// A real-time recording at the engine's pace: every 1/30 s the engine asks whether a frame is due
// and hands it in. Each call is timed beside a memcpy of the same frame into one of as many warm
// buffers as the recorder keeps, one right after the other, taking turns which goes first.
void EncodeFramePaced(benchmark::State& state) {
    const auto& frames = Frames();
    if (!TALVE_Init()) return state.SkipWithError("cannot start");
    const std::u16string path = Utf16((Scratch() / "paced.mp4").string());
    const int32_t handle = TALVE_CreateRecorderVideo(path.c_str(), kWidth, kHeight, kFrameRate, 0, /*isRealTime=*/true,
                                                     false, 0, 0, 0, 0, 0, 0, false);
    if (handle < 0 || !TALVE_Start(handle)) {
        TALVE_Deinit();
        return state.SkipWithError("cannot record");
    }
    std::vector<std::vector<uint8_t>> copies(6, std::vector<uint8_t>(kFrameBytes, 1));
    std::vector<double> calls, copiesTimed, callsCpu, copiesCpu, callsQueued, pairRatios;
    long blocks = 0, preemptions = 0;
    auto next = Clock::now();
    uint32_t n = 0;
    for (auto _ : state) {
        std::this_thread::sleep_until(next);
        next += std::chrono::microseconds(33333);
        const uint8_t* frame = frames[n % kDistinctFrames].data();
        // Wall time, and the time the thread itself ran (what it costs the engine when the
        // machine is not oversubscribed).
        auto timed = [&](auto&& work, double& cpu) {
            const auto started = Clock::now();
            const double cpuStarted = ThreadSeconds();
            work();
            cpu = ThreadSeconds() - cpuStarted;
            return std::chrono::duration<double>(Clock::now() - started).count();
        };
        double copyCpu = 0, callCpu = 0;
        auto copyOnce = [&] {
            return timed(
                [&] {
                    std::memcpy(copies[n % copies.size()].data(), frame, kFrameBytes);
                    benchmark::DoNotOptimize(copies[n % copies.size()].data());
                },
                copyCpu);
        };
        // The call's wall time beyond its running time is either a wait for a processor (the
        // run queue) or a wait for something (a blocking switch): counted apart.
        double callQueued = 0;
        auto callOnce = [&] {
            const double queued = ThreadQueuedSeconds();
            const auto switches = ThreadSwitches();
            const double wall = timed([&] { TALVE_EncodeFrame(handle, frame); }, callCpu);
            callQueued = ThreadQueuedSeconds() - queued;
            const auto after = ThreadSwitches();
            blocks += after.first - switches.first;
            preemptions += after.second - switches.second;
            return wall;
        };
        if (!TALVE_IsNewFrameDue(handle)) {
            state.SetIterationTime(1e-9);
            continue;
        }
        // Whichever goes second finds the frame in the cache: take turns.
        double copy = 0, call = 0;
        if (n % 2) copy = copyOnce(), call = callOnce();
        else call = callOnce(), copy = copyOnce();
        state.SetIterationTime(call);
        calls.push_back(call);
        copiesTimed.push_back(copy);
        pairRatios.push_back(call / copy);
        callsCpu.push_back(callCpu);
        copiesCpu.push_back(copyCpu);
        callsQueued.push_back(callQueued);
        ++n;
    }
    g.pacedCallCpu = Median(callsCpu);
    g.pacedCallQueued = Median(callsQueued);
    g.pacedCallBlocks = n ? static_cast<double>(blocks) / n : 0;
    g.pacedCallPreemptions = n ? static_cast<double>(preemptions) / n : 0;
    g.pacedMemcpyCpu = Median(copiesCpu);
    g.pacedDropped = TALVE_GetNumDroppedEncoderFrames(handle);
    TALVE_Stop(handle, false);
    WaitForFile(handle);
    TALVE_FreeRecorder(handle);
    TALVE_Deinit();
    g.pacedCall = Median(calls);
    g.pacedMemcpy = Median(copiesTimed);
    g.pacedPairRatio = Median(pairRatios);
    g.pacedFrames = n;
    state.counters["call_ms"] = g.pacedCall * 1e3;
    state.counters["memcpy_ms"] = g.pacedMemcpy * 1e3;
    state.counters["dropped"] = g.pacedDropped;
}

// Calls back to back: with the encoder behind, memory must stay bounded.
void EncodeFrameBurst(benchmark::State& state) {
    const auto& frames = Frames();
    if (!TALVE_Init()) return state.SkipWithError("cannot start");
    int32_t handle = CreateRecorder(Scratch() / "burst.mp4");
    if (handle < 0 || !TALVE_Start(handle)) {
        TALVE_Deinit();
        return state.SkipWithError("cannot record");
    }
    const double before = ResidentMiB();
    ResetPeakResident();
    const long faults = MinorFaults(RUSAGE_SELF);
    std::vector<double> calls;
    uint32_t n = 0;
    for (auto _ : state) {
        const auto started = Clock::now();
        TALVE_EncodeFrame(handle, frames[n++ % kDistinctFrames].data());
        const double call = std::chrono::duration<double>(Clock::now() - started).count();
        state.SetIterationTime(call);
        calls.push_back(call);
    }
    g.burstFaultsPerCall = static_cast<double>(MinorFaults(RUSAGE_SELF) - faults) / n;
    TALVE_Stop(handle, false);
    WaitForFile(handle);
    g.burstPeakMiB = PeakResidentMiB() - before;
    TALVE_FreeRecorder(handle);
    TALVE_Deinit();
    g.burstCall = Median(calls);
    state.counters["peak_MiB"] = g.burstPeakMiB;
    state.counters["faults_per_call"] = g.burstFaultsPerCall;
}

// Ten seconds of frames: the call and its memcpy differ by less than a shared machine's drift
// over a shorter run.
BENCHMARK(EncodeFramePaced)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(MeasuredCount(300));
BENCHMARK(EncodeFrameBurst)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(MeasuredCount(300));

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Frames();
    RawFile();
    // Rounds in which the plug-in, the command line and the encoder alone run one after the other,
    // so all three see the same load on a shared machine; the ratios use the medians over all
    // rounds. The engine-thread measurements, registered above, run before them.
    const int kRounds = MeasuredCount(5);
    for (int round = 0; round < kRounds; ++round)
        for (auto [name, run] :
             {std::pair{"PluginFromFile", &PluginFromFile}, std::pair{"CommandLineFromFile", &CommandLineFromFile},
              std::pair{"EncoderAlone", &EncoderAlone}})
            benchmark::RegisterBenchmark(name, run)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g.pluginRuns.empty()) g.pluginFps = kFramesPerRun / Median(g.pluginRuns);
    if (!g.commandLineRuns.empty()) g.commandLineFps = kFramesPerRun / Median(g.commandLineRuns);
    if (!g.encoderRuns.empty()) g.encoderFps = kFramesPerRun / Median(g.encoderRuns);
    std::printf("usable processors %u (of %u), encoder threads %u; medians of %zu interleaved rounds\n",
                EncoderThreads(), std::thread::hardware_concurrency(), EncoderThreads(), g.pluginRuns.size());
    auto same = [](const std::string& a, const std::string& b) { return !a.empty() && a == b ? "same" : "DIFFERENT"; };
    std::printf("settings, plug-in:      %s\n", g.pluginSettings.c_str());
    std::printf("settings, command line: %s (%s)\n", g.commandLineSettings.c_str(),
                same(g.pluginSettings, g.commandLineSettings));
    std::printf("settings, encoder alone: %s\n", same(g.pluginSettings, g.encoderSettings));
    if (g.pluginFps > 0 && g.commandLineFps > 0)
        std::printf("whole run, plug-in / command line: %.2f (%.1f / %.1f fps)\n", g.pluginFps / g.commandLineFps,
                    g.pluginFps, g.commandLineFps);
    if (!g.pluginCpu.empty() && !g.commandLineCpu.empty())
        std::printf("whole run, processor time a frame, command line / plug-in: %.2f (%.2f / %.2f ms)\n",
                    Median(g.commandLineCpu) / Median(g.pluginCpu), Median(g.commandLineCpu) * 1e3 / kFramesPerRun,
                    Median(g.pluginCpu) * 1e3 / kFramesPerRun);
    if (g.pluginFps > 0 && g.encoderFps > 0)
        std::printf("whole run, plug-in / encoder alone on converted frames: %.2f (%.1f fps)\n",
                    g.pluginFps / g.encoderFps, g.encoderFps);
    if (g.pacedCall > 0 && g.pacedMemcpy > 0)
        std::printf(
            "engine thread at 30 fps (real time), TALVE_EncodeFrame / memcpy: %.2f (%.3f / %.3f ms; each call against "
            "the memcpy beside it: %.2f), %u of %u frames dropped for back-pressure\n",
            g.pacedCall / g.pacedMemcpy, g.pacedCall * 1e3, g.pacedMemcpy * 1e3, g.pacedPairRatio, g.pacedDropped,
            g.pacedFrames);
    if (g.pacedCallCpu > 0 && g.pacedMemcpyCpu > 0)
        std::printf(
            "engine thread at 30 fps, its own running time, TALVE_EncodeFrame / memcpy: %.2f (%.3f / %.3f ms)\n",
            g.pacedCallCpu / g.pacedMemcpyCpu, g.pacedCallCpu * 1e3, g.pacedMemcpyCpu * 1e3);
    std::printf(
        "engine thread at 30 fps, inside the call: %.3f ms waiting for a processor (median), %.2f blocking waits and "
        "%.2f preemptions a call\n",
        g.pacedCallQueued * 1e3, g.pacedCallBlocks, g.pacedCallPreemptions);
    std::printf(
        "burst of 300 calls: %.3f ms a call, peak %.0f MiB above the start, %.1f page faults a call (the command "
        "line's whole process peaks at %.0f MiB)\n",
        g.burstCall * 1e3, g.burstPeakMiB, g.burstFaultsPerCall, g.commandLinePeakMiB);
    std::error_code ignored;
    std::filesystem::remove_all(Scratch(), ignored);
    return 0;
}
