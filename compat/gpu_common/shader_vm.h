// The shader machine of the software devices: reads a DXBC container, decodes its Shader Model 4
// token stream into instructions once, and runs them over a batch of up to kMaxLanes invocations
// at a time (pixels of one row, or vertices), each instruction over all lanes before the next,
// so the cost of interpretation is paid once per batch. Divergent control flow runs with a lane
// mask. Programs using anything outside the decoded set are refused when they are parsed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gpu_common/formats.h"

namespace compat::gpu {

constexpr int kMaxLanes = 64;

enum class ProgramKind : uint32_t { Pixel = 0, Vertex = 1, Geometry = 2, Hull = 3, Domain = 4, Compute = 5 };

struct SignatureElement {
    std::string name;
    uint32_t index = 0, systemValue = 0, componentType = 0, reg = 0, mask = 0;
};

// One register over all lanes: component, then lane.
struct LaneRegister {
    uint32_t c[4][kMaxLanes];
};

// Interpolation modes of pixel-program inputs, as declared.
enum Interpolation : uint32_t {
    kInterpolationUndefined = 0,
    kInterpolationConstant = 1,
    kInterpolationLinear = 2,  // perspective-correct
    kInterpolationLinearCentroid = 3,
    kInterpolationLinearNoPerspective = 4,
    kInterpolationLinearNoPerspectiveCentroid = 5,
    kInterpolationLinearSample = 6,
    kInterpolationLinearNoPerspectiveSample = 7,
};

struct SamplerState {
    uint32_t filter = 0x15;
    uint32_t address[3] = {3, 3, 3};  // clamp
    float border[4] = {0, 0, 0, 0};
    float minLod = 0.0f, maxLod = 3.402823466e38f;
};

// One mip level of a texture as a view sees it.
struct TextureLevel {
    const uint8_t* data = nullptr;
    uint32_t width = 0, height = 0, rowPitch = 0;
};

struct TextureBinding {
    const FormatInfo* format = nullptr;  // the view's format
    std::vector<TextureLevel> levels;    // the view's mips, most detailed first
};

struct ShaderBindings {
    static constexpr int kConstantSlots = 14, kTextureSlots = 128, kSamplerSlots = 16;
    const uint8_t* constants[kConstantSlots] = {};
    uint32_t constantBytes[kConstantSlots] = {};
    const TextureBinding* textures[kTextureSlots] = {};
    const SamplerState* samplers[kSamplerSlots] = {};
};

struct Operand {
    uint8_t type = 0;        // operand type of the token stream
    uint8_t components = 0;  // 0, 1 or 4
    uint8_t swizzle[4] = {0, 1, 2, 3};
    uint8_t mask = 0;      // destination components
    uint8_t modifier = 0;  // 1 negate, 2 absolute, 3 both
    uint8_t indexCount = 0;
    uint32_t index[3] = {};
    uint32_t immediate[4] = {};
};

struct Instruction {
    uint16_t opcode = 0;
    bool saturate = false;
    bool testNonZero = false;
    uint8_t operandCount = 0;
    uint8_t returnType = 0;  // resinfo
    int8_t texelOffset[3] = {};
    int32_t jump = -1;  // if: its else or endif; else: endif; loop: endloop; endloop: loop
    Operand operands[5];
};

struct InputDeclaration {
    uint32_t reg = 0, mask = 0, systemValue = 0;
    uint32_t interpolation = kInterpolationUndefined;
    bool systemGenerated = false;  // from the fixed function (vertex or instance index, position)
};

struct ResourceDeclaration {
    uint32_t slot = 0, dimension = 0, returnType = 0;
};

struct Invocation;

class Program {
public:
    // Null, with the reason in `error`, when the container is malformed or uses what the
    // machine does not run.
    static std::shared_ptr<const Program> Parse(const void* bytes, size_t size, std::string* error);

    ProgramKind kind = ProgramKind::Pixel;
    uint32_t major = 0, minor = 0;
    bool hasLevel9Program = false;
    std::vector<SignatureElement> inputSignature, outputSignature;
    std::vector<InputDeclaration> inputs;
    std::vector<uint32_t> outputRegisters;  // declared output registers
    std::vector<ResourceDeclaration> resources;
    std::vector<uint32_t> samplerSlots;
    uint32_t constantBufferRegisters[ShaderBindings::kConstantSlots] = {};
    uint32_t tempCount = 0, inputRegisterCount = 0, outputRegisterCount = 0;
    std::vector<uint32_t> immediateConstants;
    std::vector<Instruction> code;

    // Runs the program on the lanes set in `invocation.active`.
    void Run(Invocation& invocation, const ShaderBindings& bindings) const;
};

struct Invocation {
    int lanes = 0;
    uint64_t active = 0;
    uint64_t discarded = 0;  // pixel lanes the program discarded
    std::vector<LaneRegister> temps, inputs, outputs;

    void Prepare(const Program& program, int laneCount);
};

}  // namespace compat::gpu
