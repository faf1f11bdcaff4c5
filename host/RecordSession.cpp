#include "RecordSession.h"

#include <bit>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <unistd.h>
#include <vector>

#include "Outputs.h"
#include "PluginApi.h"
#include "ToneFeed.h"
#include "scene/Scene.h"

namespace standin {
namespace {

using Clock = std::chrono::steady_clock;

// A frame stops being due only while the recorder cannot take one (queue full, memory low);
// this long without room means it never will.
constexpr auto kStallLimit = std::chrono::seconds(60);
constexpr auto kCompletionLimit = std::chrono::seconds(600);

// Where frames come from. Today the stand-in draws into memory and hands the pixels over with
// TALVE_EncodeFrame; a render-thread source that draws into a texture and issues the capture
// render event goes beside it.
class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual void Submit(int32_t handle, uint32_t frameNumber) = 0;
};

class MemoryFrameSource : public FrameSource {
public:
    MemoryFrameSource(PluginApi& pluginApi, const Options& options, PixelOrder order)
        : api(pluginApi),
          width(options.width),
          height(options.height),
          pixels(size_t{options.width} * options.height * 4) {
        scene.order = order;
    }

    void Submit(int32_t handle, uint32_t frameNumber) override {
        DrawScene(pixels.data(), width, height, frameNumber, scene);
        api.EncodeFrame(handle, pixels.data());
    }

private:
    PluginApi& api;
    uint32_t width, height;
    SceneOptions scene;
    std::vector<uint8_t> pixels;
};

class ProgressLine {
public:
    ProgressLine(PluginApi& pluginApi, int32_t recording, const Options& options, bool countsEncoded)
        : api(pluginApi),
          handle(recording),
          total(options.frames),
          quiet(options.quiet),
          countsEncoded(countsEncoded),
          terminal(isatty(2) == 1) {}

    void Update(uint32_t handedIn, const char* phase, bool force = false) {
        if (quiet) return;
        auto now = Clock::now();
        auto interval = terminal ? std::chrono::milliseconds(200) : std::chrono::milliseconds(1000);
        if (!force && now - lastPrint < interval) return;
        lastPrint = now;
        std::fprintf(stderr, "%s%-9s frames %u/%u", terminal ? "\r" : "", phase, handedIn, total);
        if (countsEncoded)
            std::fprintf(stderr, "  encoded %u  failed %u", api.GetNumEncodedFrames(handle),
                         api.GetNumDroppedEncoderFrames(handle));
        std::fprintf(stderr, "  dropped %u", api.GetNumDroppedFrames(handle));
        uint32_t capacity = api.GetBufferSize(handle);
        if (capacity != 0)
            std::fprintf(stderr, "  buffered %u/%u  workers %d/%u", api.GetBufferedFrames(handle), capacity,
                         std::popcount(api.GetActiveWorkers(handle)), api.GetMaxWorkers(handle));
        std::fprintf(stderr, "%s", terminal ? "   " : "\n");
        printed = true;
    }

    void End() {
        if (printed && terminal) std::fprintf(stderr, "\n");
    }

private:
    PluginApi& api;
    int32_t handle;
    uint32_t total;
    bool quiet, countsEncoded, terminal;
    bool printed = false;
    Clock::time_point lastPrint{};
};

// The scripting thread's loop. Returns false when the recorder stopped taking frames.
bool HandFramesIn(PluginApi& api, int32_t handle, const Options& options, FrameSource& source, ProgressLine& progress,
                  uint32_t& handedIn) {
    const auto enginePeriod =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / options.engineRate));
    auto nextEngineFrame = Clock::now();
    auto lastAccepted = Clock::now();
    while (handedIn < options.frames) {
        if (options.realTime) {
            // One engine frame per period; the recorder's clock says which ones are recorded.
            std::this_thread::sleep_until(nextEngineFrame);
            nextEngineFrame += enginePeriod;
        }
        if (api.IsNewFrameDue(handle)) {
            source.Submit(handle, handedIn++);
            lastAccepted = Clock::now();
        } else {
            if (Clock::now() - lastAccepted > kStallLimit) return false;
            if (!options.realTime) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        progress.Update(handedIn, "recording");
    }
    return true;
}

bool WaitForCompletion(PluginApi& api, int32_t handle, ProgressLine& progress, uint32_t handedIn) {
    auto deadline = Clock::now() + kCompletionLimit;
    while (!api.IsFileWritingComplete(handle)) {
        if (Clock::now() > deadline) return false;
        progress.Update(handedIn, "finishing");
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

int RunRecording(const Options& options, std::ostream& out) {
    PluginApi api(options.libraryPath.empty() ? DefaultPluginPath() : options.libraryPath);
    if (!api.Init()) {
        out << "talve-record: the plug-in did not initialise\n";
        return 1;
    }
    auto output = MakeOutput(options);
    Creation creation = output->Create(api);
    if (creation.handle < 0) {
        api.Deinit();
        out << "talve-record: " << creation.error << "\n";
        return creation.unavailable ? 2 : 1;
    }
    const int32_t handle = creation.handle;
    out << "recording " << options.frames << " frames of " << options.width << "x" << options.height << " at "
        << options.frameRate << " fps as " << FormatName(options.format) << " ("
        << (options.realTime ? "real-time" : "fixed-rate") << ", plug-in " << api.GetPluginVersion() << ")"
        << std::endl;  // before the progress line on the other stream

    ProgressLine progress(api, handle, options, output->CountsEncodedFrames());
    MemoryFrameSource source(api, options, output->Order());
    RunCounts counts;
    auto started = Clock::now();
    api.Start(handle);
    std::optional<ToneFeed> tone;
    if (output->HasAudio()) tone.emplace(api, handle);

    bool tookEverything = HandFramesIn(api, handle, options, source, progress, counts.handedIn);
    tone.reset();
    api.Stop(handle, options.discard);
    bool completed = WaitForCompletion(api, handle, progress, counts.handedIn);
    progress.Update(counts.handedIn, completed ? "done" : "stuck", true);
    progress.End();

    counts.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    counts.encoded = api.GetNumEncodedFrames(handle);
    counts.failed = api.GetNumDroppedEncoderFrames(handle);
    counts.dropped = api.GetNumDroppedFrames(handle);
    api.FreeRecorder(handle);
    api.Deinit();

    if (!tookEverything) out << "talve-record: the recorder stopped taking frames\n";
    if (!completed) out << "talve-record: the recording did not complete\n";
    bool delivered = output->Finish(counts, out);
    out << "handed in " << counts.handedIn << " frames in " << counts.seconds << " s";
    if (output->CountsEncodedFrames()) out << "; encoded " << counts.encoded << ", failed " << counts.failed;
    out << ", dropped by the clock " << counts.dropped << "\n";
    bool failed = !tookEverything || !completed || !delivered || counts.failed != 0;
    return failed ? 1 : 0;
}

}  // namespace standin
