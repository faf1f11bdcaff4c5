#include "recording/images/png/FastPng.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "platform/CpuFeatures.h"
#include "recording/images/png/BitWriter.h"
#include "recording/images/png/ByteCursor.h"
#include "recording/images/png/FastPngInternal.h"
#include "recording/images/png/FixedHuffmanCode.h"
#include "recording/images/png/PngFraming.h"
#include "recording/images/png/StoredDeflate.h"

namespace Kestrion::Tamsel {

namespace {

// The smallest area the coder gets, see EncodeFastPngWith.
constexpr size_t kMinimumAreaSize = 128;

const FastPngKernels kPortableKernels{FilterUpScalar, Crc32Table, Adler32Scalar};

// Chosen once from the CPU feature record.
const FastPngKernels& ActiveKernels() {
    static const FastPngKernels kernels = FastPngKernelsFor(GetCpuFeatures());
    return kernels;
}

uint32_t LoadPixel(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void PutLiteralPixel(BitWriter& out, const FixedCode& fixed, const uint8_t* p) {
    const unsigned l0 = fixed.length[p[0]], l1 = fixed.length[p[1]], l2 = fixed.length[p[2]];
    const uint64_t bits = uint64_t{fixed.code[p[0]]} | uint64_t{fixed.code[p[1]]} << l0 |
                          uint64_t{fixed.code[p[2]]} << (l0 + l1) | uint64_t{fixed.code[p[3]]} << (l0 + l1 + l2);
    out.Put(bits, l0 + l1 + l2 + fixed.length[p[3]]);
}

// Each row is filtered into a one-row buffer just before it is coded: the coder never needs
// more than the row itself, and the frame-sized work buffer this saves is the writer's largest
// cost after the coding (every page of a fresh buffer is a fault).
void FilterRow(const FastPngKernels& k, const uint8_t* rgba, size_t rowBytes, uint32_t y, uint8_t* out) {
    const uint8_t* row = rgba + y * rowBytes;
    if (y == 0) {
        out[0] = 0;
        std::memcpy(out + 1, row, rowBytes);
    } else {
        out[0] = 2;
        k.filterUp(out + 1, row, row - rowBytes, rowBytes);
    }
}

// The one-pass coder; false when the stream does not fit the area.
bool CompressRows(const FixedCode& fixed, const FastPngKernels& kernels, const uint8_t* rgba, uint32_t width,
                  uint32_t height, uint8_t* filtered, uint8_t* area, size_t areaSize, size_t& streamSize) {
    BitWriter out(area, area + areaSize);
    if (!out.PutBytes(kFixedHeader.data(), kFixedHeader.size())) return false;
    out.Put(kHeaderTailBits, kHeaderTailBitCount);

    const size_t rowBytes = size_t{width} * 4;
    const unsigned singleRunCost = fixed.runLength[1];
    uint32_t adler = 1;
    for (uint32_t y = 0; y < height && !out.Failed(); ++y) {
        FilterRow(kernels, rgba, rowBytes, y, filtered);
        adler = kernels.adler32(adler, filtered, rowBytes + 1);
        out.Put(fixed.code[filtered[0]], fixed.length[filtered[0]]);
        out.Flush();
        const uint8_t* px = filtered + 1;
        PutLiteralPixel(out, fixed, px);
        out.Flush();
        uint32_t previous = LoadPixel(px);
        size_t at = 4;
        while (at < rowBytes) {
            const uint32_t pixel = LoadPixel(px + at);
            if (pixel == previous) {
                const size_t left = rowBytes - at;
                const size_t limit = left < kMaxRun ? left : kMaxRun;
                size_t run = 4;
                while (run < limit && LoadPixel(px + at + run) == previous) run += 4;
                const uint8_t* p = px + at;
                if (run == 4 && singleRunCost > unsigned{fixed.length[p[0]]} + fixed.length[p[1]] + fixed.length[p[2]] +
                                                    fixed.length[p[3]]) {
                    PutLiteralPixel(out, fixed, p);
                } else {
                    out.Put(fixed.runBits[run / 4], fixed.runLength[run / 4]);
                }
                at += run;
            } else {
                PutLiteralPixel(out, fixed, px + at);
                previous = pixel;
                at += 4;
            }
            out.Flush();
        }
    }
    out.Put(fixed.code[kEndOfBlock], fixed.length[kEndOfBlock]);
    out.AlignToByte();
    uint8_t trailer[4];
    StoreBe32(trailer, adler);
    out.PutBytes(trailer, 4);
    if (out.Failed()) return false;
    streamSize = out.Size();
    return true;
}

}  // namespace

const FastPngKernels& PortableFastPngKernels() { return kPortableKernels; }

FastPngKernels FastPngKernelsFor(const CpuFeatures& features) {
    FastPngKernels kernels = kPortableKernels;
    if (features.sse41) kernels.filterUp = FilterUpSse41;
    if (features.pclmulqdq && features.sse41) kernels.crc32 = Crc32Pclmul;
    if (features.ssse3) kernels.adler32 = Adler32Ssse3;
    return kernels;
}

void InitFastPng() {
    ActiveKernels();
    GetFixedCode();
}

bool EncodeFastPngWith(const FastPngKernels& kernels, const uint8_t* rgba, uint32_t width, uint32_t height,
                       std::vector<uint8_t>& file) {
    // The checksums and pixel comparisons read words in host order.
    if constexpr (std::endian::native != std::endian::little) return false;
    // The header carries 16 bits per side.
    if (rgba == nullptr || width == 0 || height == 0 || width > 0xFFFFu || height > 0xFFFFu) return false;
    const FixedCode& fixed = GetFixedCode();
    if (!fixed.valid) return false;
    try {
        const size_t rowBytes = size_t{width} * 4;
        const size_t rawSize = (rowBytes + 1) * height;
        std::unique_ptr<uint8_t[]> filtered(new (std::nothrow) uint8_t[rowBytes + 1 + 7]);
        // The area is about the size of the filtered frame, but never smaller than the fixed
        // block header with one short row after it: a frame of a few pixels is still coded.
        const size_t areaSize =
            std::max(((kPngHeaderSize + rawSize + 7) & ~size_t{7}) - kPngHeaderSize, kMinimumAreaSize);
        std::unique_ptr<uint8_t[]> area(new (std::nothrow) uint8_t[areaSize]);
        if (!filtered || !area) return false;

        size_t streamSize = 0;
        if (CompressRows(fixed, kernels, rgba, width, height, filtered.get(), area.get(), areaSize, streamSize)) {
            if (streamSize > 0x7FFFFFFFu) return false;  // a PNG chunk holds at most 2^31 - 1 bytes
            file.resize(kPngHeaderSize + streamSize + kPngTrailerSize);
            std::memcpy(file.data() + kPngHeaderSize, area.get(), streamSize);
        } else {
            area.reset();
            streamSize = StoredStreamSize(rawSize);
            if (streamSize > 0x7FFFFFFFu) return false;
            file.resize(kPngHeaderSize + streamSize + kPngTrailerSize);
            StoreRows(kernels, rgba, width, height, file.data() + kPngHeaderSize);
        }

        WritePngHeader(file.data(), width, height, static_cast<uint32_t>(streamSize), kernels);
        WritePngTrailer(file.data(), streamSize, kernels);
        return true;
    } catch (...) {
        return false;
    }
}

bool EncodeFastPng(const uint8_t* rgba, uint32_t width, uint32_t height, std::vector<uint8_t>& file) {
    return EncodeFastPngWith(ActiveKernels(), rgba, width, height, file);
}

}  // namespace Kestrion::Tamsel
