#pragma once
// The conversion programs of the frame capture: one vertex program drawing a full-screen triangle
// and four pixel programs that copy the sampled texture, with or without its alpha, in either
// red/blue order. Compiled DXBC containers, ready for CreateVertexShader / CreatePixelShader.
#include <cstddef>

namespace Orvel {

struct ShaderBytecode {
    const unsigned char* bytes;
    std::size_t size;
};

const ShaderBytecode& ConversionVertexProgram();

// The pixel program for a capture's options; selector bgraOrder * 2 + keepAlpha.
const ShaderBytecode& ConversionPixelProgram(bool keepAlpha, bool bgraOrder);

}  // namespace Orvel
