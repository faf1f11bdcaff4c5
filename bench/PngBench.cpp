// The fast PNG writer beside the fastest public deflate coders and two general PNG encoders, on a
// game-like, a noisy and a flat 1080p frame, in one run. Every output is decoded with libpng and
// compared with its source before anything is timed.
//   fast           the product's writer with the kernels this processor gets
//   fast-portable  the same with the portable kernels only
//   isal-1         Up filter (the product's kernel), ISA-L level 1 zlib stream, PNG chunks
//   libdeflate-1   Up filter (the product's kernel), libdeflate level 1 zlib stream, PNG chunks
//   libpng-1       libpng, zlib level 1, Up filter
//   stb            stbi_write_png_to_mem at its default level
// The table gives each encoder's time and size against the fast writer (goal: ISA-L level 1 takes
// at least 2x the fast writer's time on every frame). Times are medians of interleaved rounds.
#include <isa-l.h>
#include <libdeflate.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "GameFrame.h"
#include "recording/images/png/FastPng.h"
#include "recording/images/png/FastPngInternal.h"
#include "ProcessFigures.h"

// Defined with the stb writer's implementation in the product; its header does not declare it.
extern "C" unsigned char* stbi_write_png_to_mem(const unsigned char* pixels, int strideBytes, int x, int y, int n,
                                                int* outLength);

namespace {

using bench::Median;

using namespace Kestrion::Tamsel;
using bench::FrameKind;

constexpr uint32_t kWidth = 1920, kHeight = 1080;
constexpr size_t kRowBytes = size_t{kWidth} * 4;
constexpr size_t kFilteredBytes = (kRowBytes + 1) * kHeight;

const std::vector<uint8_t>& Frame(FrameKind kind) {
    static const std::map<FrameKind, std::vector<uint8_t>> frames = [] {
        std::map<FrameKind, std::vector<uint8_t>> made;
        for (FrameKind k : {FrameKind::Game, FrameKind::Noisy, FrameKind::Flat})
            made[k] = bench::MakeFrame(k, kWidth, kHeight, 3);
        return made;
    }();
    return frames.at(kind);
}

using Png = std::vector<uint8_t>;

void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24), p[1] = static_cast<uint8_t>(v >> 16), p[2] = static_cast<uint8_t>(v >> 8),
    p[3] = static_cast<uint8_t>(v);
}

// Row 0 unfiltered, every later row Up, as the fast writer does; with the product's kernel.
void FilterRows(const uint8_t* rgba, uint8_t* out) {
    static const auto filterUp = FastPngKernelsFor(GetCpuFeatures()).filterUp;
    for (uint32_t y = 0; y < kHeight; ++y) {
        uint8_t* row = out + y * (kRowBytes + 1);
        const uint8_t* source = rgba + y * kRowBytes;
        row[0] = y == 0 ? 0 : 2;
        if (y == 0) std::memcpy(row + 1, source, kRowBytes);
        else filterUp(row + 1, source, source - kRowBytes, kRowBytes);
    }
}

// A whole RGBA file around a zlib stream: signature, IHDR, one IDAT, IEND.
template <typename Crc>
Png Wrap(const uint8_t* zlib, size_t size, Crc crc) {
    Png file(8 + 25 + 12 + size + 12);
    static const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    std::memcpy(file.data(), signature, 8);
    uint8_t* p = file.data() + 8;
    auto chunk = [&](const char* type, const uint8_t* data, size_t length) {
        PutBe32(p, static_cast<uint32_t>(length));
        std::memcpy(p + 4, type, 4);
        if (length) std::memcpy(p + 8, data, length);
        PutBe32(p + 8 + length, crc(p + 4, length + 4));
        p += 12 + length;
    };
    uint8_t header[13] = {};
    PutBe32(header, kWidth);
    PutBe32(header + 4, kHeight);
    header[8] = 8, header[9] = 6;
    chunk("IHDR", header, 13);
    chunk("IDAT", zlib, size);
    chunk("IEND", nullptr, 0);
    return file;
}

// Working buffers kept between calls, as the anchors keep theirs and as a recorder's worker keeps
// its own.
Png EncodeFast(const uint8_t* rgba) {
    static FastPngScratch scratch;
    Png file;
    if (!EncodeFastPng(rgba, kWidth, kHeight, file, scratch)) std::abort();
    return file;
}

Png EncodeFastPortable(const uint8_t* rgba) {
    static FastPngScratch scratch;
    Png file;
    if (!EncodeFastPngWith(PortableFastPngKernels(), rgba, kWidth, kHeight, file, scratch)) std::abort();
    return file;
}

Png EncodeIsal(const uint8_t* rgba) {
    static std::vector<uint8_t> filtered(kFilteredBytes), zlib(kFilteredBytes + kFilteredBytes / 8 + 1024),
        levelBuffer(ISAL_DEF_LVL1_DEFAULT);
    FilterRows(rgba, filtered.data());
    isal_zstream stream;
    isal_deflate_stateless_init(&stream);
    stream.level = 1;
    stream.level_buf = levelBuffer.data();
    stream.level_buf_size = static_cast<uint32_t>(levelBuffer.size());
    stream.gzip_flag = IGZIP_ZLIB;
    stream.end_of_stream = 1;
    stream.flush = NO_FLUSH;
    stream.next_in = filtered.data();
    stream.avail_in = static_cast<uint32_t>(filtered.size());
    stream.next_out = zlib.data();
    stream.avail_out = static_cast<uint32_t>(zlib.size());
    if (isal_deflate_stateless(&stream) != COMP_OK) std::abort();
    return Wrap(zlib.data(), stream.total_out,
                [](const uint8_t* data, size_t n) { return crc32_gzip_refl(0, data, n); });
}

