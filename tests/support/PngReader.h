// A PNG file as a reader we did not write sees it: Python's zlib checks every chunk's CRC, joins
// the IDAT chunks and inflates them (checking the Adler-32); the rows are unfiltered here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace talve_test {

struct PngChunk {
    std::string type;
    size_t length = 0;
    std::string dataHex;  // only for chunks of 1 to 16 bytes, "-" otherwise
};

struct PngReading {
    bool ok = false;
    std::vector<PngChunk> chunks;
    std::vector<uint8_t> rawRows;  // the inflated image data
};

// Every CRC checked, every IDAT joined, the stream inflated to its end with nothing after it;
// `ok` is false (with a test failure) when any of that does not hold. Uses a file in `dir`.
PngReading ReadPng(const ScratchDir& dir, const std::filesystem::path& file);

std::vector<std::string> ChunkTypes(const PngReading& reading);

// Undoes filter types 0 (None) and 2 (Up), the only ones our writers use, and lists each row's
// filter type; empty when `raw` is not h rows of 1 + w * bpp bytes.
std::vector<uint8_t> Unfilter(const std::vector<uint8_t>& raw, uint32_t w, uint32_t h, size_t bpp,
                              std::vector<int>& filterTypes);

// A 32-bit value as the four bytes PNG and zlib store it in, most significant first.
std::vector<uint8_t> Be32(uint32_t v);

}  // namespace talve_test
