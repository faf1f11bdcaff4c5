// The texture store of the software devices: the bytes of each mip level of a texture (or of a
// buffer), laid out in rows, and the operations both devices perform on them.
#pragma once

#include <cstdint>
#include <vector>

#include "gpu_common/formats.h"
#include "gpu_common/shader_vm.h"

namespace compat::gpu {

// One mip level of a texture, or a buffer's bytes.
struct Storage {
    std::vector<uint8_t> bytes;
    uint32_t width = 0, height = 0, rowPitch = 0, rows = 0;
    bool mapped = false;
};

// Number of levels of a full mip chain down to 1x1.
uint32_t FullMipChain(uint32_t width, uint32_t height);

// The zeroed levels of a texture of the given size, most detailed first.
std::vector<Storage> AllocateMips(const FormatInfo& format, uint32_t width, uint32_t height, uint32_t levels);

// Whether a format can be drawn into, and sampled, by the devices.
bool Renderable(const FormatInfo& f);
bool Sampleable(const FormatInfo& f);

// Writes `color` (float values for float-valued formats, integers converted from the floats for
// integer formats) into every texel of the rectangle [left, right) x [top, bottom), clipped to
// the level.
void FillTexels(Storage& level, const FormatInfo& format, const float color[4], int32_t left, int32_t top,
                int32_t right, int32_t bottom);

// Copies the texel rectangle [left, right) x [top, bottom) of one row-pitched surface to (x, y)
// of another whose format has texels of the same size (whole 4x4 blocks for compressed formats).
// Callers have checked the bounds and the block alignment.
void CopyTexels(uint8_t* dst, size_t dstPitch, uint32_t x, uint32_t y, const uint8_t* src, size_t srcPitch,
                uint32_t left, uint32_t top, uint32_t right, uint32_t bottom, const FormatInfo& format);

// What a shader reads through a view of `count` levels from `first` on, in `format`.
TextureBinding BindLevels(const std::vector<Storage>& mips, const FormatInfo& format, uint32_t first, uint32_t count);

}  // namespace compat::gpu
