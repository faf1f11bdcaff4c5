#include "support/FrameNumberCode.h"

namespace talve_test {

namespace {

uint32_t CellsPerRow(uint32_t width) { return width / kCodeCell; }

bool Fits(uint32_t width, uint32_t height) {
    uint32_t perRow = CellsPerRow(width);
    return perRow != 0 && (kCodeBits + perRow - 1) / perRow * kCodeCell <= height && width >= kRedBlock &&
           height >= kRedBlock;
}

}  // namespace

std::vector<uint8_t> DrawNumberedFrame(uint32_t width, uint32_t height, uint32_t number, bool bottomUp) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    const uint32_t perRow = CellsPerRow(width);
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* row = pixels.data() + static_cast<size_t>(bottomUp ? height - 1 - y : y) * width * 4;
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = row + static_cast<size_t>(x) * 4;
            // A soft gradient, dim enough to never pass for a white cell.
            uint8_t shade = static_cast<uint8_t>(40 + (x + y + number * 3) % 64);
            uint8_t b = shade, g = shade, r = shade;
            uint32_t cellX = x / kCodeCell, cellY = y / kCodeCell;
            uint32_t cell = cellY * perRow + cellX;
            if (cellX < perRow && cell < kCodeBits) {
                bool set = (number >> (kCodeBits - 1 - cell)) & 1u;
                b = g = r = set ? 255 : 0;
            } else if (x >= width - kRedBlock && y >= height - kRedBlock) {
                b = 0, g = 0, r = 255;
            }
            p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
        }
    }
    return pixels;
}

std::optional<uint32_t> ReadFrameNumber(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height) {
    if (!Fits(width, height) || rgb.size() < static_cast<size_t>(width) * height * 3) return std::nullopt;
    const uint32_t perRow = CellsPerRow(width);
    uint32_t number = 0;
    for (uint32_t cell = 0; cell < kCodeBits; ++cell) {
        // The cell's centre, away from edges the encoder smears.
        uint32_t x0 = (cell % perRow) * kCodeCell + kCodeCell / 4, y0 = (cell / perRow) * kCodeCell + kCodeCell / 4;
        uint32_t sum = 0, count = 0;
        for (uint32_t y = y0; y < y0 + kCodeCell / 2; ++y) {
            for (uint32_t x = x0; x < x0 + kCodeCell / 2; ++x) {
                const uint8_t* p = rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
                sum += p[0] + p[1] + p[2];
                count += 3;
            }
        }
        uint32_t mean = sum / count;
        // Black and white cells sit far apart; the gradient behind them never reaches either.
        if (mean > 20 && mean < 200) return std::nullopt;
        number = (number << 1) | (mean >= 200 ? 1u : 0u);
    }
    return number;
}

bool RedBlockIsRed(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height) {
    if (!Fits(width, height) || rgb.size() < static_cast<size_t>(width) * height * 3) return false;
    uint64_t r = 0, g = 0, b = 0, count = 0;
    for (uint32_t y = height - kRedBlock + 8; y < height - 8; ++y) {
        for (uint32_t x = width - kRedBlock + 8; x < width - 8; ++x) {
            const uint8_t* p = rgb.data() + (static_cast<size_t>(y) * width + x) * 3;
            r += p[0], g += p[1], b += p[2], ++count;
        }
    }
    return r / count > 180 && g / count < 70 && b / count < 70;
}

}  // namespace talve_test
