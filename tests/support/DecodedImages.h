// Pictures as ffmpeg decodes them: the oracle for what the image-sequence and pipe recorders
// wrote. Raw bytes of every decoded picture, back to back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace talve_test {

// One image file decoded to `pixelFormat` (ffmpeg's name: rgba, rgb24, gray); empty when
// ffmpeg cannot read it.
std::vector<uint8_t> DecodeImage(const std::filesystem::path& file, const std::string& pixelFormat);

// A numbered sequence (an ffmpeg pattern such as dir/frame_%04d.png) from `firstNumber` on,
// until the first missing number.
std::vector<uint8_t> DecodeImageSequence(const std::filesystem::path& pattern, uint32_t firstNumber,
                                         const std::string& pixelFormat);

// Every picture of a movie decoded to `pixelFormat`, exactly as the decoder produced them.
std::vector<uint8_t> DecodeMovie(const std::filesystem::path& file, const std::string& pixelFormat);

}  // namespace talve_test
