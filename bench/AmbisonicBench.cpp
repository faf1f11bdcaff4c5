// Mono-to-ambisonic expansion against the cheapest way to fill the same output: a memcpy of it.
// The expansion reads 1/channels of what memcpy reads and writes the same, so a ratio near or
// below 1 means it runs at the speed of memory. The ratios are printed after the table.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/CpuFeatures.h"
#include "plugin/Exports.h"
#include "BenchSmoke.h"

namespace {

constexpr int32_t kSamples = 48000;  // one second of a 48 kHz source per call
constexpr int32_t kAcnOrder = 1;

int32_t Channels(int64_t order) { return static_cast<int32_t>((order + 1) * (order + 1)); }

std::vector<float> Noise(size_t count) {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> samples(count);
    for (float& s : samples) s = value(random);
    return samples;
}

void EncodeMonoToAmbisonic(benchmark::State& state) {
    const int32_t order = static_cast<int32_t>(state.range(0));
    void* source = TALVE_AddAmbisonicSourceInstance(16);
    const std::vector<float> factors(16, 1.0f);
    TALVE_UpdateAmbisonicWeights(source, 0.6f, 0.2f, order, kAcnOrder, factors.data());
    const std::vector<float> input = Noise(kSamples);
    std::vector<float> output(static_cast<size_t>(kSamples) * Channels(order));
    for (auto _ : state) {
        TALVE_EncodeMonoToAmbisonic(source, input.data(), 0, kSamples, 1, output.data(), 0, 0, order);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(output.size() * sizeof(float)));
    TALVE_RemoveAmbisonicSourceInstance(source);
}

void MemcpyOfTheSameOutput(benchmark::State& state) {
    const size_t count = static_cast<size_t>(kSamples) * Channels(state.range(0));
    const std::vector<float> from = Noise(count);
    std::vector<float> to(count);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), count * sizeof(float));
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(count * sizeof(float)));
}

// Rounds in which each expansion runs right beside its memcpy: the machine is shared, so both
// see the same load, and the ratios use the medians over the rounds.
void Register() {
    const int kRounds = MeasuredCount(7);
    for (int round = 0; round < kRounds; ++round)
        for (int64_t order : {1, 2, 3}) {
            benchmark::RegisterBenchmark("EncodeMonoToAmbisonic", EncodeMonoToAmbisonic)
                ->ArgName("order")
                ->Arg(order)
                ->MinTime(0.05);
            benchmark::RegisterBenchmark("MemcpyOfTheSameOutput", MemcpyOfTheSameOutput)
                ->ArgName("order")
                ->Arg(order)
                ->MinTime(0.05);
        }
}

// Shows the usual table and keeps each run's time per call, keyed by benchmark and order.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            times_[{run.run_name.function_name, run.run_name.args}].push_back(run.GetAdjustedRealTime());
        }
    }

    void PrintRatios() const {
        for (const char* order : {"order:1", "order:2", "order:3"}) {
            const auto encode = times_.find({"EncodeMonoToAmbisonic", order});
            const auto floor = times_.find({"MemcpyOfTheSameOutput", order});
            if (encode == times_.end() || floor == times_.end()) continue;
            const double anchor = Median(floor->second);
            if (anchor <= 0) continue;
            std::printf("%s: expansion takes %.2f x the time of a memcpy of its output (medians of %zu rounds)\n",
                        order, Median(encode->second) / anchor, encode->second.size());
        }
    }

private:
    static double Median(std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
    std::map<std::pair<std::string, std::string>, std::vector<double>> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Register();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& features = Kestrion::Tamsel::GetCpuFeatures();
    std::printf("one thread; the expansion's vectors: %s\n", features.avx2 ? "AVX2" : features.sse2 ? "SSE2" : "none");
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
