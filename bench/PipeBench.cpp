// Throughput of the named-pipe recorder against a plain write loop into the same kind of pipe,
// with a reader thread draining the other end: what the recorder costs on top of the copy
// through the kernel.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include "Scene.h"
#include "recording/pipe/VideoRecordNamedPipe.h"

using Kestrion::Tamsel::VideoRecordNamedPipe;

namespace {

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr size_t kFrameBytes = size_t{kWidth} * kHeight * 4;

// A pipe with a large kernel buffer and a thread that reads everything until end of stream.
class DrainedPipe {
public:
    DrainedPipe() {
        if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
        reader = std::thread([fd = ends[0]] {
            std::vector<char> buffer(1 << 20);
            while (read(fd, buffer.data(), buffer.size()) > 0) {
            }
            close(fd);
        });
    }
    ~DrainedPipe() {
        if (ends[1] >= 0) close(ends[1]);
        reader.join();
    }
    // Hands the write end over; whoever takes it closes it.
    int TakeWriteEnd() {
        int fd = ends[1];
        ends[1] = -1;
        return fd;
    }
    int WriteEnd() const { return ends[1]; }

private:
    int ends[2] = {-1, -1};
    std::thread reader;
};

const std::vector<uint8_t>& SceneFrame() {
    static const auto frame = standin::RenderScene(kWidth, kHeight, 5, {standin::PixelOrder::Bgra});
    return frame;
}

void PipeRecorder(benchmark::State& state) {
    DrainedPipe pipe;
    {
        VideoRecordNamedPipe recorder;
        recorder.Initialise(reinterpret_cast<HANDLE>(static_cast<intptr_t>(pipe.TakeWriteEnd())), kWidth, kHeight,
                            30.0f, 0, VideoRecordNamedPipe::kRgb32, 0);
        recorder.Start();
        for (auto _ : state) recorder.EncodeFrame(SceneFrame().data(), nullptr, 0);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}

void PlainWriteLoop(benchmark::State& state) {
    DrainedPipe pipe;
    const auto* bytes = SceneFrame().data();
    for (auto _ : state) {
        for (size_t done = 0; done < kFrameBytes;) {
            ssize_t n = write(pipe.WriteEnd(), bytes + done, kFrameBytes - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}

}  // namespace

BENCHMARK(PipeRecorder)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PlainWriteLoop)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
