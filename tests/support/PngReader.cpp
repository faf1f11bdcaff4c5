#include "support/PngReader.h"

#include <sstream>

#include <gtest/gtest.h>

namespace talve_test {

namespace {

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

}  // namespace

PngReading ReadPng(const ScratchDir& dir, const std::filesystem::path& file) {
    PngReading reading;
    const auto rawPath = dir / "inflated.bin";
    const auto result = RunCommand({"python3", "-c", kPngReader, Utf8Path(file), Utf8Path(rawPath)});
    EXPECT_EQ(result.exitCode, 0) << "Python rejected " << file;
    if (result.exitCode != 0) return reading;
    std::istringstream lines(result.output);
    PngChunk chunk;
    while (lines >> chunk.type >> chunk.length >> chunk.dataHex) reading.chunks.push_back(chunk);
    reading.rawRows = ReadFileBytes(rawPath);
    reading.ok = true;
    return reading;
}

std::vector<std::string> ChunkTypes(const PngReading& reading) {
    std::vector<std::string> types;
    for (const auto& c : reading.chunks) types.push_back(c.type);
    return types;
}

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

std::vector<uint8_t> Be32(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}

}  // namespace talve_test
