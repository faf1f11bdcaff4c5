#include "support/WatermarkReader.h"

#include "Watermark.h"

namespace talve_test {

std::optional<uint32_t> ReadWatermark(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t channels) {
    standin::WatermarkLayout layout = standin::WatermarkLayoutFor(width, height);
    if (!layout.fits() || pixels == nullptr || channels == 0) return std::nullopt;
    const uint32_t colourChannels = channels >= 3 ? 3 : 1;
    // The centre half of each cell: its edges are where coding smears neighbours together.
    auto cellIsWhite = [&](uint32_t index) {
        uint32_t x0 = (index % layout.columns) * layout.cell, y0 = (index / layout.columns) * layout.cell;
        uint64_t sum = 0, count = 0;
        for (uint32_t y = y0 + layout.cell / 4; y < y0 + layout.cell * 3 / 4; ++y) {
            const uint8_t* p = pixels + (size_t{y} * width + x0 + layout.cell / 4) * channels;
            for (uint32_t x = layout.cell / 4; x < layout.cell * 3 / 4; ++x, p += channels)
                for (uint32_t c = 0; c < colourChannels; ++c, ++count) sum += p[c];
        }
        return sum * 2 > count * 255;
    };
    if (!cellIsWhite(0) || cellIsWhite(1)) return std::nullopt;
    uint32_t value = 0;
    for (uint32_t bit = 0; bit < standin::kWatermarkValueBits; ++bit)
        value = (value << 1) | (cellIsWhite(standin::kWatermarkMarkerCells + bit) ? 1u : 0u);
    for (uint32_t index = standin::kWatermarkMarkerCells + standin::kWatermarkValueBits;
         index < standin::kWatermarkCells; ++index)
        if (cellIsWhite(index) != standin::WatermarkCellIsWhite(value, index)) return std::nullopt;
    return value;
}

std::vector<uint32_t> ReadWatermarks(const std::vector<uint8_t>& pictures, uint32_t width, uint32_t height,
                                     uint32_t channels) {
    std::vector<uint32_t> numbers;
    size_t pictureBytes = size_t{width} * height * channels;
    if (pictureBytes == 0) return numbers;
    for (size_t offset = 0; offset + pictureBytes <= pictures.size(); offset += pictureBytes)
        numbers.push_back(ReadWatermark(pictures.data() + offset, width, height, channels).value_or(UINT32_MAX));
    return numbers;
}

}  // namespace talve_test
