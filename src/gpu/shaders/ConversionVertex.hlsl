// One triangle that covers the whole viewport, drawn without a vertex buffer: the vertex index
// alone gives (0,0), (2,0), (0,2), so clip space (-1,1), (3,1), (-1,-3) holds the viewport once
// and no diagonal seam crosses the picture.

cbuffer cbMain : register(b0)
{
    float4 uvShift;          // xy: texture-coordinate offset, zw: scale
    bool isFlippedVertical;  // mirror top to bottom, after the shift and scale
};

struct VertexOutput
{
    float4 position : SV_Position;
    float2 texCoord : TexCoord0;
};

VertexOutput main(uint id : SV_VertexID)
{
    float a = float((id << 1) & 2);
    float b = float(id & 2);

    VertexOutput output;
    output.position = float4(a * 2.0 - 1.0, b * -2.0 + 1.0, 0.0, 1.0);
    float2 uv = float2(a * uvShift.z + uvShift.x, b * uvShift.w + uvShift.y);
    if (isFlippedVertical)
        uv.y = 1.0 - uv.y;
    output.texCoord = uv;
    return output;
}
