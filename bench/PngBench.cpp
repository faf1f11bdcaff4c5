// The fast PNG writer beside two general-purpose PNG encoders on one 1080p frame, in one run:
// throughput in megapixels per second and output size, then both as ratios to the fast writer.
//   stb        stbi_write_png_to_mem at its default level
//   libpng-1   libpng, zlib level 1, Up filter (its fastest sensible setting)
//   libpng-6   libpng, default level and adaptive filtering
#include <benchmark/benchmark.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "recording/images/png/FastPng.h"
#include "recording/images/png/FastPngInternal.h"

// Defined with the stb writer's implementation in the product; its header does not declare it.
extern "C" unsigned char* stbi_write_png_to_mem(const unsigned char* pixels, int strideBytes, int x, int y, int n,
                                                int* outLength);

namespace {

using namespace Kestrion::Tamsel;

constexpr uint32_t kWidth = 1920, kHeight = 1080;

// Sky gradient, flat-shaded boxes and a disc, hard edges: what a rendered frame gives the
// coder. With grain, every pixel carries a little noise, as dithered or film-grain frames do.
std::vector<uint8_t> MakeFrame(bool grain) {
    std::vector<uint8_t> rgba(size_t{kWidth} * kHeight * 4);
    std::mt19937 random(11);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            uint8_t* p = &rgba[(size_t{y} * kWidth + x) * 4];
            int r = 60 + static_cast<int>(y * 120 / kHeight), g = 90 + static_cast<int>(y * 100 / kHeight), b = 200;
            if (y > kHeight * 2 / 3) r = 70, g = 110, b = 50;  // ground
            if (x > 300 && x < 700 && y > 400 && y < 900) r = 170, g = 60, b = 40;
            if (x > 1000 && x < 1150 && y > 200 && y < 820)
                r = 200 - static_cast<int>((x - 1000) / 2), g = 190, b = 180;
            const int dx = static_cast<int>(x) - 1500, dy = static_cast<int>(y) - 500;
            if (dx * dx + dy * dy < 180 * 180) r = 240, g = 220 - (dx * dx + dy * dy) / 400, b = 60;
            if (grain) {
                const int n = static_cast<int>(random() % 9) - 4;
                r += n, g += n, b += n;
            }
            p[0] = static_cast<uint8_t>(std::clamp(r, 0, 255));
            p[1] = static_cast<uint8_t>(std::clamp(g, 0, 255));
            p[2] = static_cast<uint8_t>(std::clamp(b, 0, 255));
            p[3] = 255;
        }
    return rgba;
}

const std::vector<uint8_t>& Frame(bool grain) {
    static const std::vector<uint8_t> plain = MakeFrame(false), grainy = MakeFrame(true);
    return grain ? grainy : plain;
}

size_t EncodeFast(const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> file;
    if (!EncodeFastPng(rgba.data(), kWidth, kHeight, file)) std::abort();
    return file.size();
}

size_t EncodeFastPortable(const std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> file;
    if (!EncodeFastPngWith(PortableFastPngKernels(), rgba.data(), kWidth, kHeight, file)) std::abort();
    return file.size();
}

size_t EncodeStb(const std::vector<uint8_t>& rgba) {
    int length = 0;
    unsigned char* png = stbi_write_png_to_mem(rgba.data(), kWidth * 4, kWidth, kHeight, 4, &length);
    if (png == nullptr) std::abort();
    std::free(png);
    return static_cast<size_t>(length);
}

size_t EncodeLibpng(const std::vector<uint8_t>& rgba, int level, bool upFilterOnly) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> out;
    if (setjmp(png_jmpbuf(png))) std::abort();
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* o = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_compression_level(png, level);
    if (upFilterOnly) png_set_filter(png, 0, PNG_FILTER_UP);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_bytep> rows(kHeight);
    for (uint32_t y = 0; y < kHeight; ++y) rows[y] = const_cast<png_bytep>(&rgba[size_t{y} * kWidth * 4]);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out.size();
}

struct Encoder {
    const char* name;
    size_t (*encode)(const std::vector<uint8_t>&);
};

const Encoder kEncoders[] = {
    {"fast", EncodeFast},
    {"fast-portable", EncodeFastPortable},
    {"stb", EncodeStb},
    {"libpng-1", [](const std::vector<uint8_t>& f) { return EncodeLibpng(f, 1, true); }},
    {"libpng-6", [](const std::vector<uint8_t>& f) { return EncodeLibpng(f, 6, false); }},
};

struct Result {
    double megapixelsPerSecond = 0;
    double bytes = 0;
};
std::map<std::string, std::map<std::string, Result>> g_results;  // image -> encoder -> result

void BM_Encode(benchmark::State& state, const Encoder& encoder, bool grain) {
    InitFastPng();
    const auto& frame = Frame(grain);
    size_t bytes = 0;
    for (auto _ : state) {
        bytes = encoder.encode(frame);
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["MP/s"] =
        benchmark::Counter(double(kWidth) * kHeight / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes"] = double(bytes);
}

// Keeps what the console shows, so the ratios can be printed after the last run.
class CollectingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();  // "png/<image>/<encoder>"
            const size_t a = name.find('/'), b = name.find('/', a + 1);
            if (a == std::string::npos || b == std::string::npos) continue;
            Result& r = g_results[name.substr(a + 1, b - a - 1)][name.substr(b + 1)];
            r.megapixelsPerSecond = run.counters.at("MP/s");
            r.bytes = run.counters.at("bytes");
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    for (bool grain : {false, true})
        for (const Encoder& e : kEncoders)
            benchmark::RegisterBenchmark(
                (std::string("png/") + (grain ? "scene+grain" : "scene") + "/" + e.name).c_str(),
                [&e, grain](benchmark::State& s) { BM_Encode(s, e, grain); })
                ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%-12s %-14s %10s %12s %14s %12s\n", "image", "encoder", "MP/s", "bytes", "fast speedup",
                "size/fast");
    for (const auto& [image, byEncoder] : g_results) {
        const auto fast = byEncoder.find("fast");
        if (fast == byEncoder.end()) continue;
        for (const auto& [encoder, r] : byEncoder)
            std::printf("%-12s %-14s %10.1f %12.0f %13.2fx %12.3f\n", image.c_str(), encoder.c_str(),
                        r.megapixelsPerSecond, r.bytes, fast->second.megapixelsPerSecond / r.megapixelsPerSecond,
                        r.bytes / fast->second.bytes);
    }
    return 0;
}
