#include "gpu/shaders/ConversionShaders.h"

#include "gpu/shaders/ConversionShaderBytes.h"

namespace Orvel {

const ShaderBytecode& ConversionVertexProgram() { return ShaderBytes::kVertex; }

const ShaderBytecode& ConversionPixelProgram(bool keepAlpha, bool bgraOrder) {
    return ShaderBytes::kPixel[(bgraOrder ? 2 : 0) + (keepAlpha ? 1 : 0)];
}

}  // namespace Orvel
