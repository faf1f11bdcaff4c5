// Pixel formats of the software devices: how a texel of each format is laid out, how it turns into
// the four 32-bit values a shader sees and back. Shared by the Direct3D devices of the platform
// layer; knows nothing of either API.
#pragma once

#include <cstdint>

namespace compat::gpu {

enum class Numeric : uint8_t { Typeless, Unorm, Snorm, Float, Uint, Sint, Depth };

// What a shader reads from or writes to one texel: float bits for Unorm/Snorm/Float/Depth
// formats, integers for Uint/Sint.
struct Texel {
    uint32_t v[4];
};

using DecodeFunction = void (*)(const uint8_t* texel, float out[4]);
using EncodeFunction = void (*)(const float in[4], uint8_t* texel);

struct FormatInfo {
    uint32_t format = 0;  // the DXGI number
    uint32_t family = 0;  // the typeless format of its group (itself when it has none)
    uint8_t bytes = 0;    // per texel, or per 4x4 block when blockCompressed
    bool blockCompressed = false;
    bool planar = false;  // two planes (NV12): storable and copyable, never sampled
    bool srgb = false;
    Numeric numeric = Numeric::Typeless;
    // Float-valued formats: texel to (r, g, b, a) with sRGB decoded, and back with the values
    // clamped to the format's range (and sRGB encoded). Null for the rest.
    DecodeFunction decode = nullptr;
    EncodeFunction encode = nullptr;
    // Four 8-bit channels: the byte holding red, green, blue and alpha (-1: alpha reads 1), for
    // readers that decode inline.
    int8_t byteOrder[4] = {-1, -1, -1, -1};
    // Integer formats: raw components.
    void (*decodeInt)(const uint8_t* texel, uint32_t out[4]) = nullptr;
    void (*encodeInt)(const uint32_t in[4], uint8_t* texel) = nullptr;
};

// Null for a format the devices do not store.
const FormatInfo* FindFormat(uint32_t format);

// Whether a view of format `view` may look at a resource of format `resource`: the same format,
// or the resource is typeless and the view a typed member of its group.
bool ViewCompatible(uint32_t resource, uint32_t view);

// Bytes of one row and the number of rows (blocks for compressed formats, both planes for NV12)
// of a subresource of the given size.
uint32_t RowPitch(const FormatInfo& f, uint32_t width);
uint32_t RowCount(const FormatInfo& f, uint32_t height);

// Byte value to 0..1, and sRGB byte value to linear 0..1.
const float* UnormByteTable();
const float* SrgbByteTable();

float SrgbToLinear(float c);
float LinearToSrgb(float c);
float HalfToFloat(uint16_t h);
uint16_t FloatToHalf(float f);

}  // namespace compat::gpu
