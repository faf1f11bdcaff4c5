// The image writers, judged by decoders we did not write: ffmpeg decodes every PNG and JPEG, and
// Python's zlib checks every chunk CRC and inflates the image data (verifying the Adler-32).
// A small token reader (written from the deflate format, reading the Huffman tables out of the
// stream itself) shows how the fast writer coded its runs.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "recording/images/png/Checksums.h"
#include "recording/images/png/FastPng.h"
#include "recording/images/png/FastPngInternal.h"
#include "recording/images/JpegWriter.h"
#include "recording/images/png/PlainPng.h"
#include "support/TestSupport.h"

using namespace Kestrion::Tamsel;
using talve_test::RunCommand;
using talve_test::ScratchDir;

namespace {

// ---------------------------------------------------------------------------------------------
// Test images

struct Image {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;
    uint8_t* At(uint32_t x, uint32_t y) { return &rgba[(size_t{y} * width + x) * 4]; }
};

Image Blank(uint32_t w, uint32_t h) { return Image{w, h, std::vector<uint8_t>(size_t{w} * h * 4, 0)}; }

Image Flat(uint32_t w, uint32_t h) {
    Image img = Blank(w, h);
    for (uint32_t i = 0; i < w * h; ++i)
        std::copy_n(std::array<uint8_t, 4>{40, 90, 200, 255}.data(), 4, &img.rgba[i * 4]);
    return img;
}

Image Gradient(uint32_t w, uint32_t h) {
    Image img = Blank(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = img.At(x, y);
            p[0] = static_cast<uint8_t>(x * 255 / w);
            p[1] = static_cast<uint8_t>(y * 255 / h);
            p[2] = static_cast<uint8_t>((x + y) / 3);
            p[3] = static_cast<uint8_t>(255 - x % 7);
        }
    return img;
}

// What an engine frame looks like to the coder: smooth sky, flat shapes, a few hard edges.
Image Scene(uint32_t w, uint32_t h) {
    Image img = Gradient(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = img.At(x, y);
            p[3] = 255;
            if (x > w / 5 && x < w / 2 && y > h / 3) p[0] = 180, p[1] = 30, p[2] = 30;
            const int dx = static_cast<int>(x) - static_cast<int>(3 * w / 4),
                      dy = static_cast<int>(y) - static_cast<int>(h / 2);
            if (dx * dx + dy * dy < static_cast<int>(h * h / 16)) p[0] = 20, p[1] = 160, p[2] = 60;
        }
    return img;
}

Image Noise(uint32_t w, uint32_t h, uint32_t seed = 7) {
    Image img = Blank(w, h);
    std::mt19937 random(seed);
    for (auto& b : img.rgba) b = static_cast<uint8_t>(random());
    return img;
}

// Bands of equal pixels 300 wide (1200 bytes), so every band is several capped runs, and
// each row is offset from the one above so the Up filter leaves runs to code as well.
Image Bands(uint32_t w, uint32_t h) {
    Image img = Blank(w, h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t band = static_cast<uint8_t>((x + 37 * y) / 300);
            uint8_t* p = img.At(x, y);
            p[0] = static_cast<uint8_t>(band * 50);
            p[1] = static_cast<uint8_t>(band * 13);
            p[2] = 7;
            p[3] = 255;
        }
    return img;
}

// ---------------------------------------------------------------------------------------------
// Oracles

std::string Utf8(const std::filesystem::path& p) {
    const auto s = p.u8string();
    return std::string(s.begin(), s.end());
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> FfmpegDecode(const std::filesystem::path& file, const char* pixelFormat) {
    const auto result =
        RunCommand({"ffmpeg", "-v", "error", "-i", Utf8(file), "-f", "rawvideo", "-pix_fmt", pixelFormat, "-"});
    EXPECT_EQ(result.exitCode, 0) << "ffmpeg could not decode " << file;
    return std::vector<uint8_t>(result.output.begin(), result.output.end());
}

struct Chunk {
    std::string type;
    size_t length = 0;
    std::string dataHex;  // only for chunks of 1 to 16 bytes, "-" otherwise
};

struct PngReading {
    bool ok = false;
    std::vector<Chunk> chunks;
    std::vector<uint8_t> rawRows;  // the inflated image data
};

// Every CRC checked, every IDAT joined, the stream inflated to its end with nothing after it.
constexpr const char* kPngReader = R"(
import struct, sys, zlib
data = open(sys.argv[1], 'rb').read()
if data[:8] != b'\x89PNG\r\n\x1a\n': sys.exit('no signature')
pos, idat = 8, b''
while pos < len(data):
    n, = struct.unpack('>I', data[pos:pos + 4])
    kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
    crc, = struct.unpack('>I', data[pos + 8 + n:pos + 12 + n])
    if zlib.crc32(kind + body) != crc: sys.exit('bad CRC in ' + kind.decode())
    print(kind.decode(), n, body.hex() if 0 < n <= 16 else '-')
    if kind == b'IDAT': idat += body
    pos += 12 + n
inflater = zlib.decompressobj()
raw = inflater.decompress(idat)
if not inflater.eof or inflater.unused_data: sys.exit('zlib stream incomplete or followed by data')
open(sys.argv[2], 'wb').write(raw)
)";

PngReading ReadPng(const ScratchDir& dir, const std::filesystem::path& file) {
    PngReading reading;
    const auto rawPath = dir / "inflated.bin";
    const auto result = RunCommand({"python3", "-c", kPngReader, Utf8(file), Utf8(rawPath)});
    EXPECT_EQ(result.exitCode, 0) << "Python rejected " << file;
    if (result.exitCode != 0) return reading;
    std::istringstream lines(result.output);
    Chunk chunk;
    while (lines >> chunk.type >> chunk.length >> chunk.dataHex) reading.chunks.push_back(chunk);
    reading.rawRows = ReadFile(rawPath);
    reading.ok = true;
    return reading;
}

std::vector<std::string> ChunkTypes(const PngReading& r) {
    std::vector<std::string> types;
    for (const auto& c : r.chunks) types.push_back(c.type);
    return types;
}

// Undoes filter types 0 (None) and 2 (Up), the only ones our writers use.
std::vector<uint8_t> Unfilter(const std::vector<uint8_t>& raw, uint32_t w, uint32_t h, size_t bpp,
                              std::vector<int>& filterTypes) {
    const size_t rowBytes = w * bpp;
    std::vector<uint8_t> pixels(rowBytes * h);
    if (raw.size() != (rowBytes + 1) * h) return {};
    for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* in = &raw[y * (rowBytes + 1)];
        filterTypes.push_back(in[0]);
        for (size_t i = 0; i < rowBytes; ++i) {
            const uint8_t above = (in[0] == 2 && y > 0) ? pixels[(y - 1) * rowBytes + i] : 0;
            pixels[y * rowBytes + i] = static_cast<uint8_t>(in[1 + i] + above);
        }
    }
    return pixels;
}

