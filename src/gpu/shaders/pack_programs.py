#!/usr/bin/env python3
"""Packs the compiled conversion programs into ConversionShaderBytes.cpp.

    pack_programs.py OUTPUT VERTEX.dxbc PIXEL0.dxbc PIXEL1.dxbc PIXEL2.dxbc PIXEL3.dxbc

The pixel programs are given in selector order (bgraOrder * 2 + keepAlpha). Each pixel program
gains a level-9 chunk ("Aon9") holding an equivalent ps_2_0 program, assembled here because the
only HLSL compiler at hand emits no level-9 code; the container checksum is then recomputed.
"""
import math
import struct
import sys

# --- container checksum: MD5 rounds with the container's own final block layout -----------------

_SHIFTS = [7, 12, 17, 22] * 4 + [5, 9, 14, 20] * 4 + [4, 11, 16, 23] * 4 + [6, 10, 15, 21] * 4
_SINES = [int(abs(math.sin(i + 1)) * 2**32) & 0xFFFFFFFF for i in range(64)]


def _rotate(x, c):
    return ((x << c) | (x >> (32 - c))) & 0xFFFFFFFF


def _md5_block(state, block):
    words = struct.unpack('<16I', block)
    a, b, c, d = state
    for i in range(64):
        if i < 16:
            f, g = (b & c) | (~b & d), i
        elif i < 32:
            f, g = (d & b) | (~d & c), (5 * i + 1) % 16
        elif i < 48:
            f, g = b ^ c ^ d, (3 * i + 5) % 16
        else:
            f, g = c ^ (b | (~d & 0xFFFFFFFF)), (7 * i) % 16
        f = (f + a + _SINES[i] + words[g]) & 0xFFFFFFFF
        a, d, c = d, c, b
        b = (b + _rotate(f, _SHIFTS[i])) & 0xFFFFFFFF
    return [(x + y) & 0xFFFFFFFF for x, y in zip(state, (a, b, c, d))]


def container_checksum(container):
    """Hash of everything after the magic and the checksum field (byte 20 on)."""
    data = container[20:]
    bits = len(data) * 8
    state = [0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476]
    whole = len(data) // 64 * 64
    for i in range(0, whole, 64):
        state = _md5_block(state, data[i:i + 64])
    rest = data[whole:]
    # The bit count leads the last block and a second count, (bits >> 2) | 1, ends it.
    if len(rest) >= 56:
        state = _md5_block(state, rest + b'\x80' + b'\0' * (63 - len(rest)))
        last = struct.pack('<I', bits) + b'\0' * 56
    else:
        last = struct.pack('<I', bits) + rest + b'\x80'
        last += b'\0' * (60 - len(last))
    state = _md5_block(state, last + struct.pack('<I', (bits >> 2) | 1))
    return struct.pack('<4I', *state)


def parse_container(container):
    assert container[:4] == b'DXBC', 'not a DXBC container'
    size, count = struct.unpack_from('<II', container, 24)
    assert size == len(container), 'container size field disagrees with the file'
    chunks = []
    for i in range(count):
        (offset,) = struct.unpack_from('<I', container, 32 + 4 * i)
        tag, length = struct.unpack_from('<4sI', container, offset)
        chunks.append((tag, container[offset + 8:offset + 8 + length]))
    return chunks


def build_container(chunks):
    header_size = 32 + 4 * len(chunks)
    offsets, body = [], b''
    for tag, data in chunks:
        offsets.append(header_size + len(body))
        body += tag + struct.pack('<I', len(data)) + data
    total = header_size + len(body)
    container = b'DXBC' + b'\0' * 16 + struct.pack('<III', 1, total, len(chunks))
    container += struct.pack('<%dI' % len(chunks), *offsets) + body
    return container[:4] + container_checksum(container) + container[20:]


# --- ps_2_0 token stream ------------------------------------------------------------------------

PS_2_0 = 0xFFFF0200
TEMP, CONST, TEXTURE, COLOROUT, SAMPLER = 0, 2, 3, 8, 10
SWIZZLE_XYZW = 0xE4          # each component reads itself
SWIZZLE_ZYXW = 0xC6          # red and blue exchanged
SWIZZLE_XXXX = 0x00


def _register(kind, number):
    # The register type is split: its low three bits at 28..30, its high two bits at 11..12.
    return 0x80000000 | ((kind & 7) << 28) | ((kind >> 3) << 11) | number


def dst(kind, number, mask=0xF):
    return _register(kind, number) | (mask << 16)


def src(kind, number, swizzle=SWIZZLE_XYZW):
    return _register(kind, number) | (swizzle << 16)


def instruction(opcode, *operands):
    # Shader model 2 stores the operand count in bits 24..27 of the instruction token.
    return [opcode | (len(operands) << 24)] + list(operands)


