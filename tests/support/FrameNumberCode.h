// A frame number drawn into a picture so that it survives lossy video coding, and read back from
// the decoded picture: 16 cells of 16 x 16 pixels from the top-left corner, left to right and
// then on the next rows, white for a set bit (most significant first). The rest of the picture is
// a gradient that moves with the number, and one 32 x 32 block in the bottom-right corner is pure
// red, so a wrong channel order shows.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace talve_test {

constexpr uint32_t kCodeCell = 16;
constexpr uint32_t kCodeBits = 16;
constexpr uint32_t kRedBlock = 32;

// Blue, green, red, alpha pixels of width x height, rows top first; with `bottomUp` the rows are
// stored from the picture's bottom row up.
std::vector<uint8_t> DrawNumberedFrame(uint32_t width, uint32_t height, uint32_t number, bool bottomUp = false);

// The number in a decoded RGB picture (3 bytes per pixel, rows top first), or nothing when the
// picture does not carry one.
std::optional<uint32_t> ReadFrameNumber(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height);

// Whether the bottom-right block of a decoded RGB picture is red.
bool RedBlockIsRed(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height);

}  // namespace talve_test
