// The frame-number watermark the stand-in draws into every frame: a strip of black and white
// cells in the top-left corner that survives lossy coding (JPEG, H.264 with 4:2:0 chroma), so a
// test can decode a recording and read back which frame each picture was.
//
// Cells, in rows from the top-left corner, left to right: white, black (the marker), the 32 bits
// of the frame number from the most significant, then an 8-bit check of the number. A set bit is
// white. Cells are at least 8 x 8 pixels and aligned to an 8-pixel grid, so no JPEG block and no
// chroma sample straddles two cells.
#pragma once

#include <cstdint>
#include <optional>

namespace standin {

constexpr uint32_t kWatermarkMarkerCells = 2;
constexpr uint32_t kWatermarkValueBits = 32;
constexpr uint32_t kWatermarkCheckBits = 8;
constexpr uint32_t kWatermarkCells = kWatermarkMarkerCells + kWatermarkValueBits + kWatermarkCheckBits;

struct WatermarkLayout {
    uint32_t cell = 0;     // side of one cell in pixels; 0 when the frame is too small
    uint32_t columns = 0;  // cells per row
    uint32_t rows = 0;

    bool fits() const { return cell != 0; }
    uint32_t heightInPixels() const { return rows * cell; }
};

// The layout for a frame size: cells of width / 64 pixels rounded down to a multiple of 8 (at
// least 8). The frame must be at least 8 cells wide and hold all rows.
WatermarkLayout WatermarkLayoutFor(uint32_t width, uint32_t height);

// CRC-8 (polynomial 0x07) of the number's four bytes, most significant first.
uint8_t WatermarkCheck(uint32_t value);

// Whether cell `index` is white for `value`.
bool WatermarkCellIsWhite(uint32_t value, uint32_t index);

// Draws the strip for `value` into 4-byte pixels (any channel order; alpha 255). False, with
// nothing drawn, when the frame is too small.
bool DrawWatermark(uint8_t* pixels, uint32_t width, uint32_t height, uint32_t value);

}  // namespace standin