OP_MOV, OP_DCL, OP_DEF, OP_TEXLD, OP_END = 0x01, 0x1F, 0x51, 0x42, 0x0000FFFF


def level9_pixel_program(keep_alpha, bgra_order):
    one = struct.unpack('<I', struct.pack('<f', 1.0))[0]
    tokens = [PS_2_0]
    if not keep_alpha:
        tokens += instruction(OP_DEF, dst(CONST, 0), one, 0, 0, 0)
    tokens += instruction(OP_DCL, 0x80000000, dst(TEXTURE, 0, 0x3))        # dcl t0.xy
    tokens += instruction(OP_DCL, 0x90000000, dst(SAMPLER, 0))             # dcl_2d s0
    tokens += instruction(OP_TEXLD, dst(TEMP, 0), src(TEXTURE, 0), src(SAMPLER, 0))
    if not keep_alpha:
        tokens += instruction(OP_MOV, dst(TEMP, 0, 0x8), src(CONST, 0, SWIZZLE_XXXX))
    swizzle = SWIZZLE_XYZW if bgra_order else SWIZZLE_ZYXW
    tokens += instruction(OP_MOV, dst(COLOROUT, 0), src(TEMP, 0, swizzle))
    tokens.append(OP_END)
    return struct.pack('<%dI' % len(tokens), *tokens)


def level9_chunk(program):
    """The level-9 chunk: a header of offsets and counts, one sampler mapping (s0 from sampler
    s0 and texture t0), then the program."""
    header_size = 36
    mappings = bytes([0, 0, 0, 0])               # target s0, source s0, resource t0, padding
    program_offset = header_size + len(mappings)
    total = program_offset + len(program)
    out = struct.pack('<I', total)               # size of this chunk's data
    out += struct.pack('<I', PS_2_0)             # lowest level-9 model the program needs
    out += struct.pack('<II', len(program), program_offset)
    out += struct.pack('<HH', 0, program_offset)  # constant-buffer mappings: none
    out += struct.pack('<HH', 0, program_offset)  # loop-register mappings: none
    out += struct.pack('<HH', 0, program_offset)  # (unused list): none
    out += struct.pack('<HH', 1, header_size)     # sampler mappings: one, right after the header
    out += struct.pack('<HH', 0, program_offset)  # runtime constants: none
    assert len(out) == header_size
    return out + mappings + program


# --- output ---------------------------------------------------------------------------------------

def with_level9(container, keep_alpha, bgra_order):
    assert container[4:20] == container_checksum(container), 'compiler output has a bad checksum'
    chunks = [c for c in parse_container(container) if c[0] != b'Aon9']
    chunks.insert(0, (b'Aon9', level9_chunk(level9_pixel_program(keep_alpha, bgra_order))))
    return build_container(chunks)


def c_array(name, data):
    lines = ['alignas(4) const unsigned char %s[%d] = {' % (name, len(data))]
    for i in range(0, len(data), 16):
        lines.append('    ' + ', '.join('0x%02x' % b for b in data[i:i + 16]) + ',')
    lines.append('};')
    return '\n'.join(lines)


def main(argv):
    output, vertex_path, pixel_paths = argv[1], argv[2], argv[3:]
    assert len(pixel_paths) == 4, 'four pixel programs, in selector order'
    vertex = open(vertex_path, 'rb').read()
    assert vertex[4:20] == container_checksum(vertex), 'compiler output has a bad checksum'
    pixels = []
    for selector, path in enumerate(pixel_paths):
        keep_alpha, bgra_order = bool(selector & 1), bool(selector & 2)
        pixels.append(with_level9(open(path, 'rb').read(), keep_alpha, bgra_order))

    parts = [
        '// Generated by src/gpu/shaders/generate.sh from ConversionVertex.hlsl and',
        '// ConversionPixel.hlsl. Do not edit; rerun the script.',
        '#include "gpu/shaders/ConversionShaderBytes.h"',
        '',
        'namespace Orvel::ShaderBytes {',
        'namespace {',
        '',
        c_array('kVertexBytes', vertex),
        '',
    ]
    for selector, data in enumerate(pixels):
        parts += ['// keepAlpha %d, bgraOrder %d' % (selector & 1, selector >> 1),
                  c_array('kPixelBytes%d' % selector, data), '']
    parts += ['} // namespace', '',
              'const ShaderBytecode kVertex = {kVertexBytes, sizeof(kVertexBytes)};',
              'const ShaderBytecode kPixel[4] = {']
    parts += ['    {kPixelBytes%d, sizeof(kPixelBytes%d)},' % (i, i) for i in range(4)]
    parts += ['};', '', '} // namespace Orvel::ShaderBytes', '']
    with open(output, 'w') as f:
        f.write('\n'.join(parts))


if __name__ == '__main__':
    main(sys.argv)
