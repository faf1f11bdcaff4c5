#include "Watermark.h"

#include <algorithm>
#include <cstring>

namespace standin {

WatermarkLayout WatermarkLayoutFor(uint32_t width, uint32_t height) {
    WatermarkLayout layout;
    uint32_t cell = std::max<uint32_t>(8, width / 64 / 8 * 8);
    uint32_t columns = width / cell;
    if (columns < 8) return layout;
    uint32_t rows = (kWatermarkCells + columns - 1) / columns;
    if (rows * cell > height) return layout;
    layout.cell = cell;
    layout.columns = columns;
    layout.rows = rows;
    return layout;
}

uint8_t WatermarkCheck(uint32_t value) {
    uint8_t crc = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        crc ^= static_cast<uint8_t>(value >> shift);
        for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

bool WatermarkCellIsWhite(uint32_t value, uint32_t index) {
    if (index == 0) return true;
    if (index == 1) return false;
    uint32_t bit = index - kWatermarkMarkerCells;
    if (bit < kWatermarkValueBits) return (value >> (kWatermarkValueBits - 1 - bit)) & 1;
    bit -= kWatermarkValueBits;
    return (WatermarkCheck(value) >> (kWatermarkCheckBits - 1 - bit)) & 1;
}

bool DrawWatermark(uint8_t* pixels, uint32_t width, uint32_t height, uint32_t value) {
    WatermarkLayout layout = WatermarkLayoutFor(width, height);
    if (!layout.fits()) return false;
    size_t rowBytes = size_t{width} * 4;
    // The whole strip is painted, unused trailing cells black, so the scene never bleeds in.
    for (uint32_t cellRow = 0; cellRow < layout.rows; ++cellRow) {
        uint8_t* row = pixels + size_t{cellRow} * layout.cell * rowBytes;
        for (uint32_t column = 0; column < layout.columns; ++column) {
            uint32_t index = cellRow * layout.columns + column;
            uint8_t level = index < kWatermarkCells && WatermarkCellIsWhite(value, index) ? 255 : 0;
            uint8_t* p = row + size_t{column} * layout.cell * 4;
            for (uint32_t x = 0; x < layout.cell; ++x, p += 4) {
                p[0] = p[1] = p[2] = level;
                p[3] = 255;
            }
        }
        // The first pixel row of the cell row is done; the others are copies of it.
        size_t stripBytes = size_t{layout.columns} * layout.cell * 4;
        for (uint32_t y = 1; y < layout.cell; ++y) std::memcpy(row + y * rowBytes, row, stripBytes);
    }
    return true;
}

}  // namespace standin
