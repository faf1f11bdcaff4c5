// The five conversion programs, each checked on its own terms as a DXBC container: the checksum
// recomputed here from the container hash (MD5's rounds with the container's own final block),
// the chunk list, the signatures, the resource bindings and constant layout, the declarations of
// the Shader Model 4 code, and the level-9 program of each pixel program run on a sample colour.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <map>
#include <ostream>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include "gpu/shaders/ConversionShaders.h"

namespace {

// --- reading the container ------------------------------------------------------------------

struct Bytes {
    const unsigned char* data;
    std::size_t size;

    uint32_t U32(std::size_t at) const {
        if (at + 4 > size) throw std::out_of_range("read past the end");
        uint32_t v;
        std::memcpy(&v, data + at, 4);
        return v;
    }
    uint16_t U16(std::size_t at) const {
        if (at + 2 > size) throw std::out_of_range("read past the end");
        uint16_t v;
        std::memcpy(&v, data + at, 2);
        return v;
    }
    uint8_t U8(std::size_t at) const {
        if (at >= size) throw std::out_of_range("read past the end");
        return data[at];
    }
    std::string Text(std::size_t at) const {
        std::string s;
        while (at < size && data[at]) s += static_cast<char>(data[at++]);
        if (at >= size) throw std::out_of_range("unterminated name");
        return s;
    }
    Bytes Sub(std::size_t at, std::size_t length) const {
        if (at + length > size) throw std::out_of_range("chunk past the end");
        return {data + at, length};
    }
};

// MD5 over the container from byte 20 on; the last block carries the bit count first and
// (bits >> 2) | 1 last, instead of MD5's 64-bit length.
std::array<uint32_t, 4> ContainerHash(const unsigned char* data, std::size_t size) {
    static const std::array<int, 64> kShift = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                               5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                               4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                               6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
    std::array<uint32_t, 64> sines;
    for (int i = 0; i < 64; ++i)
        sines[i] = static_cast<uint32_t>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));

    std::array<uint32_t, 4> state = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
    auto block = [&](const unsigned char* b) {
        uint32_t m[16];
        std::memcpy(m, b, 64);
        uint32_t a = state[0], bb = state[1], c = state[2], d = state[3];
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            if (i < 16) f = (bb & c) | (~bb & d), g = i;
            else if (i < 32) f = (d & bb) | (~d & c), g = (5 * i + 1) % 16;
            else if (i < 48) f = bb ^ c ^ d, g = (3 * i + 5) % 16;
            else f = c ^ (bb | ~d), g = (7 * i) % 16;
            f += a + sines[i] + m[g];
            a = d;
            d = c;
            c = bb;
            bb += (f << kShift[i]) | (f >> (32 - kShift[i]));
        }
        state[0] += a, state[1] += bb, state[2] += c, state[3] += d;
    };

    const unsigned char* p = data + 20;
    const std::size_t n = size - 20;
    const uint32_t bits = static_cast<uint32_t>(n * 8);
    const uint32_t closing = (bits >> 2) | 1;
    std::size_t whole = n / 64 * 64;
    for (std::size_t i = 0; i < whole; i += 64) block(p + i);
    const std::size_t rest = n - whole;
    unsigned char last[64] = {};
    if (rest >= 56) {
        std::memcpy(last, p + whole, rest);
        last[rest] = 0x80;
        block(last);
        std::memset(last, 0, 64);
        std::memcpy(last, &bits, 4);
    } else {
        std::memcpy(last, &bits, 4);
        std::memcpy(last + 4, p + whole, rest);
        last[4 + rest] = 0x80;
    }
    std::memcpy(last + 60, &closing, 4);
    block(last);
    return state;
}

struct Container {
    std::vector<std::string> order;
    std::map<std::string, Bytes> chunks;
};

Container ReadContainer(Bytes file) {
    Container c;
    const uint32_t count = file.U32(28);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = file.U32(32 + 4 * i);
        std::string tag(reinterpret_cast<const char*>(file.Sub(offset, 4).data), 4);
        c.order.push_back(tag);
        c.chunks.emplace(tag, file.Sub(offset + 8, file.U32(offset + 4)));
    }
    return c;
}

