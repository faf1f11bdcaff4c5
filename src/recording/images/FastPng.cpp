#include <algorithm>
#include "recording/images/FastPng.h"

#include "platform/WideText.h"

#include <array>
#include <atomic>
#include <bit>
#include <cpuid.h>
#include <cstdio>
#include <cstring>
#include <immintrin.h>
#include <memory>
#include <mutex>

#include "recording/images/Checksums.h"
#include "recording/images/FastPngInternal.h"

namespace Kestrion::Tamsel {

namespace {

// ---------------------------------------------------------------------------------------------
// Processor features and kernel choice

CpuFeatures g_cpuFeatures{};
std::once_flag g_cpuFeaturesOnce;

const FastPngKernels kPortableKernels{FilterUpScalar, Crc32Table, Adler32Scalar};
const FastPngKernels kSimdKernels{FilterUpSimd, Crc32Table, Adler32Simd};
const FastPngKernels kSimdClmulKernels{FilterUpSimd, Crc32Clmul, Adler32Simd};

// Until InitFastPng has looked at the processor, only the portable kernels are safe.
std::atomic<const FastPngKernels*> g_activeKernels{&kPortableKernels};

CpuFeatures QueryCpuFeatures() {
    CpuFeatures f{};
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const unsigned highestLeaf = __get_cpuid_max(0, nullptr);
    if (highestLeaf >= 1) {
        __cpuid(1, eax, ebx, ecx, edx);
        f.sse = (edx >> 25) & 1u;
        f.sse2 = (edx >> 26) & 1u;
        f.sse3 = (ecx >> 0) & 1u;
        f.pclmulqdq = (ecx >> 1) & 1u;
        f.ssse3 = (ecx >> 9) & 1u;
        f.sse41 = (ecx >> 19) & 1u;
        f.sse42 = (ecx >> 20) & 1u;
        f.avx = (ecx >> 28) & 1u;
    }
    if (highestLeaf >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        f.avx2 = (ebx >> 5) & 1u;
    }
    f.initialised = true;
    return f;
}

bool HasSimd(const CpuFeatures& f) { return f.sse && f.sse2 && f.sse3 && f.ssse3 && f.sse41; }

// ---------------------------------------------------------------------------------------------
// The fixed Huffman code. The block header is a constant; the code lengths it defines are read
// back out of it once, so the header and the table the coder uses can never disagree.

constexpr std::array<uint8_t, 61> kFixedHeader = {
    0x78, 0x01, 0xe5, 0xc4, 0x63, 0xb4, 0x25, 0x67, 0xda, 0x80, 0xe1, 0xfb, 0x79, 0xab, 0x6a, 0xf3,
    0xd8, 0xe7, 0xb4, 0x6d, 0xc4, 0xb6, 0x33, 0x33, 0x49, 0x06, 0xc9, 0xd8, 0xb6, 0x6d, 0xdb, 0xb6,
    0x11, 0x8c, 0x62, 0xdb, 0x66, 0xdb, 0x3c, 0x7d, 0xac, 0xcd, 0xaa, 0x7a, 0x9f, 0x6f, 0xd5, 0x8f,
    0xb3, 0xd6, 0x5e, 0xbd, 0x3a, 0x99, 0x68, 0xa6, 0x67, 0xbe, 0xf7, 0xc7, 0x75};
// The header's last two bits (1, then 0) do not fill a byte; the coder starts with them pending.
constexpr uint64_t kHeaderTailBits = 0b01;
constexpr unsigned kHeaderTailBitCount = 2;
constexpr size_t kHeaderBlockBits = 474;  // after the two zlib bytes

constexpr unsigned kLiteralCodes = 285;
constexpr unsigned kDistanceCodes = 5;
constexpr unsigned kEndOfBlock = 256;
constexpr unsigned kMaxRun = 252;

struct FixedCode {
    bool valid = false;
    std::array<uint16_t, kLiteralCodes> code{};  // bit-reversed, ready to send LSB first
    std::array<uint8_t, kLiteralCodes> length{};
    // Run of 4 × i bytes: length symbol, extra bits and the one-bit distance code, as one field.
    std::array<uint32_t, kMaxRun / 4 + 1> runBits{};
    std::array<uint8_t, kMaxRun / 4 + 1> runLength{};
};

class HeaderReader {
public:
    bool Read(unsigned count, uint32_t& value) {
        value = 0;
        for (unsigned i = 0; i < count; ++i) {
            if (position_ >= kHeaderBlockBits) return false;
            const size_t byte = 2 + position_ / 8;
            const unsigned bit = byte < kFixedHeader.size() ? (kFixedHeader[byte] >> (position_ % 8)) & 1u
                                                            : (kHeaderTailBits >> (position_ % 8)) & 1u;
            value |= bit << i;
            ++position_;
        }
        return true;
    }
    size_t Position() const { return position_; }

private:
    size_t position_ = 0;
};

// Canonical codes (most significant bit first) for the given lengths; lengths up to 15.
template <size_t N>
std::array<uint16_t, N> CanonicalCodes(const std::array<uint8_t, N>& lengths) {
    std::array<uint16_t, 16> count{}, next{};
    for (uint8_t l : lengths) ++count[l];
    count[0] = 0;
    uint16_t code = 0;
    for (size_t bits = 1; bits < 16; ++bits) {
        code = static_cast<uint16_t>((code + count[bits - 1]) << 1);
        next[bits] = code;
    }
    std::array<uint16_t, N> codes{};
    for (size_t s = 0; s < N; ++s) {
        if (lengths[s] != 0) codes[s] = next[lengths[s]]++;
    }
    return codes;
}

template <size_t N>
bool DecodeSymbol(HeaderReader& reader, const std::array<uint8_t, N>& lengths, const std::array<uint16_t, N>& codes,
                  unsigned& symbol) {
    uint32_t code = 0;
    for (unsigned length = 1; length <= 15; ++length) {
        uint32_t bit;
        if (!reader.Read(1, bit)) return false;
        code = code << 1 | bit;
        for (size_t s = 0; s < N; ++s) {
            if (lengths[s] == length && codes[s] == code) {
                symbol = static_cast<unsigned>(s);
                return true;
            }
        }
    }
    return false;
}

uint16_t Reverse(uint16_t code, unsigned length) {
    uint16_t out = 0;
    for (unsigned i = 0; i < length; ++i) out = static_cast<uint16_t>(out << 1 | ((code >> i) & 1u));
    return out;
}

// Length symbol and extra bits of a match length (3 to 257), from the deflate length table.
void LengthSymbol(unsigned length, unsigned& symbol, unsigned& extraBits, unsigned& extraValue) {
    static constexpr std::array<uint16_t, 28> base = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23,
                                                      27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227};
    static constexpr std::array<uint8_t, 28> extra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                                      2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
    unsigned i = 27;
    while (base[i] > length) --i;
    symbol = 257 + i;
    extraBits = extra[i];
    extraValue = length - base[i];
}

FixedCode BuildFixedCode() {
    FixedCode fixed;
    HeaderReader reader;
    uint32_t final = 0, type = 0, hlit = 0, hdist = 0, hclen = 0;
    if (!reader.Read(1, final) || !reader.Read(2, type) || !reader.Read(5, hlit) || !reader.Read(5, hdist) ||
        !reader.Read(4, hclen))
        return fixed;
    if (final != 1 || type != 2 || hlit + 257 != kLiteralCodes || hdist + 1 != kDistanceCodes) return fixed;

    static constexpr std::array<uint8_t, 19> order = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    std::array<uint8_t, 19> clLengths{};
    for (uint32_t i = 0; i < hclen + 4; ++i) {
        uint32_t v;
        if (!reader.Read(3, v)) return fixed;
        clLengths[order[i]] = static_cast<uint8_t>(v);
    }
    const auto clCodes = CanonicalCodes(clLengths);

    std::array<uint8_t, kLiteralCodes + kDistanceCodes> lengths{};
    size_t n = 0;
    while (n < lengths.size()) {
        unsigned symbol;
        if (!DecodeSymbol(reader, clLengths, clCodes, symbol)) return fixed;
        uint32_t repeat = 1, extra = 0;
        uint8_t value = static_cast<uint8_t>(symbol);
        if (symbol == 16) {
            if (n == 0 || !reader.Read(2, extra)) return fixed;
            value = lengths[n - 1];
            repeat = 3 + extra;
        } else if (symbol == 17 || symbol == 18) {
            if (!reader.Read(symbol == 17 ? 3 : 7, extra)) return fixed;
            value = 0;
            repeat = (symbol == 17 ? 3 : 11) + extra;
        }
        if (n + repeat > lengths.size()) return fixed;
        for (uint32_t i = 0; i < repeat; ++i) lengths[n++] = value;
    }
    if (reader.Position() != kHeaderBlockBits) return fixed;

    // The coder sends every match at distance 4 as distance code 3, which must be the one-bit 0.
    std::array<uint8_t, kDistanceCodes> distLengths{};
    std::copy(lengths.begin() + kLiteralCodes, lengths.end(), distLengths.begin());
    const auto distCodes = CanonicalCodes(distLengths);
    if (distLengths[3] != 1 || distCodes[3] != 0) return fixed;

    std::copy(lengths.begin(), lengths.begin() + kLiteralCodes, fixed.length.begin());
    const auto codes = CanonicalCodes(fixed.length);
    for (size_t s = 0; s < kLiteralCodes; ++s) {
        if (s <= kEndOfBlock && fixed.length[s] == 0) return fixed;
        fixed.code[s] = Reverse(codes[s], fixed.length[s]);
    }
    for (unsigned run = 4; run <= kMaxRun; run += 4) {
        unsigned symbol, extraBits, extraValue;
        LengthSymbol(run, symbol, extraBits, extraValue);
        const unsigned codeLength = fixed.length[symbol];
        if (codeLength == 0) return fixed;
        // The distance code's single bit is a 0 above the extra bits.
        fixed.runBits[run / 4] = fixed.code[symbol] | extraValue << codeLength;
        fixed.runLength[run / 4] = static_cast<uint8_t>(codeLength + extraBits + 1);
    }
    fixed.valid = true;
    return fixed;
}

const FixedCode& GetFixedCode() {
    static const FixedCode fixed = BuildFixedCode();
    return fixed;
}

// ---------------------------------------------------------------------------------------------
// Bit output: a 64-bit buffer flushed a word at a time while the area has room for a whole
// word, a byte at a time near its end, so the stream fails exactly when it does not fit.

class BitWriter {
public:
    BitWriter(uint8_t* begin, uint8_t* end) : begin_(begin), pos_(begin), end_(end) {}

