#include "recording/images/png/FastPng.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "platform/CpuFeatures.h"
#include "recording/images/png/BitWriter.h"
#include "recording/images/png/ByteCursor.h"
#include "recording/images/png/EqualPixels.h"
#include "recording/images/png/FastPngInternal.h"
#include "recording/images/png/FixedHuffmanCode.h"
#include "recording/images/png/PngFraming.h"
#include "recording/images/png/StoredDeflate.h"

namespace Kestrion::Tamsel {

namespace {

// The smallest area the coder gets, see EncodeFastPngWith.
constexpr size_t kMinimumAreaSize = 128;

const FastPngKernels kPortableKernels{FilterUpScalar, Crc32Table, Adler32Scalar, EqualPixelsScalar};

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

// The codes of every pair of literal bytes, low byte first: the bits in the low 24 bits of an
// entry, their count above. A pixel's four literals are then two look-ups and one Put; the
// table (256 KiB) stays in the second-level cache.
class LiteralPairs {
public:
    explicit LiteralPairs(const FixedCode& fixed) : entries(new uint32_t[65536]) {
        for (unsigned second = 0; second < 256; ++second)
            for (unsigned first = 0; first < 256; ++first) {
                const unsigned count = unsigned{fixed.length[first]} + fixed.length[second];
                const uint32_t bits = uint32_t{fixed.code[first]} | uint32_t{fixed.code[second]} << fixed.length[first];
                entries[second << 8 | first] = (bits & 0xFFFFFFu) | count << 24;
                longest = std::max(longest, count);
            }
    }
    uint32_t operator[](uint32_t twoBytes) const { return entries[twoBytes]; }
    // Each pair's code fits its 24 bits, and a pixel's literals with a byte of pending bits fit
    // the bit buffer's 64 bits.
    bool Fits() const { return longest <= 24; }

private:
    std::unique_ptr<uint32_t[]> entries;
    unsigned longest = 0;
};

const LiteralPairs& GetLiteralPairs() {
    static const LiteralPairs pairs(GetFixedCode());
    return pairs;
}

struct PixelCode {
    uint64_t bits;
    unsigned count;
};

inline PixelCode LiteralPixel(const LiteralPairs& pairs, uint32_t pixel) {
    const uint32_t low = pairs[pixel & 0xFFFF], high = pairs[pixel >> 16];
    const unsigned lowCount = low >> 24;
    return {uint64_t{low & 0xFFFFFFu} | uint64_t{high & 0xFFFFFFu} << lowCount, lowCount + (high >> 24)};
}

// Consecutive mask bits equal to `set` from bit `at` on, up to bit `end`.
inline size_t Stretch(const uint64_t* mask, size_t at, size_t end, bool set) {
    size_t i = at;
    while (i < end) {
        uint64_t word = mask[i / 64] >> (i % 64);
        if (set) word = ~word;
        // Bits shifted in above the word's top read as a continuing stretch: the next word decides.
        const unsigned available = 64 - static_cast<unsigned>(i % 64);
        const unsigned length = word == 0 ? available : std::min<unsigned>(std::countr_zero(word), available);
        i += length;
        if (length < available) break;
    }
    return std::min(i, end) - at;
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

// A row equal to the one above filters to zeros: the common row of flat areas, seen by comparing
// the filtered row with itself one byte on (glibc's vector compare, from the first level cache).
bool FilteredRowIsZero(const uint8_t* px, size_t bytes) {
    return bytes == 0 || (px[0] == 0 && std::memcmp(px, px + 1, bytes - 1) == 0);
}

// Adler-32 after `count` zero bytes: the first sum stands still and the second gains it each time.
uint32_t Adler32AfterZeros(uint32_t adler, size_t count) {
    constexpr uint64_t kModulus = 65521;
    const uint64_t a = adler & 0xFFFF, b = adler >> 16;
    return static_cast<uint32_t>((b + count % kModulus * a) % kModulus << 16 | a);
}

// The equal-pixel mask of a row of one colour: every pixel but the first repeats its left one
// (bit 0 and the bits past the row clear, as the kernels leave them).
void MaskOfOneColour(uint64_t* mask, uint32_t width) {
    const size_t words = (size_t{width} + 63) / 64;
    std::fill_n(mask, words, ~uint64_t{0});
    if (width % 64 != 0) mask[words - 1] &= (uint64_t{1} << (width % 64)) - 1;
    mask[0] &= ~uint64_t{1};
}

// The one-pass coder; false when the stream does not fit the area. `filtered` has room for the
// filter byte and the row, with 4 readable bytes before the filter byte.
//
// A row is coded from its mask of pixels equal to their left neighbour: a stretch of unequal
// pixels goes out as literals, a stretch of k equal ones as runs of at most 63 pixels (252 bytes,
// the longest run), the last of them of k mod 63 pixels. That is the same token sequence as
// comparing each pixel with the previous one: a run ends at the limit or at the first pixel that
// differs, and after a run at the limit the next equal pixel starts another.
bool CompressRows(const FixedCode& fixed, const FastPngKernels& kernels, const uint8_t* rgba, uint32_t width,
                  uint32_t height, uint8_t* filtered, uint64_t* mask, uint8_t* area, size_t areaSize,
                  size_t& streamSize) {
    const LiteralPairs& literals = GetLiteralPairs();
    if (!literals.Fits()) return false;
    BitWriter out(area, area + areaSize);
    if (!out.PutBytes(kFixedHeader.data(), kFixedHeader.size())) return false;
    out.Put(kHeaderTailBits, kHeaderTailBitCount);

    constexpr size_t kMaxRunPixels = kMaxRun / 4;
    const size_t rowBytes = size_t{width} * 4;
    const unsigned singleRunCost = fixed.runLength[1];
    const uint64_t longRunBits = fixed.runBits[kMaxRunPixels];
    const unsigned longRunLength = fixed.runLength[kMaxRunPixels];
    uint32_t adler = 1;
    for (uint32_t y = 0; y < height && !out.Failed(); ++y) {
        FilterRow(kernels, rgba, rowBytes, y, filtered);
        const uint8_t* px = filtered + 1;
        if (FilteredRowIsZero(px, rowBytes)) {
            adler = Adler32AfterZeros(kernels.adler32(adler, filtered, 1), rowBytes);
            MaskOfOneColour(mask, width);
        } else {
            adler = kernels.adler32(adler, filtered, rowBytes + 1);
            kernels.equalPixels(px, width, mask);
        }
        out.Put(fixed.code[filtered[0]], fixed.length[filtered[0]]);
        out.Flush();
        // Bit 0 is always clear: every row begins with literals.
        size_t at = 0;
        while (at < width) {
            const size_t unequal = Stretch(mask, at, width, false);
            const uint8_t* first = px + 4 * at;
            out.PutEach(unequal, [&](size_t k) {
                const PixelCode code = LiteralPixel(literals, LoadPixel(first + 4 * k));
                return std::pair{code.bits, code.count};
            });
            at += unequal;
            if (at >= width) break;
            size_t equal = Stretch(mask, at, width, true);
            at += equal;
            for (; equal >= kMaxRunPixels; equal -= kMaxRunPixels) {
                out.Put(longRunBits, longRunLength);
                out.Flush();
            }
            if (equal == 0) continue;
            const PixelCode literal = LiteralPixel(literals, LoadPixel(px + 4 * (at - 1)));
            // A run of one pixel goes out as literals when they are shorter.
            if (equal == 1 && singleRunCost > literal.count) out.Put(literal.bits, literal.count);
            else out.Put(fixed.runBits[equal], fixed.runLength[equal]);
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
    if (features.sse2) kernels.equalPixels = EqualPixelsSse2;
    if (features.avx2) {
        kernels.filterUp = FilterUpAvx2;
        kernels.adler32 = Adler32Avx2;
        kernels.equalPixels = EqualPixelsAvx2;
    }
    return kernels;
}

void InitFastPng() {
    ActiveKernels();
    GetFixedCode();
    GetLiteralPairs();
}

namespace {

// Room for `count` elements: the kept buffer when it already holds that many, else a new kept one
// (or, when the scratch may not keep that much, the call's own `local` one). Null when memory runs
// out.
template <typename T>
T* Room(std::unique_ptr<T[]>& kept, size_t& keptCount, std::unique_ptr<T[]>& local, size_t count, bool keep) {
    if (keep) {
        if (keptCount < count) {
            kept.reset();
            keptCount = 0;
            kept.reset(new (std::nothrow) T[count]);
            if (kept) keptCount = count;
        }
        return kept.get();
    }
    local.reset(new (std::nothrow) T[count]);
    return local.get();
}

}  // namespace

bool EncodeFastPngWith(const FastPngKernels& kernels, const uint8_t* rgba, uint32_t width, uint32_t height,
                       std::vector<uint8_t>& file) {
    FastPngScratch scratch;
    return EncodeFastPngWith(kernels, rgba, width, height, file, scratch);
}

bool EncodeFastPngWith(const FastPngKernels& kernels, const uint8_t* rgba, uint32_t width, uint32_t height,
                       std::vector<uint8_t>& file, FastPngScratch& scratch) {
    // The checksums and pixel comparisons read words in host order.
    if constexpr (std::endian::native != std::endian::little) return false;
    // The header carries 16 bits per side.
    if (rgba == nullptr || width == 0 || height == 0 || width > 0xFFFFu || height > 0xFFFFu) return false;
    const FixedCode& fixed = GetFixedCode();
    if (!fixed.valid) return false;
    try {
        const size_t rowBytes = size_t{width} * 4;
        const size_t rawSize = (rowBytes + 1) * height;
        // The row buffer keeps 15 bytes in front of the filter byte, so the pixels start on 16
        // bytes and the bytes before the first pixel can be read.
        const size_t rowBufferSize = 16 + rowBytes + 32;
        const size_t maskWords = (size_t{width} + 63) / 64;
        // The area is about the size of the filtered frame, but never smaller than the fixed
        // block header with one short row after it: a frame of a few pixels is still coded.
        const size_t areaSize =
            std::max(((kPngHeaderSize + rawSize + 7) & ~size_t{7}) - kPngHeaderSize, kMinimumAreaSize);
        const bool keep = rowBufferSize + maskWords * 8 + areaSize <= FastPngScratch::kKeptBytes;
        std::unique_ptr<uint8_t[]> localRow, localArea;
        std::unique_ptr<uint64_t[]> localMask;
        uint8_t* rowBuffer = Room(scratch.rowBuffer, scratch.rowBufferBytes, localRow, rowBufferSize, keep);
        uint64_t* mask = Room(scratch.mask, scratch.maskWords, localMask, maskWords, keep);
        uint8_t* area = Room(scratch.area, scratch.areaBytes, localArea, areaSize, keep);
        if (!rowBuffer || !mask || !area) return false;
        // The row buffer starts out zero, bytes in front of the pixels included.
        std::memset(rowBuffer, 0, rowBufferSize);
        uint8_t* filtered = rowBuffer + 15;

        size_t streamSize = 0;
        if (CompressRows(fixed, kernels, rgba, width, height, filtered, mask, area, areaSize, streamSize)) {
            if (streamSize > 0x7FFFFFFFu) return false;  // a PNG chunk holds at most 2^31 - 1 bytes
            file.resize(kPngHeaderSize + streamSize + kPngTrailerSize);
            std::memcpy(file.data() + kPngHeaderSize, area, streamSize);
        } else {
            localArea.reset();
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

bool EncodeFastPng(const uint8_t* rgba, uint32_t width, uint32_t height, std::vector<uint8_t>& file,
                   FastPngScratch& scratch) {
    return EncodeFastPngWith(ActiveKernels(), rgba, width, height, file, scratch);
}

}  // namespace Kestrion::Tamsel