struct Program {
    const char* name;
    Orvel::ShaderBytecode code;
    bool pixel;
    bool keepAlpha;
    bool bgraOrder;
};

std::vector<Program> AllPrograms() {
    using Orvel::ConversionPixelProgram;
    return {
        {"vertex", Orvel::ConversionVertexProgram(), false, false, false},
        {"copy", ConversionPixelProgram(true, true), true, true, true},
        {"copy, red and blue exchanged", ConversionPixelProgram(true, false), true, true, false},
        {"opaque copy", ConversionPixelProgram(false, true), true, false, true},
        {"opaque, red and blue exchanged", ConversionPixelProgram(false, false), true, false, false},
    };
}

Bytes Whole(const Program& p) { return {p.code.bytes, p.code.size}; }

TEST(ConversionShaders, EachContainerHasItsChecksumSizeAndChunkList) {
    for (const Program& p : AllPrograms()) {
        SCOPED_TRACE(p.name);
        Bytes file = Whole(p);
        ASSERT_GT(file.size, 32u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(file.data), 4), "DXBC");
        EXPECT_EQ(file.U32(20), 1u) << "container version";
        EXPECT_EQ(file.U32(24), file.size) << "size field";
        const auto hash = ContainerHash(file.data, file.size);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(file.U32(4 + 4 * i), hash[i]) << "checksum word " << i;

        Container c = ReadContainer(file);
        std::vector<std::string> expected = {"ISGN", "OSGN", "RDEF", "SHDR"};
        if (p.pixel) expected.insert(expected.begin(), "Aon9");
        EXPECT_EQ(c.order, expected);

        // Chunks lie back to back after the offset table, each on a 4-byte boundary.
        std::size_t end = 32 + 4 * c.order.size();
        for (uint32_t i = 0; i < file.U32(28); ++i) {
            const uint32_t offset = file.U32(32 + 4 * i);
            EXPECT_EQ(offset, end);
            EXPECT_EQ(offset % 4, 0u);
            end = offset + 8 + file.U32(offset + 4);
        }
        EXPECT_EQ(end, file.size);
    }
}

TEST(ConversionShaders, ChecksumOfOneChangedByteDiffers) {
    const Orvel::ShaderBytecode& code = Orvel::ConversionVertexProgram();
    std::vector<unsigned char> copy(code.bytes, code.bytes + code.size);
    const auto before = ContainerHash(copy.data(), copy.size());
    copy[copy.size() - 1] ^= 1;
    EXPECT_NE(ContainerHash(copy.data(), copy.size()), before);
    copy[copy.size() - 1] ^= 1;
    copy[8] ^= 1;  // inside the checksum field itself, which the hash leaves out
    EXPECT_EQ(ContainerHash(copy.data(), copy.size()), before);
}

// --- signatures ----------------------------------------------------------------------------------