    bool PutBytes(const uint8_t* data, size_t size) {
        if (static_cast<size_t>(end_ - pos_) < size) return Fail();
        std::memcpy(pos_, data, size);
        pos_ += size;
        return true;
    }
    // At most 56 bits may be pending after a Put; callers Flush between groups.
    void Put(uint64_t value, unsigned count) {
        bits_ |= value << count_;
        count_ += count;
    }
    void Flush() {
        if (end_ - pos_ >= 8) {
            std::memcpy(pos_, &bits_, 8);
            const unsigned bytes = count_ >> 3;
            pos_ += bytes;
            bits_ = bytes == 8 ? 0 : bits_ >> (bytes * 8);
            count_ &= 7;
            return;
        }
        while (count_ >= 8) {
            if (pos_ == end_) {
                Fail();
                return;
            }
            *pos_++ = static_cast<uint8_t>(bits_);
            bits_ >>= 8;
            count_ -= 8;
        }
    }
    // Pads the pending bits with zeros to a whole byte.
    void AlignToByte() {
        Flush();
        if (count_ > 0) {
            count_ = 8;
            Flush();
        }
        bits_ = 0;
        count_ = 0;
    }
    bool Failed() const { return failed_; }
    size_t Size() const { return static_cast<size_t>(pos_ - begin_); }

private:
    bool Fail() {
        failed_ = true;
        pos_ = end_;
        count_ = 0;
        bits_ = 0;
        return false;
    }

