#include "gpu_common/texture_store.h"

#include <algorithm>
#include <cstring>

namespace compat::gpu {

uint32_t FullMipChain(uint32_t width, uint32_t height) {
    uint32_t levels = 1;
    while (width > 1 || height > 1) width = std::max(1u, width / 2), height = std::max(1u, height / 2), ++levels;
    return levels;
}

std::vector<Storage> AllocateMips(const FormatInfo& format, uint32_t width, uint32_t height, uint32_t levels) {
    std::vector<Storage> mips;
    mips.reserve(levels);
    for (uint32_t level = 0; level < levels; ++level) {
        Storage s;
        s.width = width, s.height = height;
        s.rowPitch = RowPitch(format, width);
        s.rows = RowCount(format, height);
        s.bytes.assign(size_t{s.rowPitch} * s.rows, 0);
        mips.push_back(std::move(s));
        width = std::max(1u, width / 2), height = std::max(1u, height / 2);
    }
    return mips;
}

bool Renderable(const FormatInfo& f) {
    return !f.blockCompressed && !f.planar && f.numeric != Numeric::Typeless && f.numeric != Numeric::Depth &&
           (f.encode || f.encodeInt);
}

bool Sampleable(const FormatInfo& f) {
    return !f.blockCompressed && !f.planar && f.numeric != Numeric::Typeless && f.numeric != Numeric::Depth &&
           (f.decode || f.decodeInt);
}

void FillTexels(Storage& s, const FormatInfo& f, const float color[4], int32_t left, int32_t top, int32_t right,
                int32_t bottom) {
    uint8_t texel[16];
    if (f.encode) {
        f.encode(color, texel);
    } else if (f.encodeInt) {
        uint32_t bits[4];
        for (int c = 0; c < 4; ++c) bits[c] = static_cast<uint32_t>(color[c]);
        f.encodeInt(bits, texel);
    } else {
        return;
    }
    const uint32_t x0 = static_cast<uint32_t>(std::max(left, 0)), y0 = static_cast<uint32_t>(std::max(top, 0));
    const uint32_t x1 = std::min(static_cast<uint32_t>(std::max(right, 0)), s.width);
    const uint32_t y1 = std::min(static_cast<uint32_t>(std::max(bottom, 0)), s.height);
    for (uint32_t y = y0; y < y1; ++y)
        for (uint32_t x = x0; x < x1; ++x)
            std::memcpy(s.bytes.data() + size_t{y} * s.rowPitch + size_t{x} * f.bytes, texel, f.bytes);
}

void CopyTexels(uint8_t* dst, size_t dstPitch, uint32_t x, uint32_t y, const uint8_t* src, size_t srcPitch,
                uint32_t left, uint32_t top, uint32_t right, uint32_t bottom, const FormatInfo& f) {
    const uint32_t block = f.blockCompressed ? 4 : 1;
    const size_t rowBytes = RowPitch(f, right - left);
    const uint32_t rows = (bottom - top + block - 1) / block;
    const uint8_t* from = src + size_t{top / block} * srcPitch + size_t{left / block} * f.bytes;
    uint8_t* to = dst + size_t{y / block} * dstPitch + size_t{x / block} * f.bytes;
    for (uint32_t r = 0; r < rows; ++r) std::memmove(to + r * dstPitch, from + r * srcPitch, rowBytes);
}

TextureBinding BindLevels(const std::vector<Storage>& mips, const FormatInfo& format, uint32_t first, uint32_t count) {
    TextureBinding b;
    b.format = &format;
    for (uint32_t m = first; m < first + count && m < mips.size(); ++m)
        b.levels.push_back({mips[m].bytes.data(), mips[m].width, mips[m].height, mips[m].rowPitch});
    return b;
}

}  // namespace compat::gpu