struct Element {
    std::string name;
    uint32_t index, systemValue, componentType, reg, mask;
    bool operator==(const Element&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Element& e) {
    return os << e.name << e.index << " sv" << e.systemValue << " type" << e.componentType << " r" << e.reg << " mask"
              << e.mask;
}

std::vector<Element> ReadSignature(Bytes chunk) {
    std::vector<Element> out;
    const uint32_t count = chunk.U32(0), first = chunk.U32(4);
    for (uint32_t i = 0; i < count; ++i) {
        const std::size_t at = first + 24 * i;
        out.push_back({chunk.Text(chunk.U32(at)), chunk.U32(at + 4), chunk.U32(at + 8), chunk.U32(at + 12),
                       chunk.U32(at + 16), chunk.U8(at + 20)});
    }
    return out;
}

constexpr uint32_t kUint = 1, kFloat = 3;             // component types
constexpr uint32_t kSvPosition = 1, kSvVertexId = 6;  // system values

TEST(ConversionShaders, SignaturesNameRegistersAndMasks) {
    for (const Program& p : AllPrograms()) {
        SCOPED_TRACE(p.name);
        Container c = ReadContainer(Whole(p));
        if (!p.pixel) {
            EXPECT_EQ(ReadSignature(c.chunks.at("ISGN")),
                      (std::vector<Element>{{"SV_VertexID", 0, kSvVertexId, kUint, 0, 0x1}}));
            EXPECT_EQ(ReadSignature(c.chunks.at("OSGN")),
                      (std::vector<Element>{{"SV_Position", 0, kSvPosition, kFloat, 0, 0xF},
                                            {"TexCoord", 0, 0, kFloat, 1, 0x3}}));
        } else {
            EXPECT_EQ(ReadSignature(c.chunks.at("ISGN")),
                      (std::vector<Element>{{"SV_POSITION", 0, kSvPosition, kFloat, 0, 0xF},
                                            {"TEXCOORD", 0, 0, kFloat, 1, 0x3}}));
            EXPECT_EQ(ReadSignature(c.chunks.at("OSGN")), (std::vector<Element>{{"SV_Target", 0, 0, kFloat, 0, 0xF}}));
        }
    }
}

// --- bindings and constants ----------------------------------------------------------------------

struct Binding {
    std::string name;
    uint32_t type, returnType, dimension, point, count;
    bool operator==(const Binding&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Binding& b) {
    return os << b.name << " type" << b.type << " ret" << b.returnType << " dim" << b.dimension << " @" << b.point
              << " x" << b.count;
}

constexpr uint32_t kCbuffer = 0, kTexture = 2, kSampler = 3;  // input types
constexpr uint32_t kReturnFloat = 5, kTexture2D = 4;

TEST(ConversionShaders, BindingsAndConstantLayout) {
    for (const Program& p : AllPrograms()) {
        SCOPED_TRACE(p.name);
        Bytes rdef = ReadContainer(Whole(p)).chunks.at("RDEF");
        // Version word: model 4.0, program kind 0xFFFE vertex, 0xFFFF pixel.
        EXPECT_EQ(rdef.U32(16), p.pixel ? 0xFFFF0400u : 0xFFFE0400u);

        std::vector<Binding> bindings;
        std::map<std::string, uint32_t> flags;
        for (uint32_t i = 0; i < rdef.U32(8); ++i) {
            const std::size_t at = rdef.U32(12) + 32 * i;
            bindings.push_back({rdef.Text(rdef.U32(at)), rdef.U32(at + 4), rdef.U32(at + 8), rdef.U32(at + 12),
                                rdef.U32(at + 20), rdef.U32(at + 24)});
            flags[bindings.back().name] = rdef.U32(at + 28);
        }
        std::sort(bindings.begin(), bindings.end(), [](const Binding& a, const Binding& b) { return a.name < b.name; });

        if (p.pixel) {
            EXPECT_EQ(bindings, (std::vector<Binding>{{"baseTexture", kTexture, kReturnFloat, kTexture2D, 0, 1},
                                                      {"simpleSampler", kSampler, 0, 0, 0, 1}}));
            EXPECT_EQ(flags["baseTexture"] & 0xC, 0xCu) << "four components per texel";
            EXPECT_EQ(rdef.U32(0), 0u) << "no constant buffer";
            continue;
        }

        EXPECT_EQ(bindings, (std::vector<Binding>{{"cbMain", kCbuffer, 0, 0, 0, 1}}));
        ASSERT_EQ(rdef.U32(0), 1u);
        const std::size_t cb = rdef.U32(4);
        EXPECT_EQ(rdef.Text(rdef.U32(cb)), "cbMain");
        EXPECT_EQ(rdef.U32(cb + 12), 32u) << "buffer size";
        ASSERT_EQ(rdef.U32(cb + 4), 2u) << "variables";

        struct Variable {
            std::string name;
            uint32_t offset, size, typeClass, type, rows, columns;
            bool operator==(const Variable&) const = default;
        };
        std::vector<Variable> variables;
        for (uint32_t i = 0; i < 2; ++i) {
            const std::size_t v = rdef.U32(cb + 8) + 24 * i;
            const std::size_t t = rdef.U32(v + 16);
            variables.push_back({rdef.Text(rdef.U32(v)), rdef.U32(v + 4), rdef.U32(v + 8), rdef.U16(t), rdef.U16(t + 2),
                                 rdef.U16(t + 4), rdef.U16(t + 6)});
        }
        // float4 is a vector (class 1) of floats (type 3); bool a scalar (class 0) of type 1.
        EXPECT_TRUE((variables[0] == Variable{"uvShift", 0, 16, 1, 3, 1, 4}));
        EXPECT_TRUE((variables[1] == Variable{"isFlippedVertical", 16, 4, 0, 1, 1, 1}));
    }
}

// --- declarations of the model 4 code ---------------------------------------------------------

struct Declarations {
    uint32_t version = 0;
    std::map<uint32_t, std::vector<uint32_t>> byOpcode;  // opcode -> the instruction's tokens
};

Declarations ReadDeclarations(Bytes shdr) {
    Declarations d;
    d.version = shdr.U32(0);
    const uint32_t length = shdr.U32(4);
    EXPECT_EQ(length * 4, shdr.size) << "token count";
    for (uint32_t i = 2; i < length;) {
        const uint32_t token = shdr.U32(4 * i);
        const uint32_t opcode = token & 0x7FF;
        uint32_t n = (token >> 24) & 0x7F;
        if (opcode == 53)  // custom data carries its length in the next token
            n = shdr.U32(4 * (i + 1));
        if (n == 0 || i + n > length) {
            ADD_FAILURE() << "bad instruction length at token " << i;
            break;
        }
        std::vector<uint32_t> tokens;
        for (uint32_t k = 0; k < n; ++k) tokens.push_back(shdr.U32(4 * (i + k)));
        d.byOpcode.emplace(opcode, tokens);
        i += n;
    }
    return d;
}

TEST(ConversionShaders, CodeDeclaresItsInterface) {
    constexpr uint32_t kDclResource = 88, kDclConstantBuffer = 89, kDclSampler = 90, kDclInputSgv = 96,
                       kDclInputPs = 98, kDclOutput = 101, kDclOutputSiv = 103, kRet = 62;
    for (const Program& p : AllPrograms()) {
        SCOPED_TRACE(p.name);
        Declarations d = ReadDeclarations(ReadContainer(Whole(p)).chunks.at("SHDR"));
        EXPECT_EQ(d.version, p.pixel ? 0x00000040u : 0x00010040u) << "program kind and model";
        EXPECT_TRUE(d.byOpcode.count(kRet));
        if (!p.pixel) {
            // cb0 of two 16-byte registers; v0.x is the vertex index; o0 the position.
            ASSERT_TRUE(d.byOpcode.count(kDclConstantBuffer));
            EXPECT_EQ(d.byOpcode[kDclConstantBuffer][2], 0u);
            EXPECT_EQ(d.byOpcode[kDclConstantBuffer][3], 2u);
            ASSERT_TRUE(d.byOpcode.count(kDclInputSgv));
            EXPECT_EQ(d.byOpcode[kDclInputSgv][3], kSvVertexId);
            ASSERT_TRUE(d.byOpcode.count(kDclOutputSiv));
            EXPECT_EQ(d.byOpcode[kDclOutputSiv][3], kSvPosition);
            ASSERT_TRUE(d.byOpcode.count(kDclOutput));
            EXPECT_EQ(d.byOpcode[kDclOutput][2], 1u) << "texture coordinate in o1";
            EXPECT_EQ((d.byOpcode[kDclOutput][1] >> 4) & 0xF, 0x3u) << "o1.xy";
            continue;
        }
        ASSERT_TRUE(d.byOpcode.count(kDclResource));
        const auto& resource = d.byOpcode[kDclResource];
        EXPECT_EQ((resource[0] >> 11) & 0x1F, 3u) << "two-dimensional texture";
        EXPECT_EQ(resource[2], 0u) << "t0";
        EXPECT_EQ(resource[3], 0x5555u) << "float in every component";
        ASSERT_TRUE(d.byOpcode.count(kDclSampler));
        EXPECT_EQ(d.byOpcode[kDclSampler][2], 0u) << "s0";
        ASSERT_TRUE(d.byOpcode.count(kDclInputPs));
        const auto& input = d.byOpcode[kDclInputPs];
        EXPECT_EQ((input[0] >> 11) & 0xF, 2u) << "linear interpolation";
        EXPECT_EQ(input[2], 1u) << "v1";
        EXPECT_EQ((input[1] >> 4) & 0xF, 0x3u) << "v1.xy";
    }
}

// --- the level-9 program -----------------------------------------------------------------------

using Vec4 = std::array<float, 4>;

// Runs a ps_2_0 token stream of mov, def, dcl and texld with texture 0 answering `texel`.
std::optional<Vec4> RunLevel9(Bytes program, Vec4 texel) {
    if (program.U32(0) != 0xFFFF0200) return std::nullopt;
    std::map<std::pair<uint32_t, uint32_t>, Vec4> regs;  // (type, number) -> value
    auto type = [](uint32_t t) { return ((t >> 28) & 7) | (((t >> 11) & 3) << 3); };
    auto read = [&](uint32_t t) {
        Vec4 v = regs[{type(t), t & 0x7FF}], out;
        for (int c = 0; c < 4; ++c) out[c] = v[(t >> (16 + 2 * c)) & 3];
        if ((t >> 24) & 0xF) throw std::runtime_error("source modifier");
        return out;
    };
    auto write = [&](uint32_t t, Vec4 v) {
        Vec4& r = regs[{type(t), t & 0x7FF}];
        for (int c = 0; c < 4; ++c)
            if (t & (1u << (16 + c))) r[c] = v[c];
    };
    for (std::size_t at = 4; at < program.size;) {
        const uint32_t token = program.U32(at);
        if (token == 0x0000FFFF) return regs[{8, 0}];  // oC0
        const uint32_t n = (token >> 24) & 0xF;
        std::vector<uint32_t> op;
        for (uint32_t k = 1; k <= n; ++k) op.push_back(program.U32(at + 4 * k));
        switch (token & 0xFFFF) {
            case 0x01:  // mov
                write(op.at(0), read(op.at(1)));
                break;
            case 0x51:  // def
            {
                Vec4 v;
                std::memcpy(v.data(), &op.at(1), 16);
                write(op.at(0), v);
                break;
            }
            case 0x1F:  // dcl
                break;
            case 0x42:  // texld: texture coordinate from t0, sampler s0
                if (type(op.at(1)) != 3 || type(op.at(2)) != 10) return std::nullopt;
                write(op.at(0), texel);
                break;
            default: return std::nullopt;
        }
        at += 4 * (n + 1);
    }
    return std::nullopt;  // no end token
}

TEST(ConversionShaders, LevelNineChunkMapsTheSamplerAndComputesTheSameColour) {
    const Vec4 texel = {0.25f, 0.5f, 0.75f, 0.125f};
    for (const Program& p : AllPrograms()) {
        if (!p.pixel) continue;
        SCOPED_TRACE(p.name);
        Bytes chunk = ReadContainer(Whole(p)).chunks.at("Aon9");
        EXPECT_EQ(chunk.U32(0), chunk.size) << "size of the chunk's data";
        EXPECT_EQ(chunk.U32(4), 0xFFFF0200u) << "needs ps_2_0";
        const uint32_t programSize = chunk.U32(8), programOffset = chunk.U32(12);
        EXPECT_EQ(programOffset + programSize, chunk.size);
        // Mapping lists: constant buffers, loop registers, an unused list, samplers, runtime
        // constants; only the sampler list has an entry: s0 from sampler s0 and texture t0.
        for (int list : {0, 1, 2, 4}) EXPECT_EQ(chunk.U16(16 + 4 * list), 0u) << "list " << list;
        ASSERT_EQ(chunk.U16(16 + 4 * 3), 1u);
        const uint16_t samplers = chunk.U16(18 + 4 * 3);
        EXPECT_EQ(chunk.U32(samplers), 0u);

        auto out = RunLevel9(chunk.Sub(programOffset, programSize), texel);
        ASSERT_TRUE(out.has_value());
        Vec4 expected = p.bgraOrder ? texel : Vec4{texel[2], texel[1], texel[0], texel[3]};
        if (!p.keepAlpha) expected[3] = 1.0f;
        EXPECT_EQ(*out, expected);
    }
}

}  // namespace