    uint8_t* begin_;
    uint8_t* pos_;
    uint8_t* end_;
    uint64_t bits_ = 0;
    unsigned count_ = 0;
    bool failed_ = false;
};

uint32_t LoadPixel(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

void StoreBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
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
                if (run == 4 && singleRunCost > unsigned{fixed.length[p[0]]} + fixed.length[p[1]] +
                                                    fixed.length[p[2]] + fixed.length[p[3]]) {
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

constexpr size_t kMaxStoredBlock = 65535;

size_t StoredStreamSize(size_t rawSize) { return 2 + rawSize + 5 * ((rawSize + kMaxStoredBlock - 1) / kMaxStoredBlock) + 4; }

// Lays the rows, each behind a filter byte 0, into stored blocks of at most 65 535 bytes.
class StoredStream {
public:
    StoredStream(uint8_t* out, size_t rawSize) : p_(out), left_(rawSize) {
        *p_++ = 0x78;
        *p_++ = 0x01;
    }
    void Append(const uint8_t* data, size_t size) {
        while (size > 0) {
            if (blockLeft_ == 0) BeginBlock();
            const size_t n = size < blockLeft_ ? size : blockLeft_;
            std::memcpy(p_, data, n);
            p_ += n;
            data += n;
            size -= n;
            blockLeft_ -= n;
        }
    }
    void Finish(uint32_t adler) { StoreBe32(p_, adler); }

private:
    void BeginBlock() {
        blockLeft_ = left_ < kMaxStoredBlock ? left_ : kMaxStoredBlock;
        left_ -= blockLeft_;
        p_[0] = left_ == 0 ? 1 : 0;  // the last block is final
        p_[1] = static_cast<uint8_t>(blockLeft_);
        p_[2] = static_cast<uint8_t>(blockLeft_ >> 8);
        p_[3] = static_cast<uint8_t>(~blockLeft_);
        p_[4] = static_cast<uint8_t>(~blockLeft_ >> 8);
        p_ += 5;
    }

    uint8_t* p_;
    size_t left_;
    size_t blockLeft_ = 0;
};

// Stored rows gain nothing from the Up filter, so they all go out with filter type 0.
void StoreRows(const FastPngKernels& kernels, const uint8_t* rgba, uint32_t width, uint32_t height, uint8_t* out) {
    const size_t rowBytes = size_t{width} * 4;
    StoredStream stream(out, (rowBytes + 1) * height);
    static constexpr uint8_t kFilterNone = 0;
    uint32_t adler = 1;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = rgba + y * rowBytes;
        stream.Append(&kFilterNone, 1);
        stream.Append(row, rowBytes);
        adler = kernels.adler32(kernels.adler32(adler, &kFilterNone, 1), row, rowBytes);
    }
    stream.Finish(adler);
}

constexpr size_t kPngHeaderSize = 58;
constexpr size_t kMinimumAreaSize = 128;
constexpr std::array<uint8_t, 8> kSignature = {137, 80, 78, 71, 13, 10, 26, 10};
constexpr std::array<uint8_t, 5> kColourTypeByChannels = {0, 0, 4, 2, 6};  // grey, grey+alpha, RGB, RGBA
constexpr size_t kChannels = 4;

void WriteHeader(uint8_t* out, uint32_t width, uint32_t height, uint32_t streamSize, const FastPngKernels& k) {
    std::memcpy(out, kSignature.data(), 8);
    StoreBe32(out + 8, 13);
    std::memcpy(out + 12, "IHDR", 4);
    StoreBe32(out + 16, width & 0xFFFFu);
    StoreBe32(out + 20, height & 0xFFFFu);
    out[24] = 8;
    out[25] = kColourTypeByChannels[kChannels];
    out[26] = out[27] = out[28] = 0;
    StoreBe32(out + 29, k.crc32(0, out + 12, 17));
    // A private ancillary chunk that marks files of this writer.
    StoreBe32(out + 33, 5);
    static constexpr uint8_t kMarker[9] = {'f', 'd', 'E', 'C', 0x52, 0x24, 0x93, 0xE3, 0x00};
    std::memcpy(out + 37, kMarker, 9);
    StoreBe32(out + 46, k.crc32(0, out + 37, 9));
    StoreBe32(out + 50, streamSize);
    std::memcpy(out + 54, "IDAT", 4);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

void FilterUpScalar(uint8_t* out, const uint8_t* row, const uint8_t* above, size_t size) {
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(row[i] - above[i]);
}

__attribute__((target("sse4.1"))) void FilterUpSimd(uint8_t* out, const uint8_t* row, const uint8_t* above,
                                                    size_t size) {
    size_t i = 0;
    for (; i + 16 <= size; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_sub_epi8(a, b));
    }
    FilterUpScalar(out + i, row + i, above + i, size - i);
}

const FastPngKernels& PortableFastPngKernels() { return kPortableKernels; }

const FastPngKernels& FastPngKernelsFor(const CpuFeatures& features) {
    if (!features.initialised || !HasSimd(features)) return kPortableKernels;
    return features.pclmulqdq ? kSimdClmulKernels : kSimdKernels;
}

const CpuFeatures& GetCpuFeatures() { return g_cpuFeatures; }

void InitFastPng() {
    std::call_once(g_cpuFeaturesOnce, [] {
        g_cpuFeatures = QueryCpuFeatures();
        g_activeKernels.store(&FastPngKernelsFor(g_cpuFeatures), std::memory_order_release);
    });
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
            file.resize(kPngHeaderSize + streamSize + 16);
            std::memcpy(file.data() + kPngHeaderSize, area.get(), streamSize);
        } else {
            area.reset();
            streamSize = StoredStreamSize(rawSize);
            if (streamSize > 0x7FFFFFFFu) return false;
            file.resize(kPngHeaderSize + streamSize + 16);
            StoreRows(kernels, rgba, width, height, file.data() + kPngHeaderSize);
        }

        uint8_t* out = file.data();
        WriteHeader(out, width, height, static_cast<uint32_t>(streamSize), kernels);
        uint8_t* trailer = out + kPngHeaderSize + streamSize;
        StoreBe32(trailer, kernels.crc32(0, out + 54, 4 + streamSize));
        StoreBe32(trailer + 4, 0);
        std::memcpy(trailer + 8, "IEND", 4);
        StoreBe32(trailer + 12, 0xAE426082u);
        return true;
    } catch (...) {
        return false;
    }
}

bool EncodeFastPng(const uint8_t* rgba, uint32_t width, uint32_t height, std::vector<uint8_t>& file) {
    return EncodeFastPngWith(*g_activeKernels.load(std::memory_order_acquire), rgba, width, height, file);
}

bool WriteFastPng(const char* utf8Path, const uint8_t* rgba, uint32_t width, uint32_t height) {
    if (utf8Path == nullptr) return false;
    std::vector<uint8_t> file;
    if (!EncodeFastPng(rgba, width, height, file)) return false;
    FILE* f = OpenUtf8Path(utf8Path, TALVE_WIDE("wb"));
    if (f == nullptr) return false;
    if (std::fwrite(file.data(), 1, file.size(), f) != file.size()) {
        std::fclose(f);
        return false;
    }
    return std::fclose(f) == 0;
}

}  // namespace Kestrion::Tamsel