std::vector<uint8_t> WithoutAlpha(const Image& img) {
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < img.rgba.size(); i += 4) rgb.insert(rgb.end(), &img.rgba[i], &img.rgba[i + 3]);
    return rgb;
}

std::vector<uint8_t> OpaqueCopy(const Image& img) {
    std::vector<uint8_t> rgba = img.rgba;
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    return rgba;
}

// ---------------------------------------------------------------------------------------------
// Deflate tokens

struct Token {
    enum Kind { Literal, Match, EndOfBlock } kind;
    unsigned value;     // literal byte or match length
    unsigned distance;  // matches only
    bool operator==(const Token&) const = default;
};
Token Lit(unsigned v) { return {Token::Literal, v, 0}; }
Token Match4(unsigned length) { return {Token::Match, length, 4}; }
constexpr Token kEnd{Token::EndOfBlock, 0, 0};

std::ostream& operator<<(std::ostream& os, const Token& t) {
    if (t.kind == Token::Literal) return os << "lit " << t.value;
    if (t.kind == Token::Match) return os << "match " << t.value << "@" << t.distance;
    return os << "end";
}

class BitSource {
public:
    BitSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    unsigned Bits(unsigned n) {
        unsigned v = 0;
        for (unsigned i = 0; i < n; ++i, ++pos_) {
            if (pos_ / 8 >= size_) throw std::runtime_error("stream ends early");
            v |= ((data_[pos_ / 8] >> (pos_ % 8)) & 1u) << i;
        }
        return v;
    }
    size_t Position() const { return pos_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

class Huffman {
public:
    explicit Huffman(const std::vector<unsigned>& lengths) {
        std::array<unsigned, 16> count{}, next{};
        for (unsigned l : lengths) ++count[l];
        count[0] = 0;
        for (unsigned bits = 1, code = 0; bits < 16; ++bits) next[bits] = code = (code + count[bits - 1]) << 1;
        for (unsigned s = 0; s < lengths.size(); ++s)
            if (lengths[s]) symbols_[{lengths[s], next[lengths[s]]++}] = s;
    }
    unsigned Decode(BitSource& in) const {
        for (unsigned length = 1, code = 0; length < 16; ++length) {
            code = code << 1 | in.Bits(1);
            auto it = symbols_.find({length, code});
            if (it != symbols_.end()) return it->second;
        }
        throw std::runtime_error("no such code");
    }

private:
    std::map<std::pair<unsigned, unsigned>, unsigned> symbols_;
};

struct DeflateBlock {
    std::vector<unsigned> literalLengths;  // code lengths of the literal/length alphabet
    std::vector<unsigned> distanceLengths;
    size_t headerBits = 0;  // from the block's first bit to the first coded symbol
    std::vector<Token> tokens;
    std::vector<uint8_t> output;
    std::vector<uint8_t> afterBlock;  // bytes after the end-of-block code, from the next byte on
    unsigned paddingBits = 0;         // value of the bits between end-of-block and the byte boundary
};

// One final dynamic-Huffman block after a two-byte zlib header.
DeflateBlock ReadDynamicBlock(const std::vector<uint8_t>& zlib) {
    static constexpr unsigned kLengthBase[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr unsigned kLengthExtra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static constexpr unsigned kDistBase[] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193};
    static constexpr unsigned kDistExtra[] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6};
    static constexpr unsigned kOrder[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    DeflateBlock block;
    BitSource in(zlib.data() + 2, zlib.size() - 2);
    if (in.Bits(1) != 1 || in.Bits(2) != 2) throw std::runtime_error("not a final dynamic block");
    const unsigned hlit = in.Bits(5) + 257, hdist = in.Bits(5) + 1, hclen = in.Bits(4) + 4;
    std::vector<unsigned> clLengths(19, 0);
    for (unsigned i = 0; i < hclen; ++i) clLengths[kOrder[i]] = in.Bits(3);
    const Huffman clCode(clLengths);
    std::vector<unsigned> lengths;
    while (lengths.size() < hlit + hdist) {
        const unsigned s = clCode.Decode(in);
        if (s < 16) lengths.push_back(s);
        else if (s == 16) lengths.insert(lengths.end(), 3 + in.Bits(2), lengths.back());
        else lengths.insert(lengths.end(), s == 17 ? 3 + in.Bits(3) : 11 + in.Bits(7), 0u);
    }
    block.literalLengths.assign(lengths.begin(), lengths.begin() + hlit);
    block.distanceLengths.assign(lengths.begin() + hlit, lengths.end());
    block.headerBits = in.Position();
    const Huffman litCode(block.literalLengths), distCode(block.distanceLengths);
    for (;;) {
        const unsigned s = litCode.Decode(in);
        if (s < 256) {
            block.tokens.push_back(Lit(s));
            block.output.push_back(static_cast<uint8_t>(s));
        } else if (s == 256) {
            block.tokens.push_back(kEnd);
            break;
        } else {
            const unsigned length = kLengthBase[s - 257] + in.Bits(kLengthExtra[s - 257]);
            const unsigned d = distCode.Decode(in);
            const unsigned distance = kDistBase[d] + in.Bits(kDistExtra[d]);
            block.tokens.push_back({Token::Match, length, distance});
            for (unsigned i = 0; i < length; ++i) block.output.push_back(block.output[block.output.size() - distance]);
        }
    }
    const size_t pad = (8 - in.Position() % 8) % 8;
    block.paddingBits = in.Bits(static_cast<unsigned>(pad));
    block.afterBlock.assign(zlib.begin() + 2 + static_cast<std::ptrdiff_t>(in.Position() / 8), zlib.end());
    return block;
}

// The zlib stream of a fast-writer file (its one IDAT sits at offset 58).
std::vector<uint8_t> FastIdat(const std::vector<uint8_t>& file) {
    const size_t n = size_t{file[50]} << 24 | size_t{file[51]} << 16 | size_t{file[52]} << 8 | file[53];
    return std::vector<uint8_t>(file.begin() + 58, file.begin() + 58 + static_cast<std::ptrdiff_t>(n));
}

bool IsStoredStream(const std::vector<uint8_t>& zlib) { return ((zlib[2] >> 1) & 3) == 0; }

std::vector<uint8_t> Be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

std::vector<uint8_t> Encode(const Image& img) {
    std::vector<uint8_t> file;
    EXPECT_TRUE(EncodeFastPng(img.rgba.data(), img.width, img.height, file));
    return file;
}

// ---------------------------------------------------------------------------------------------

class FastPngTest : public ::testing::Test {
protected:
    void SetUp() override { InitFastPng(); }
    ScratchDir dir{"fast-png"};
};

TEST_F(FastPngTest, FilesDecodeToTheFramePixelByPixel) {
    enum class Stream { Compressed, Stored, Either };
    struct Case {
        const char* name;
        Image image;
        Stream stream;
    };
    const Case cases[] = {
        {"1x1", Gradient(1, 1), Stream::Compressed},
        {"odd-7x3", Gradient(7, 3), Stream::Either},
        {"odd-333x77", Gradient(333, 77), Stream::Compressed},
        {"flat-64x64", Flat(64, 64), Stream::Compressed},
        {"bands-1000x6", Bands(1000, 6), Stream::Compressed},
        {"noise-257x70", Noise(257, 70), Stream::Stored},  // two stored blocks
        {"scene-1920x1080", Scene(1920, 1080), Stream::Compressed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (std::string(c.name) + ".png");
        ASSERT_TRUE(WriteFastPng(Utf8(path).c_str(), c.image.rgba.data(), c.image.width, c.image.height));
        EXPECT_EQ(FfmpegDecode(path, "rgba"), c.image.rgba);

        const PngReading png = ReadPng(dir, path);
        ASSERT_TRUE(png.ok);
        EXPECT_EQ(ChunkTypes(png), (std::vector<std::string>{"IHDR", "fdEC", "IDAT", "IEND"}));
        std::vector<int> filters;
        EXPECT_EQ(Unfilter(png.rawRows, c.image.width, c.image.height, 4, filters), c.image.rgba);

        const bool stored = IsStoredStream(FastIdat(ReadFile(path)));
        if (c.stream != Stream::Either) {
            EXPECT_EQ(stored, c.stream == Stream::Stored);
        }
        // Stored rows are unfiltered; coded rows use Up below the first.
        for (size_t y = 0; y < filters.size(); ++y) EXPECT_EQ(filters[y], (stored || y == 0) ? 0 : 2) << "row " << y;
    }
}

TEST_F(FastPngTest, OneByOneFileLayout) {
    const Image img{1, 1, {11, 22, 33, 44}};
    const auto file = Encode(img);
    auto expected = std::vector<uint8_t>{137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D',
                                         'R', 0,  0,  0,  1,  0,  0,  0,  1, 8, 6, 0,  0,   0};
    const auto ihdrCrc = Be32(Crc32Table(0, expected.data() + 12, 17));
    expected.insert(expected.end(), ihdrCrc.begin(), ihdrCrc.end());
    expected.insert(expected.end(),
                    {0, 0, 0, 5, 'f', 'd', 'E', 'C', 0x52, 0x24, 0x93, 0xE3, 0x00, 0xE5, 0xAB, 0x62, 0x99});
    ASSERT_GT(file.size(), expected.size() + 8);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin()));
    ASSERT_EQ(std::vector<uint8_t>(file.begin() + 54, file.begin() + 58), (std::vector<uint8_t>{'I', 'D', 'A', 'T'}));

    // The stream: the fixed block header, the filter byte and the pixel as five literals, the
    // end-of-block code, zero padding and the Adler-32 of the raw row; the file ends with IEND.
    const auto zlib = FastIdat(file);
    const DeflateBlock block = ReadDynamicBlock(zlib);
    EXPECT_EQ(block.headerBits, 474u);
    EXPECT_EQ(block.tokens, (std::vector<Token>{Lit(0), Lit(11), Lit(22), Lit(33), Lit(44), kEnd}));
    EXPECT_EQ(block.paddingBits, 0u);
    const std::vector<uint8_t> raw = {0, 11, 22, 33, 44};
    EXPECT_EQ(block.afterBlock, Be32(Adler32Scalar(1, raw.data(), raw.size())));
    const size_t idatEnd = 58 + zlib.size();
    EXPECT_EQ(
        Be32(Crc32Table(0, file.data() + 54, 4 + zlib.size())),
        std::vector<uint8_t>(file.begin() + static_cast<long>(idatEnd), file.begin() + static_cast<long>(idatEnd) + 4));
    EXPECT_EQ(std::vector<uint8_t>(file.end() - 12, file.end()),
              (std::vector<uint8_t>{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));

    const auto path = dir / "one.png";
    WriteBytes(path, file);
    const PngReading png = ReadPng(dir, path);  // Python's zlib checks every CRC and inflates
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.rawRows, raw);
}

TEST_F(FastPngTest, FixedHeaderDefinesTheDocumentedCode) {
    const auto file = Encode(Flat(64, 1));
    const auto zlib = FastIdat(file);
    static constexpr uint8_t kHeader[61] = {
        0x78, 0x01, 0xe5, 0xc4, 0x63, 0xb4, 0x25, 0x67, 0xda, 0x80, 0xe1, 0xfb, 0x79, 0xab, 0x6a, 0xf3,
        0xd8, 0xe7, 0xb4, 0x6d, 0xc4, 0xb6, 0x33, 0x33, 0x49, 0x06, 0xc9, 0xd8, 0xb6, 0x6d, 0xdb, 0xb6,
        0x11, 0x8c, 0x62, 0xdb, 0x66, 0xdb, 0x3c, 0x7d, 0xac, 0xcd, 0xaa, 0x7a, 0x9f, 0x6f, 0xd5, 0x8f,
        0xb3, 0xd6, 0x5e, 0xbd, 0x3a, 0x99, 0x68, 0xa6, 0x67, 0xbe, 0xf7, 0xc7, 0x75};
    ASSERT_GT(zlib.size(), 61u);
    EXPECT_TRUE(std::equal(std::begin(kHeader), std::end(kHeader), zlib.begin()));

    const DeflateBlock block = ReadDynamicBlock(zlib);
    EXPECT_EQ(block.headerBits, 474u);
    ASSERT_EQ(block.literalLengths.size(), 285u);
    EXPECT_EQ(block.distanceLengths, (std::vector<unsigned>{0, 0, 0, 1, 1}));
    const std::pair<unsigned, unsigned> documented[] = {{0, 2}, {1, 4}, {255, 4}, {2, 5}, {254, 5}, {256, 12}};
    for (auto [symbol, length] : documented) EXPECT_EQ(block.literalLengths[symbol], length) << symbol;
}

// One-row frames: what the coder sees is the frame itself, after a filter byte 0.
TEST_F(FastPngTest, RunsBecomeDistanceFourMatches) {
    using Pixel = std::array<uint8_t, 4>;
    const Pixel A{0, 0, 0, 0}, B{1, 0, 0, 0};
    const auto repeat = [](std::vector<Pixel> pattern, int times) {
        std::vector<Pixel> out;
        for (int i = 0; i < times; ++i) out.insert(out.end(), pattern.begin(), pattern.end());
        return out;
    };
    const auto join = [](std::vector<Pixel> a, const std::vector<Pixel>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const auto literals = [](const std::vector<Pixel>& pixels) {
        std::vector<Token> t;
        for (const Pixel& p : pixels)
            for (uint8_t b : p) t.push_back(Lit(b));
        return t;
    };
    const auto tokens = [](std::initializer_list<std::vector<Token>> parts) {
        std::vector<Token> t{Lit(0)};
        for (const auto& part : parts) t.insert(t.end(), part.begin(), part.end());
        t.push_back(kEnd);
        return t;
    };
    // The alternation keeps literals cheap enough that the coded stream beats storage.
    const auto alternation = repeat({B, A}, 20);

    struct Case {
        const char* name;
        std::vector<Pixel> pixels;
        std::vector<Token> expected;
    };
    const Case cases[] = {
        {"64 equal: one capped run", repeat({A}, 64), tokens({literals({A}), {Match4(252)}})},
        {"200 equal: 796 bytes in capped runs", repeat({A}, 200),
         tokens({literals({A}), {Match4(252), Match4(252), Match4(252), Match4(40)}})},
        // A run of one pixel: 6 + 1 bits against 8 for four zero literals under this code.
        {"pair then change", join({A, A}, alternation), tokens({literals({A}), {Match4(4)}, literals(alternation)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image img = Blank(static_cast<uint32_t>(c.pixels.size()), 1);
        for (size_t i = 0; i < c.pixels.size(); ++i)
            std::copy_n(c.pixels[i].data(), 4, img.At(static_cast<uint32_t>(i), 0));
        const auto zlib = FastIdat(Encode(img));
        ASSERT_FALSE(IsStoredStream(zlib));
        const DeflateBlock block = ReadDynamicBlock(zlib);
        // The run-of-one case above relies on this relation of the code lengths.
        EXPECT_LT(block.literalLengths[258] + 1, 4 * block.literalLengths[0]);
        EXPECT_EQ(block.tokens, c.expected);
        std::vector<uint8_t> filtered{0};
        filtered.insert(filtered.end(), img.rgba.begin(), img.rgba.end());
        EXPECT_EQ(block.output, filtered);
        EXPECT_EQ(block.paddingBits, 0u);
        EXPECT_EQ(block.afterBlock, Be32(Adler32Scalar(1, filtered.data(), filtered.size())));
    }
}

TEST_F(FastPngTest, EveryRowStartsWithLiterals) {
    // Identical rows: after the Up filter each row below the first is all zeros, which would
    // be one long run if runs could cross rows.
    const Image img = Flat(100, 3);
    const DeflateBlock block = ReadDynamicBlock(FastIdat(Encode(img)));
    std::vector<Token> expected = {Lit(0), Lit(40), Lit(90), Lit(200), Lit(255), Match4(252), Match4(144)};
    for (int y = 1; y < 3; ++y)
        expected.insert(expected.end(), {Lit(2), Lit(0), Lit(0), Lit(0), Lit(0), Match4(252), Match4(144)});
    expected.push_back(kEnd);
    EXPECT_EQ(block.tokens, expected);
}

TEST_F(FastPngTest, PortableAndSimdKernelsGiveTheSameBytes) {
    // The processor's own answer: this compares the twins even where the environment narrows the
    // record the product chooses from.
    const CpuFeatures cpu = DetectCpuFeatures();
    if (!(cpu.ssse3 && cpu.sse41 && cpu.pclmulqdq)) GTEST_SKIP() << "no SIMD here";
    const FastPngKernels simd = FastPngKernelsFor(cpu);
    ASSERT_NE(simd.crc32, PortableFastPngKernels().crc32);

    for (const Image& img : {Scene(321, 45), Noise(97, 13), Bands(1000, 3), Gradient(5, 5)}) {
        std::vector<uint8_t> portable, vector;
        ASSERT_TRUE(EncodeFastPngWith(PortableFastPngKernels(), img.rgba.data(), img.width, img.height, portable));
        ASSERT_TRUE(EncodeFastPngWith(simd, img.rgba.data(), img.width, img.height, vector));
        EXPECT_EQ(portable, vector) << img.width << "x" << img.height;
    }

    // Every length around the vector widths and the Adler block limit, at every alignment.
    const Image noise = Noise(1024, 4, 3);
    const uint8_t* data = noise.rgba.data();
    std::vector<uint8_t> a(700), b(700);
    for (size_t offset = 0; offset < 4; ++offset)
        for (size_t n : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{47}, size_t{63}, size_t{64},
                         size_t{65}, size_t{127}, size_t{128}, size_t{129}, size_t{255}, size_t{5551}, size_t{5552},
                         size_t{5553}, size_t{11104}, size_t{16000}}) {
            EXPECT_EQ(Crc32Table(0, data + offset, n), Crc32Pclmul(0, data + offset, n)) << n;
            EXPECT_EQ(Adler32Scalar(1, data + offset, n), Adler32Ssse3(1, data + offset, n)) << n;
        }
    for (size_t n = 0; n < a.size(); ++n) {
        FilterUpScalar(a.data(), data + 3, data + 1000, n);
        FilterUpSse41(b.data(), data + 3, data + 1000, n);
        ASSERT_EQ(a, b) << n;
    }
}

TEST(Checksums, MatchPythonZlibAcrossThe8MiBPieceBoundary) {
    // All 0xFF maximises both sums, so a missing reduction at a piece boundary would show.
    ScratchDir dir("checksums");
    std::vector<uint8_t> ones(0x800000 * 2 + 4321, 0xFF);
    Image noise = Noise(256, 64);
    ones.insert(ones.end(), noise.rgba.begin(), noise.rgba.end());
    WriteBytes(dir / "data.bin", ones);
    const auto result = RunCommand({"python3", "-c",
                                    "import sys, zlib; d = open(sys.argv[1], 'rb').read(); "
                                    "print(zlib.adler32(d), zlib.crc32(d))",
                                    Utf8(dir / "data.bin")});
    ASSERT_EQ(result.exitCode, 0);
    uint32_t adler = 0, crc = 0;
    std::istringstream(result.output) >> adler >> crc;
    EXPECT_EQ(Adler32Scalar(1, ones.data(), ones.size()), adler);
    EXPECT_EQ(Crc32Table(0, ones.data(), ones.size()), crc);
    InitFastPng();
    const FastPngKernels best = FastPngKernelsFor(GetCpuFeatures());
    EXPECT_EQ(best.adler32(1, ones.data(), ones.size()), adler);
    EXPECT_EQ(best.crc32(0, ones.data(), ones.size()), crc);
}

TEST_F(FastPngTest, RefusesFramesItCannotDescribeAndWritesNothing) {
    const Image one = Flat(1, 1);
    struct Case {
        const uint8_t* pixels;
        uint32_t width, height;
    };
    for (const Case& c : {Case{one.rgba.data(), 0, 1}, Case{one.rgba.data(), 1, 0}, Case{one.rgba.data(), 65536, 1},
                          Case{one.rgba.data(), 1, 65536}, Case{nullptr, 1, 1}}) {
        std::vector<uint8_t> file;
        EXPECT_FALSE(EncodeFastPng(c.pixels, c.width, c.height, file)) << c.width << "x" << c.height;
        const auto path = dir / "refused.png";
        EXPECT_FALSE(WriteFastPng(Utf8(path).c_str(), c.pixels, c.width, c.height));
        EXPECT_FALSE(std::filesystem::exists(path));
    }
    EXPECT_FALSE(WriteFastPng(nullptr, one.rgba.data(), 1, 1));
}

TEST_F(FastPngTest, FileSystemFailuresAreReported) {
    const Image img = Scene(64, 32);
    EXPECT_FALSE(WriteFastPng(Utf8(dir / "missing" / "x.png").c_str(), img.rgba.data(), img.width, img.height));
    if (std::filesystem::exists("/dev/full")) {  // accepts the open, fails the write
        EXPECT_FALSE(WriteFastPng("/dev/full", img.rgba.data(), img.width, img.height));
    }
}

// ---------------------------------------------------------------------------------------------

class PlainPngTest : public ::testing::Test {
protected:
    ScratchDir dir{"plain-png"};
    PngFileHolder holder;

    bool Write(const std::filesystem::path& path, const Image& img, bool alpha) {
        return WritePlainPng(holder, talve_test::Utf16(Utf8(path)).c_str(), img.width, img.height, alpha,
                             img.rgba.data());
    }
};

TEST_F(PlainPngTest, FilesDecodeToTheFramePixelByPixel) {
    struct Case {
        const char* name;
        Image image;
        bool alpha;
    };
    const Case cases[] = {
        {"1x1-rgba", Gradient(1, 1), true},
        {"1x1-rgb", Gradient(1, 1), false},
        {"odd-13x7-rgb", Noise(13, 7), false},
        {"odd-13x7-rgba", Noise(13, 7), true},
        {"scene-1920x1080-rgb", Scene(1920, 1080), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto path = dir / (std::string(c.name) + ".png");
        ASSERT_TRUE(Write(path, c.image, c.alpha));
        EXPECT_EQ(holder.file, nullptr);
        EXPECT_EQ(FfmpegDecode(path, "rgba"), c.alpha ? c.image.rgba : OpaqueCopy(c.image));

        const PngReading png = ReadPng(dir, path);
        ASSERT_TRUE(png.ok);
        ASSERT_GE(png.chunks.size(), 4u);
        EXPECT_EQ(png.chunks[0].type, "IHDR");
        EXPECT_EQ(png.chunks[0].dataHex.substr(16), c.alpha ? "0806000000" : "0802000000");
        EXPECT_EQ(png.chunks[1].type, "gAMA");
        EXPECT_EQ(png.chunks[1].dataHex, "0000b18e");  // 45454
        EXPECT_EQ(png.chunks.back().type, "IEND");
        for (size_t i = 2; i + 1 < png.chunks.size(); ++i) EXPECT_EQ(png.chunks[i].type, "IDAT");
        std::vector<int> filters;
        EXPECT_EQ(Unfilter(png.rawRows, c.image.width, c.image.height, c.alpha ? 4 : 3, filters),
                  c.alpha ? c.image.rgba : WithoutAlpha(c.image));
        EXPECT_TRUE(std::all_of(filters.begin(), filters.end(), [](int f) { return f == 0; }));
    }
}

TEST_F(PlainPngTest, TwoPixelsWithoutAlphaAreOneStoredBlock) {
    const auto path = dir / "two.png";
    ASSERT_TRUE(Write(path, Image{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}}, false));
    const auto file = ReadFile(path);
    // Signature 8, IHDR 25, gAMA 16: the IDAT starts at 49.
    ASSERT_GE(file.size(), 49u + 12 + 18 + 12);
    const std::vector<uint8_t> raw = {0, 1, 2, 3, 5, 6, 7};
    std::vector<uint8_t> idat = {0, 0, 0, 18, 'I', 'D', 'A', 'T', 0x78, 0x01, 0x01, 0x07, 0x00, 0xF8, 0xFF};
    idat.insert(idat.end(), raw.begin(), raw.end());
    const auto adler = Be32(Adler32Scalar(1, raw.data(), raw.size()));
    idat.insert(idat.end(), adler.begin(), adler.end());
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 49, file.begin() + 49 + 26), idat);
    EXPECT_EQ(file[8 + 8 + 9], 2);  // colour type RGB
    EXPECT_EQ(file.size(), 49u + 30 + 12);
    EXPECT_TRUE(ReadPng(dir, path).ok);
}

TEST_F(PlainPngTest, LongStreamsAreSplitInto32KiBChunks) {
    // Rows of 1 + 3w bytes; a stored stream of s bytes in one block is s + 11 bytes long.
    struct Case {
        uint32_t width, height;
        std::vector<size_t> idatSizes;
    };
    const Case cases[] = {
        {10919, 1, {32768, 1}},                                                // s = 32 758: a stream of 32 769 bytes
        {10918, 1, {32766}},                                                   // just under one chunk
        {200, 400, {32768, 32768, 32768, 32768, 32768, 32768, 32768, 11050}},  // s = 240 400 in 4 blocks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const auto path = dir / "split.png";
        const Image img = Noise(c.width, c.height);
        ASSERT_TRUE(Write(path, img, false));
        const PngReading png = ReadPng(dir, path);
        ASSERT_TRUE(png.ok);
        std::vector<size_t> sizes;
        for (const auto& chunk : png.chunks)
            if (chunk.type == "IDAT") sizes.push_back(chunk.length);
        EXPECT_EQ(sizes, c.idatSizes);
        std::vector<int> filters;
        EXPECT_EQ(Unfilter(png.rawRows, c.width, c.height, 3, filters), WithoutAlpha(img));
    }
}

TEST_F(PlainPngTest, FailuresAreReportedAndLeaveTheHolderEmpty) {
    const Image img = Gradient(8, 8);
    EXPECT_FALSE(Write(dir / "missing" / "x.png", img, true));
    EXPECT_EQ(holder.file, nullptr);
    if (std::filesystem::exists("/dev/full")) {
        // A disk that fills up must not count as a written frame.
        EXPECT_FALSE(Write("/dev/full", img, true));
        EXPECT_EQ(holder.file, nullptr);
    }
    const auto path = dir / "bad.png";
    EXPECT_FALSE(WritePlainPng(holder, talve_test::Utf16(Utf8(path)).c_str(), 0, 8, true, img.rgba.data()));
    EXPECT_FALSE(WritePlainPng(holder, talve_test::Utf16(Utf8(path)).c_str(), 8, 8, true, nullptr));
    EXPECT_FALSE(WritePlainPng(holder, nullptr, 8, 8, true, img.rgba.data()));
    EXPECT_FALSE(std::filesystem::exists(path));
}

// ---------------------------------------------------------------------------------------------

TEST(ImageWriters, ConcurrentWritersProduceIdenticalFiles) {
    // Several workers reach the one-time set-up (features, CRC tables, the fixed code) together.
    ScratchDir dir("concurrent-writers");
    const Image img = Scene(300, 200);
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            InitFastPng();
            PngFileHolder holder;
            const std::string n = std::to_string(t);
            WriteFastPng(Utf8(dir / ("fast" + n + ".png")).c_str(), img.rgba.data(), img.width, img.height);
            WritePlainPng(holder, talve_test::Utf16(Utf8(dir / ("plain" + n + ".png"))).c_str(), img.width, img.height,
                          true, img.rgba.data());
        });
    for (auto& t : threads) t.join();
    for (const char* kind : {"fast", "plain"}) {
        const auto first = ReadFile(dir / (std::string(kind) + "0.png"));
        EXPECT_EQ(FfmpegDecode(dir / (std::string(kind) + "0.png"), "rgba"), img.rgba);
        for (int t = 1; t < kThreads; ++t)
            EXPECT_EQ(ReadFile(dir / (kind + std::to_string(t) + ".png")), first) << kind << t;
    }
}

