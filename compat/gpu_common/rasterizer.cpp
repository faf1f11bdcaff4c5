/*
 * Draws triangle lists and strips in software, from vertex buffers to render target texels. Draw
 * checks the pipeline, links pixel inputs to vertex outputs, then per instance shades the vertices
 * in batches and sets up the triangles in order. Rasterizer scans each triangle's bounding box
 * with integer edge functions and sends spans with coverage through the pixel program, the depth
 * test and the merge into the targets. Large triangles are split by rows over threads, which share
 * the read-only pipeline and triangle but each own an Invocation. One triangle finishes before the
 * next starts, so blending follows submission order.
 */
#include "gpu_common/rasterizer.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstring>
#include <thread>

#include <sched.h>

namespace compat::gpu {

namespace {

constexpr uint32_t kSvPosition = 1, kSvVertexId = 6, kSvPrimitiveId = 7, kSvInstanceId = 8, kSvIsFrontFace = 9;
constexpr int kSubPixel = 256;  // 8 bits of sub-pixel precision

// The processors this process may run on (its affinity mask), read once: under a mask (a
// container, taskset) the machine's count would start threads that only take turns.
unsigned UsableProcessors() {
    static const unsigned count = [] {
        cpu_set_t mask;
        CPU_ZERO(&mask);
        // The call can fail, for instance when the kernel's mask is larger than cpu_set_t. The
        // fallback may report 0 for an unknown count, hence the floor of 1.
        if (sched_getaffinity(0, sizeof mask, &mask) == 0 && CPU_COUNT(&mask) > 0)
            return static_cast<unsigned>(CPU_COUNT(&mask));
        return std::max(1u, std::thread::hardware_concurrency());
    }();
    return count;
}

// Case is ignored, so TexCoord matches TEXCOORD. Sizes are compared first because std::equal reads
// as many characters of b as a has, and the casts are there because toupper is undefined for most
// negative values.
bool SameName(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// Elements can share a register under different masks, so an overlapping bit decides: with masks
// 0x3 and 0xC on one register, asking for 0xC finds the second. The first match wins.
const SignatureElement* ElementAt(const std::vector<SignatureElement>& signature, uint32_t reg, uint32_t mask) {
    for (const SignatureElement& e : signature)
        if (e.reg == reg && (e.mask & mask)) return &e;
    return nullptr;
}

// Triangles point into the array of these, so that array must keep its size while they are drawn.
struct ShadedVertex {
    std::vector<uint32_t> outputs;  // register-major, four components each
    float position[4];
};

// Where each pixel-program input comes from.
struct PixelInput {
    // Zero is the default, so an input that finds no source reads as 0.
    enum Kind { Attribute, Position, FrontFace, PrimitiveId, Zero } kind = Zero;
    uint32_t psReg = 0, mask = 0, vsReg = 0;
    uint32_t interpolation = kInterpolationLinear;
};

// Entry k of v, x, y, invW and z describes the same corner, so reordering corners must move all
// five together. Rasterizer needs area above zero, which means clockwise on screen.
struct Triangle {
    const ShadedVertex* v[3];
    int64_t x[3], y[3];  // fixed point
    float invW[3], z[3];
    // Twice the triangle's area in squared 1/256 pixels. The three edge functions add up to it at
    // every point, so scaling them by invArea gives weights that sum to 1.
    int64_t area;
    double invArea;
    bool frontFacing;
    bool affine;
    uint32_t primitiveId;
};

// Returns the weight for channel c, where s is the source, d the destination and k the constant
// factor. Colour and alpha share the table: with c at 3, the per-channel cases read alpha.
float BlendFactor(uint32_t factor, int c, const float s[4], const float d[4], const float k[4]) {
    switch (factor) {
        case 1: return 0.0f;
        case 2: return 1.0f;
        case 3: return s[c];
        case 4: return 1.0f - s[c];
        case 5: return s[3];
        case 6: return 1.0f - s[3];
        case 7: return d[3];
        case 8: return 1.0f - d[3];
        case 9: return d[c];
        case 10: return 1.0f - d[c];
        case 11: return c == 3 ? 1.0f : std::min(s[3], 1.0f - d[3]);
        case 14: return k[c];
        case 15: return 1.0f - k[c];
        default: return 0.0f;
    }
}

// Receives both operands already multiplied by their factors. A number outside 2 to 5 adds them.
float BlendOp(uint32_t op, float s, float d) {
    switch (op) {
        case 2: return s - d;
        case 3: return d - s;
        case 4: return std::min(s, d);
        case 5: return std::max(s, d);
        default: return s + d;
    }
}

// Keeps references to the pipeline and the input list, so both must outlive it. Its methods are
// const and change only texels and the caller's Invocation, which lets several threads run Rows on
// one instance.
class Rasterizer {
public:
    Rasterizer(const Pipeline& p, const std::vector<PixelInput>& inputs, int32_t bounds[4]) : p_(p), inputs_(inputs) {
        // The parameter is really a pointer despite its [4], so the byte count has to come from
        // the member.
        std::memcpy(bounds_, bounds, sizeof(bounds_));
    }

    void Draw(const Triangle& t) const {
        int64_t minX = std::min({t.x[0], t.x[1], t.x[2]}), maxX = std::max({t.x[0], t.x[1], t.x[2]});
        int64_t minY = std::min({t.y[0], t.y[1], t.y[2]}), maxY = std::max({t.y[0], t.y[1], t.y[2]});
        // Division truncates towards zero, which rounds negative values up, so a pixel of margin
        // is taken off: minX of -300 gives -1, then -2, the true floor. The upper ends are
        // exclusive, and the edge tests reject the surplus pixels.
        const int32_t x0 = static_cast<int32_t>(std::max<int64_t>(bounds_[0], minX / kSubPixel - 1));
        const int32_t x1 = static_cast<int32_t>(std::min<int64_t>(bounds_[2], maxX / kSubPixel + 1));
        const int32_t y0 = static_cast<int32_t>(std::max<int64_t>(bounds_[1], minY / kSubPixel - 1));
        const int32_t y1 = static_cast<int32_t>(std::min<int64_t>(bounds_[3], maxY / kSubPixel + 1));
        if (x0 >= x1 || y0 >= y1) return;

        const int64_t pixels = int64_t{x1 - x0} * (y1 - y0);
        // Below 65536 pixels in the box, such as 256 by 255, the triangle stays on the calling
        // thread.
        const int workers = pixels < (1 << 16) ? 1 : static_cast<int>(std::min(4u, UsableProcessors()));
        if (workers == 1) {
            Rows(t, x0, x1, y0, y1);
            return;
        }
        std::vector<std::thread> threads;
        const int32_t rows = y1 - y0;
        for (int w = 0; w < workers; ++w) {
            // Neighbouring ranges meet exactly, so no row is skipped or drawn twice and no two
            // threads touch the same texel. Ten rows over four workers split at 0, 2, 5, 7 and 10.
            const int32_t a = y0 + rows * w / workers, b = y0 + rows * (w + 1) / workers;
            threads.emplace_back([this, &t, x0, x1, a, b] { Rows(t, x0, x1, a, b); });
        }
        // The threads hold references to t and the next triangle may cover the same pixels, so all
        // must finish before returning.
        for (std::thread& thread : threads) thread.join();
    }

private:
    void Rows(const Triangle& t, int32_t x0, int32_t x1, int32_t y0, int32_t y1) const {
        Invocation inv;
        // Edge i runs from vertex i+1 to vertex i+2 and weighs vertex i.
        int64_t dx[3], dy[3], bias[3];
        for (int i = 0; i < 3; ++i) {
            const int a = (i + 1) % 3, b = (i + 2) % 3;
            dx[i] = t.x[b] - t.x[a];
            dy[i] = t.y[b] - t.y[a];
            // With clockwise corners and y growing downwards, a top edge runs right and a left
            // edge runs up. A pixel centre exactly on such an edge counts as inside; on the others
            // the bias of -1 turns e = 0 into a miss. Two triangles sharing an edge therefore
            // never both draw a pixel lying on it.
            const bool topLeft = (dy[i] == 0 && dx[i] > 0) || dy[i] < 0;
            bias[i] = topLeft ? 0 : -1;
        }
        for (int32_t y = y0; y < y1; ++y) {
            // Samples are taken at pixel centres: row 3 is tested at 3 * 256 + 128 = 896.
            const int64_t py = int64_t{y} * kSubPixel + kSubPixel / 2;
            for (int32_t xs = x0; xs < x1; xs += kMaxLanes) {
                const int lanes = std::min<int32_t>(kMaxLanes, x1 - xs);
                int64_t e[3];
                const int64_t px = int64_t{xs} * kSubPixel + kSubPixel / 2;
                for (int i = 0; i < 3; ++i) {
                    const int a = (i + 1) % 3;
                    // The edge function is positive on the inner side, and computing it afresh at
                    // the start of each span keeps it exact. Along the span one pixel to the right
                    // changes it by -dy * 256, so the lanes below need only a subtraction.
                    e[i] = dx[i] * (py - t.y[a]) - dy[i] * (px - t.x[a]);
                }
                // One bit per lane, so kMaxLanes must not exceed 64.
                uint64_t covered = 0;
                float lambda[3][kMaxLanes];
                for (int l = 0; l < lanes; ++l) {
                    if (e[0] + bias[0] >= 0 && e[1] + bias[1] >= 0 && e[2] + bias[2] >= 0) {
                        covered |= uint64_t{1} << l;
                    }
                    for (int i = 0; i < 3; ++i) {
                        // Weights are stored for uncovered lanes too, since Span fills the
                        // program's inputs for the whole span and marks coverage only in
                        // inv.active.
                        lambda[i][l] = static_cast<float>(static_cast<double>(e[i]) * t.invArea);
                        e[i] -= dy[i] * kSubPixel;
                    }
                }
                if (!covered) continue;
                Span(t, inv, xs, y, lanes, covered, lambda);
            }
        }
    }

    void Span(const Triangle& t, Invocation& inv, int32_t xs, int32_t y, int lanes, uint64_t covered,
              float lambda[3][kMaxLanes]) const {
        const Program& ps = *p_.pixel;
        inv.Prepare(ps, lanes);
        inv.active = covered;
        float perspective[3][kMaxLanes];
        float w[kMaxLanes];
        if (t.affine) {  // equal w at the three corners: perspective changes nothing
            for (int i = 0; i < 3; ++i) std::memcpy(perspective[i], lambda[i], sizeof(float) * lanes);
            std::fill(w, w + lanes, 1.0f / t.invW[0]);
        } else
            for (int l = 0; l < lanes; ++l) {
                // Attributes divided by w are linear on screen, so the weights are scaled by 1/w
                // and renormalised. With lambda (0.5, 0.5, 0) and invW (1, 0.25, any), q is 0.625
                // and r is 1.6, giving weights 0.8 and 0.2: the nearer corner counts for more.
                const float q = lambda[0][l] * t.invW[0] + lambda[1][l] * t.invW[1] + lambda[2][l] * t.invW[2];
                const float r = q != 0.0f ? 1.0f / q : 0.0f;
                for (int i = 0; i < 3; ++i) perspective[i][l] = lambda[i][l] * t.invW[i] * r;
                w[l] = r;
            }
        for (const PixelInput& in : inputs_) {
            LaneRegister& reg = inv.inputs[in.psReg];
            for (int c = 0; c < 4; ++c) {
                if (!(in.mask & (1u << c))) continue;
                uint32_t* out = reg.c[c];
                switch (in.kind) {
                    case PixelInput::Position:
                        for (int l = 0; l < lanes; ++l) {
                            float v;
                            if (c == 0) v = xs + l + 0.5f;
                            else if (c == 1) v = y + 0.5f;
                            else if (c == 2) v = lambda[0][l] * t.z[0] + lambda[1][l] * t.z[1] + lambda[2][l] * t.z[2];
                            else v = w[l];
                            out[l] = std::bit_cast<uint32_t>(v);
                        }
                        break;
                    case PixelInput::FrontFace: std::fill(out, out + lanes, t.frontFacing ? 0xFFFFFFFFu : 0u); break;
                    case PixelInput::PrimitiveId: std::fill(out, out + lanes, t.primitiveId); break;
                    case PixelInput::Zero: std::fill(out, out + lanes, 0u); break;
                    case PixelInput::Attribute: {
                        const size_t at = size_t{in.vsReg} * 4 + c;
                        uint32_t raw[3];
                        // The values stay raw bits until the interpolation mode is known, so
                        // integers with constant interpolation pass through unchanged. A register
                        // beyond the vertex program's outputs reads as 0.
                        for (int i = 0; i < 3; ++i) raw[i] = at < t.v[i]->outputs.size() ? t.v[i]->outputs[at] : 0u;
                        if (in.interpolation == kInterpolationConstant || in.interpolation == kInterpolationUndefined) {
                            std::fill(out, out + lanes, raw[0]);  // the first vertex provokes
                            break;
                        }
                        const float a = std::bit_cast<float>(raw[0]), b = std::bit_cast<float>(raw[1]),
                                    d = std::bit_cast<float>(raw[2]);
                        // The centroid and sample variants use the same pixel-centre weights as
                        // the basic mode.
                        const bool linear = in.interpolation == kInterpolationLinearNoPerspective ||
                                            in.interpolation == kInterpolationLinearNoPerspectiveCentroid ||
                                            in.interpolation == kInterpolationLinearNoPerspectiveSample;
                        const float(*weight)[kMaxLanes] = linear ? lambda : perspective;
                        for (int l = 0; l < lanes; ++l)
                            out[l] = std::bit_cast<uint32_t>(weight[0][l] * a + weight[1][l] * b + weight[2][l] * d);
                        break;
                    }
                }
            }
        }
        ps.Run(inv, p_.pixelBindings);
        // Depth is tested after the program has run, so a discarded pixel leaves the depth target
        // untouched as well as the colour targets.
        uint64_t written = covered & ~inv.discarded;
        if (written && p_.depth.data) written = DepthTest(t, xs, y, lanes, written, lambda);
        if (!written) return;
        for (int target = 0; target < 8; ++target) {
            const RenderTargetBinding& rt = p_.targets[target];
            // Output register n goes to target n, and a target without a matching output keeps its
            // contents.
            if (!rt.data || static_cast<uint32_t>(target) >= inv.outputs.size()) continue;
            if (static_cast<uint32_t>(y) >= rt.height) continue;
            Merge(rt, p_.blend[target], inv.outputs[target], xs, y, lanes, written);
        }
    }

    // Returns the lanes that passed and, when writing is enabled, stores their depth at once. The
    // drawing area is not limited by the depth target's size, so lanes outside it are dropped
    // here.
    uint64_t DepthTest(const Triangle& t, int32_t xs, int32_t y, int lanes, uint64_t written,
                       float lambda[3][kMaxLanes]) const {
        const DepthTarget& d = p_.depth;
        if (static_cast<uint32_t>(y) >= d.height) return 0;
        uint8_t* row = d.data + size_t(y) * d.rowPitch;
        uint64_t pass = 0;
        for (int l = 0; l < lanes; ++l) {
            const uint32_t x = static_cast<uint32_t>(xs + l);
            if (!((written >> l) & 1) || x >= d.width) continue;
            // Depth was divided by w per corner and is linear on screen, so it takes the plain
            // weights rather than the perspective ones.
            float z = lambda[0][l] * t.z[0] + lambda[1][l] * t.z[1] + lambda[2][l] * t.z[2];
            // Written so that NaN fails the first comparison and becomes 0.
            z = z > 0.0f ? (z < 1.0f ? z : 1.0f) : 0.0f;
            uint8_t* texel = row + size_t(x) * d.format->bytes;
            float stored[4];
            d.format->decode(texel, stored);
            bool ok;
            switch (d.func) {
                case 1: ok = false; break;
                case 2: ok = z < stored[0]; break;
                case 3: ok = z == stored[0]; break;
                case 4: ok = z <= stored[0]; break;
                case 5: ok = z > stored[0]; break;
                case 6: ok = z != stored[0]; break;
                case 7: ok = z >= stored[0]; break;
                default: ok = true; break;
            }
            if (!ok) continue;
            pass |= uint64_t{1} << l;
            if (d.write) {
                const float value[4] = {z, 0, 0, 0};
                d.format->encode(value, texel);
            }
        }
        return pass;
    }

    void Merge(const RenderTargetBinding& rt, const BlendTarget& blend, const LaneRegister& color, int32_t xs,
               int32_t y, int lanes, uint64_t written) const {
        const FormatInfo& f = *rt.format;
        uint8_t* row = rt.data + size_t(y) * rt.rowPitch;
        const bool integer = f.numeric == Numeric::Uint || f.numeric == Numeric::Sint;
        const bool plain = blend.writeMask == 0xF && !blend.enable;
        // sRGB formats are kept out because storing the scaled value directly would skip their
        // encoding.
        if (plain && !f.srgb && f.byteOrder[0] >= 0) {
            // Four 8-bit channels, written straight: quantise all lanes at once, then store.
            uint8_t bytes[4][kMaxLanes];
            for (int c = 0; c < 4; ++c)
                for (int l = 0; l < lanes; ++l) {
                    const float v = std::bit_cast<float>(color.c[c][l]);
                    const float clamped = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;  // NaN becomes 0
                    // Adding 0.5 before truncation rounds to nearest: 0.5 * 255 + 0.5 is 128, and
                    // 1.0 gives 255.
                    bytes[c][l] = static_cast<uint8_t>(clamped * 255.0f + 0.5f);
                }
            const int8_t* order = f.byteOrder;
            // May be negative when the span starts beyond the target, in which case nothing is
            // stored.
            const int end = std::min<int>(lanes, static_cast<int>(rt.width) - xs);
            for (int l = 0; l < end; ++l) {
                if (!((written >> l) & 1)) continue;
                uint8_t* texel = row + size_t(xs + l) * 4;
                texel[order[0]] = bytes[0][l], texel[order[1]] = bytes[1][l], texel[order[2]] = bytes[2][l];
                // Without an alpha channel the spare fourth byte is set to 255.
                texel[order[3] < 0 ? 3 : order[3]] = order[3] < 0 ? 255 : bytes[3][l];
            }
            return;
        }
        for (int l = 0; l < lanes; ++l) {
            if (!((written >> l) & 1)) continue;
            const uint32_t x = static_cast<uint32_t>(xs + l);
            if (x >= rt.width) continue;
            uint8_t* texel = row + size_t(x) * f.bytes;
            if (integer) {
                uint32_t value[4], old[4];
                for (int c = 0; c < 4; ++c) value[c] = color.c[c][l];
                // Integer targets are never blended; the old texel is read only to keep masked
                // channels. A mask of 0x1 replaces red and retains the other three.
                if (blend.writeMask != 0xF) {
                    f.decodeInt(texel, old);
                    for (int c = 0; c < 4; ++c)
                        if (!(blend.writeMask & (1u << c))) value[c] = old[c];
                }
                f.encodeInt(value, texel);
                continue;
            }
            if (!f.encode) continue;
            float s[4];
            for (int c = 0; c < 4; ++c) s[c] = std::bit_cast<float>(color.c[c][l]);
            if (plain) {
                f.encode(s, texel);
                continue;
            }
            float d[4], out[4];
            f.decode(texel, d);
            // Unclamped, a source alpha of 1.5 would make factor 6 negative, 1 - 1.5 = -0.5. Other
            // numeric kinds blend the unclamped source.
            if (f.numeric == Numeric::Unorm)  // blending sees the colour clamped to the target's range
                for (float& v : s) v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
            for (int c = 0; c < 4; ++c) {
                if (!(blend.writeMask & (1u << c))) {
                    out[c] = d[c];
                } else if (!blend.enable) {
                    out[c] = s[c];
                } else {
                    const bool alpha = c == 3;
                    // Blending is done on decoded values, so sRGB targets blend in linear space.
                    // With factors 5 and 6, source 0.8, destination 0.4 and source alpha 0.25,
                    // adding gives 0.8 * 0.25 + 0.4 * 0.75 = 0.5. All factors read s and d, while
                    // results go to out, so one channel cannot disturb the next.
                    const float sf = BlendFactor(alpha ? blend.srcAlpha : blend.src, c, s, d, p_.blendFactor);
                    const float df = BlendFactor(alpha ? blend.dstAlpha : blend.dst, c, s, d, p_.blendFactor);
                    out[c] = BlendOp(alpha ? blend.opAlpha : blend.op, s[c] * sf, d[c] * df);
                }
            }
            f.encode(out, texel);
        }
    }

    const Pipeline& p_;
    const std::vector<PixelInput>& inputs_;
    int32_t bounds_[4];
};

}  // namespace

// Returns false when the pipeline cannot be drawn: a program is missing, the topology is not
// supported, no position is output or a vertex input has no source. An empty drawing area or too
// few vertices is a success that draws nothing.
bool Draw(const Pipeline& p, uint32_t topology, uint32_t vertexCount, uint32_t firstVertex, uint32_t instanceCount,
          uint32_t firstInstance) {
    if (!p.vertex || !p.pixel) return false;
    if (topology != kTopologyTriangleList && topology != kTopologyTriangleStrip) return false;
    const Program& vs = *p.vertex;

    // Where the vertex program writes its position.
    uint32_t positionReg = 0;
    bool hasPosition = false;
    for (const SignatureElement& e : vs.outputSignature)
        if (e.systemValue == kSvPosition) positionReg = e.reg, hasPosition = true;
    if (!hasPosition) return false;

    // Vertex inputs: the fixed-function indices, or a vertex buffer element per register.
    for (const InputDeclaration& d : vs.inputs) {
        // These are filled in per lane further down and need no buffer.
        if (d.systemGenerated) continue;
        const bool fed = std::any_of(p.vertexInputs.begin(), p.vertexInputs.end(),
                                     [&](const VertexInput& v) { return v.reg == d.reg; });
        if (!fed) return false;
    }

    // Pixel inputs from the vertex outputs, matched by semantic name and index.
    std::vector<PixelInput> pixelInputs;
    for (const InputDeclaration& d : p.pixel->inputs) {
        PixelInput in;
        in.psReg = d.reg, in.mask = d.mask, in.interpolation = d.interpolation;
        if (d.systemGenerated) {
            in.kind = d.systemValue == kSvPosition      ? PixelInput::Position
                      : d.systemValue == kSvIsFrontFace ? PixelInput::FrontFace
                      : d.systemValue == kSvPrimitiveId ? PixelInput::PrimitiveId
                                                        : PixelInput::Zero;
        } else if (const SignatureElement* e = ElementAt(p.pixel->inputSignature, d.reg, d.mask)) {
            for (const SignatureElement& o : vs.outputSignature)
                if (SameName(o.name, e->name) && o.index == e->index) {
                    in.kind = PixelInput::Attribute;
                    in.vsReg = o.reg;
                }
        }
        pixelInputs.push_back(in);
    }

    // Drawing area: the viewport, the scissor rectangle when enabled, the smallest target.
    const Viewport& vp = p.viewport;
    // Fractional edges are rounded outwards: x 0.5 with width 10 covers columns 0 to 10, with 11
    // as the exclusive end.
    int32_t bounds[4] = {static_cast<int32_t>(std::floor(vp.x)), static_cast<int32_t>(std::floor(vp.y)),
                         static_cast<int32_t>(std::ceil(vp.x + vp.width)),
                         static_cast<int32_t>(std::ceil(vp.y + vp.height))};
    bounds[0] = std::max(bounds[0], 0), bounds[1] = std::max(bounds[1], 0);
    bool anyTarget = false;
    for (const RenderTargetBinding& rt : p.targets) {
        if (!rt.data) continue;
        anyTarget = true;
        bounds[2] = std::min<int32_t>(bounds[2], static_cast<int32_t>(rt.width));
        bounds[3] = std::min<int32_t>(bounds[3], static_cast<int32_t>(rt.height));
    }
    if (p.scissorEnable) {
        bounds[0] = std::max(bounds[0], p.scissor[0]), bounds[1] = std::max(bounds[1], p.scissor[1]);
        bounds[2] = std::min(bounds[2], p.scissor[2]), bounds[3] = std::min(bounds[3], p.scissor[3]);
    }
    // The check on vertexCount also protects the strip's vertexCount - 2, which is unsigned and
    // would wrap.
    if (!anyTarget || bounds[0] >= bounds[2] || bounds[1] >= bounds[3] || vertexCount < 3) return true;

    Rasterizer rasterizer(p, pixelInputs, bounds);
    // Sized once and overwritten by each instance, which keeps the pointers in Triangle valid.
    std::vector<ShadedVertex> vertices(vertexCount);
    Invocation inv;
    for (uint32_t instance = 0; instance < std::max(instanceCount, 1u); ++instance) {
        for (uint32_t first = 0; first < vertexCount; first += kMaxLanes) {
            const int lanes = static_cast<int>(std::min<uint32_t>(kMaxLanes, vertexCount - first));
            // Repeated for every batch because the last one may have fewer lanes.
            inv.Prepare(vs, lanes);
            for (const InputDeclaration& d : vs.inputs) {
                LaneRegister& reg = inv.inputs[d.reg];
                if (d.systemGenerated) {
                    for (int l = 0; l < lanes; ++l) {
                        const uint32_t value = d.systemValue == kSvVertexId     ? firstVertex + first + l
                                               : d.systemValue == kSvInstanceId ? instance
                                                                                : 0u;
                        for (int c = 0; c < 4; ++c) reg.c[c][l] = value;
                    }
                    continue;
                }
                for (const VertexInput& v : p.vertexInputs) {
                    if (v.reg != d.reg) continue;
                    for (int l = 0; l < lanes; ++l) {
                        // Per-instance data advances once every stepRate instances: from
                        // firstInstance 10 with rate 2, instance 5 reads element 12. A rate of 0
                        // keeps every instance on firstInstance. For vertices the sum is widened
                        // to 64 bits first so it cannot wrap.
                        const uint64_t element = v.perInstance
                                                     ? firstInstance + (v.stepRate ? instance / v.stepRate : 0)
                                                     : uint64_t{firstVertex} + first + l;
                        const uint64_t at = element * v.stride;
                        float value[4] = {0, 0, 0, 1};
                        uint32_t bits[4] = {0, 0, 0, 1};
                        // The whole element has to fit: in an 80-byte buffer with stride 16 and a
                        // 12-byte format, element 4 ends at 76 and is read, while element 5 starts
                        // at 80 and is not.
                        const bool inside = at + v.format->bytes <= v.bytes;
                        if (inside && v.format->decode) {
                            v.format->decode(v.data + at, value);
                            std::memcpy(bits, value, 16);
                        } else if (inside && v.format->decodeInt) {
                            v.format->decodeInt(v.data + at, bits);
                        } else if (!inside) {
                            std::memcpy(bits, value, 16);  // out of range reads as (0, 0, 0, 1)
                        }
                        for (int c = 0; c < 4; ++c) reg.c[c][l] = bits[c];
                    }
                }
            }
            vs.Run(inv, p.vertexBindings);
            for (int l = 0; l < lanes; ++l) {
                ShadedVertex& v = vertices[first + l];
                // Turns the lane-wise registers into one flat array per vertex. Register 2,
                // component 1 lands at 2 * 4 + 1 = 9, the same formula Span uses to read it.
                v.outputs.assign(inv.outputs.size() * 4, 0u);
                for (size_t r = 0; r < inv.outputs.size(); ++r)
                    for (int c = 0; c < 4; ++c) v.outputs[r * 4 + c] = inv.outputs[r].c[c][l];
                for (int c = 0; c < 4; ++c)
                    v.position[c] = positionReg < inv.outputs.size()
                                        ? std::bit_cast<float>(inv.outputs[positionReg].c[c][l])
                                        : 0.0f;
            }
        }

        // Leftover list vertices are ignored: 7 vertices make 2 triangles as a list and 5 as a
        // strip.
        const uint32_t triangles = topology == kTopologyTriangleList ? vertexCount / 3 : vertexCount - 2;
        for (uint32_t i = 0; i < triangles; ++i) {
            uint32_t index[3];
            if (topology == kTopologyTriangleList) {
                index[0] = 3 * i, index[1] = 3 * i + 1, index[2] = 3 * i + 2;
            } else if (i % 2 == 0) {
                index[0] = i, index[1] = i + 1, index[2] = i + 2;
            } else {  // odd strip triangles keep the winding of the first
                index[0] = i + 1, index[1] = i, index[2] = i + 2;
            }
            Triangle t;
            bool drawable = true;
            for (int k = 0; k < 3; ++k) {
                const ShadedVertex& v = vertices[index[k]];
                const float w = v.position[3];
                // The negated comparison also rejects a NaN w. One bad corner drops the whole
                // triangle.
                if (!(w > 0.0f) || !std::isfinite(v.position[0]) || !std::isfinite(v.position[1])) {
                    drawable = false;
                    break;
                }
                // Maps -1..1 to the viewport, with y flipped because rows grow downwards. In an
                // 800 by 600 viewport at the origin, position (1, 1) with w 2 lands at (600, 150).
                const double sx = vp.x + (v.position[0] / w + 1.0) * 0.5 * vp.width;
                const double sy = vp.y + (1.0 - v.position[1] / w) * 0.5 * vp.height;
                if (std::fabs(sx) > 1e7 || std::fabs(sy) > 1e7) {
                    drawable = false;
                    break;
                }
                t.v[k] = &v;
                // Snapping to the 1/256 grid makes equal positions exactly equal integers, which
                // the shared-edge rule in Rows relies on. For example 10.3 becomes 2637.
                t.x[k] = std::llround(sx * kSubPixel);
                t.y[k] = std::llround(sy * kSubPixel);
                t.invW[k] = 1.0f / w;
                t.z[k] = vp.minDepth + (v.position[2] / w) * (vp.maxDepth - vp.minDepth);
            }
            if (!drawable) continue;
            t.area = (t.x[1] - t.x[0]) * (t.y[2] - t.y[0]) - (t.y[1] - t.y[0]) * (t.x[2] - t.x[0]);
            // Has to come before the division by area below.
            if (t.area == 0) continue;
            const bool clockwise = t.area > 0;  // on screen, y growing downwards
            // Decided before the corners are reordered, since afterwards the area is positive for
            // both windings.
            t.frontFacing = clockwise != p.frontCounterClockwise;
            if ((p.cullMode == 2 && t.frontFacing) || (p.cullMode == 3 && !t.frontFacing)) continue;
            if (!clockwise) {
                // Exchanging two corners reverses the winding so that the inside has positive edge
                // functions. Corner 0 stays put because constant attributes are taken from it.
                std::swap(t.v[1], t.v[2]), std::swap(t.x[1], t.x[2]), std::swap(t.y[1], t.y[2]);
                std::swap(t.invW[1], t.invW[2]), std::swap(t.z[1], t.z[2]);
                t.area = -t.area;
            }
            t.invArea = 1.0 / static_cast<double>(t.area);
            // Exact equality is enough to catch flat geometry, such as quads with w at 1
            // throughout.
            t.affine = t.invW[0] == t.invW[1] && t.invW[1] == t.invW[2];
            // Restarts at 0 for each instance and also counts triangles that were skipped.
            t.primitiveId = i;
            rasterizer.Draw(t);
        }
    }
    return true;
}

}  // namespace compat::gpu
