// The fast PNG writer: one fixed Huffman table, runs of equal pixels as distance-4 matches,
// stored blocks when that does not pay. Built for frames that must be written at frame rate.
#pragma once

#include <cstdint>
#include <vector>

namespace Kestrion::Tamsel {

// Chooses the kernels from the CPU feature record and builds the code tables, so the first frame
// does not pay for them; later calls do nothing.
void InitFastPng();

// The whole PNG file of an RGBA frame (top row first) into `file`. False for sizes the
// format header cannot carry or when memory runs out.
bool EncodeFastPng(const uint8_t* rgba, uint32_t width, uint32_t height, std::vector<uint8_t>& file);

// Encodes and writes the file at a UTF-8 path; false when encoding, opening, writing or
// closing fails.
bool WriteFastPng(const char* utf8Path, const uint8_t* rgba, uint32_t width, uint32_t height);

}  // namespace Kestrion::Tamsel