Png EncodeLibdeflate(const uint8_t* rgba) {
    static std::vector<uint8_t> filtered(kFilteredBytes), zlib(kFilteredBytes + kFilteredBytes / 8 + 1024);
    static libdeflate_compressor* compressor = libdeflate_alloc_compressor(1);
    FilterRows(rgba, filtered.data());
    const size_t size =
        libdeflate_zlib_compress(compressor, filtered.data(), filtered.size(), zlib.data(), zlib.size());
    if (size == 0) std::abort();
    return Wrap(zlib.data(), size,
                [](const uint8_t* data, size_t n) { return static_cast<uint32_t>(libdeflate_crc32(0, data, n)); });
}

Png EncodeLibpng(const uint8_t* rgba) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Png out;
    if (setjmp(png_jmpbuf(png))) std::abort();
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t n) {
            auto* o = static_cast<Png*>(png_get_io_ptr(p));
            o->insert(o->end(), data, data + n);
        },
        nullptr);
    png_set_compression_level(png, 1);
    png_set_filter(png, 0, PNG_FILTER_UP);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_bytep> rows(kHeight);
    for (uint32_t y = 0; y < kHeight; ++y) rows[y] = const_cast<png_bytep>(rgba + y * kRowBytes);
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

Png EncodeStb(const uint8_t* rgba) {
    int length = 0;
    unsigned char* png = stbi_write_png_to_mem(rgba, kWidth * 4, kWidth, kHeight, 4, &length);
    if (png == nullptr) std::abort();
    Png out(png, png + length);
    std::free(png);
    return out;
}

struct Encoder {
    const char* name;
    Png (*encode)(const uint8_t*);
};

const Encoder kEncoders[] = {
    {"fast", EncodeFast},       {"fast-portable", EncodeFastPortable},
    {"isal-1", EncodeIsal},     {"libdeflate-1", EncodeLibdeflate},
    {"libpng-1", EncodeLibpng}, {"stb", EncodeStb},
};

// libpng decodes the file; it must give back exactly the source pixels.
bool DecodesToSource(const Png& file, const std::vector<uint8_t>& source) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return false;
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> decoded(PNG_IMAGE_SIZE(image));
    const bool read = png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return read && image.width == kWidth && image.height == kHeight && decoded == source;
}

using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
    InitFastPng();
    bool allDecode = true;
    const bool profiling = argc > 1 && std::strstr(argv[argc - 1], "--only=") != nullptr;
    for (FrameKind kind : {FrameKind::Game, FrameKind::Noisy, FrameKind::Flat})
        for (const Encoder& e : kEncoders)
            if (!profiling && !DecodesToSource(e.encode(Frame(kind).data()), Frame(kind))) {
                std::printf("%s on the %s frame does not decode to its source\n", e.name, bench::FrameKindName(kind));
                allDecode = false;
            }
    if (!allDecode) return 1;
    std::printf("every output decodes to its source\n");

    // Rounds in which every encoder codes every frame once, one after the other: on a shared
    // machine the load drifts, and interleaving lets each comparison see the same load.
    // --rounds=N; --only=<encoder> and --frame=<frame> narrow the run, for profiling one coder.
    int rounds = 15;
    std::string only, onlyFrame;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
        if (std::strncmp(argv[i], "--only=", 7) == 0) only = argv[i] + 7;
        if (std::strncmp(argv[i], "--frame=", 8) == 0) onlyFrame = argv[i] + 8;
    }
    std::map<std::pair<FrameKind, std::string>, std::vector<double>> seconds;
    std::map<std::pair<FrameKind, std::string>, size_t> bytes;
    for (int round = 0; round < rounds; ++round)
        for (FrameKind kind : {FrameKind::Game, FrameKind::Noisy, FrameKind::Flat})
            for (const Encoder& e : kEncoders) {
                if ((!only.empty() && ("," + only + ",").find(std::string(",") + e.name + ",") == std::string::npos) ||
                    (!onlyFrame.empty() && onlyFrame != bench::FrameKindName(kind)))
                    continue;
                const auto started = Clock::now();
                Png file = e.encode(Frame(kind).data());
                seconds[{kind, e.name}].push_back(std::chrono::duration<double>(Clock::now() - started).count());
                bytes[{kind, e.name}] = file.size();
            }

    std::printf("medians of %d interleaved rounds, one 1920x1080 frame each, one thread\n", rounds);
    std::printf("%-6s %-14s %9s %10s %11s %10s\n", "frame", "encoder", "ms", "bytes", "time/fast", "size/fast");
    for (FrameKind kind : {FrameKind::Game, FrameKind::Noisy, FrameKind::Flat}) {
        if (seconds.find({kind, "fast"}) == seconds.end()) continue;
        const double fast = Median(seconds[{kind, "fast"}]);
        const double fastBytes = static_cast<double>(bytes[{kind, "fast"}]);
        for (const Encoder& e : kEncoders) {
            if (seconds.find({kind, e.name}) == seconds.end()) continue;
            const double t = Median(seconds[{kind, e.name}]);
            std::printf("%-6s %-14s %9.2f %10zu %10.2fx %10.3f\n", bench::FrameKindName(kind), e.name, t * 1e3,
                        bytes[{kind, e.name}], t / fast, static_cast<double>(bytes[{kind, e.name}]) / fastBytes);
        }
    }
    return 0;
}
