// The four conversion pixel programs, compiled from this one source with two switches:
//   KEEP_ALPHA  the source alpha passes through; without it the output is opaque
//   BGRA_ORDER  channels pass in order; without it red and blue are exchanged, so that a
//               blue-green-red-alpha target holds red, green, blue, alpha in memory

Texture2D<float4> baseTexture : register(t0);
SamplerState simpleSampler : register(s0);

struct PixelInput
{
    float4 position : SV_POSITION;
    float2 texCoord : TEXCOORD0;
};

float4 main(PixelInput input) : SV_Target
{
    float4 s = baseTexture.Sample(simpleSampler, input.texCoord);
#if !BGRA_ORDER
    s = s.bgra;
#endif
#if !KEEP_ALPHA
    s.a = 1.0;
#endif
    return s;
}