// ---------------------------------------------------------------------------------------------

double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size() || a.empty()) return 0.0;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    const double mse = sum / double(a.size());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

TEST(JpegWriter, WritesBaselineJpegsCloseToTheFrame) {
    ScratchDir dir("jpeg");
    struct Case {
        uint32_t width, height;
    };
    for (const Case& c : {Case{160, 120}, Case{33, 17}, Case{1, 1}}) {
        SCOPED_TRACE(c.width);
        Image img = Gradient(c.width, c.height);
        for (size_t i = 3; i < img.rgba.size(); i += 4) img.rgba[i] = static_cast<uint8_t>(i);  // alpha is ignored
        const auto path = dir / "frame.jpg";
        ASSERT_TRUE(WriteJpeg(Utf8(path).c_str(), img.rgba.data(), c.width, c.height, 85));
        const auto file = ReadFile(path);
        ASSERT_GE(file.size(), 4u);
        EXPECT_EQ(file[0], 0xFF);
        EXPECT_EQ(file[1], 0xD8);
        // A vertical flip of this gradient would cost far more than 30 dB.
        EXPECT_GT(Psnr(FfmpegDecode(path, "rgb24"), WithoutAlpha(img)), 30.0);
    }
    EXPECT_FALSE(WriteJpeg(Utf8(dir / "missing" / "x.jpg").c_str(), Flat(4, 4).rgba.data(), 4, 4, 85));
}

}  // namespace
