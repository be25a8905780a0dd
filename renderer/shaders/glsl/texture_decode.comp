#version 450
#extension GL_EXT_samplerless_texture_functions : require
#extension GL_GOOGLE_include_directive : require
// Decodes one tile of the console's texture memory into RGBA.
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
#include "common.glsl"
layout(push_constant) uniform TextureDecodeCB {
    uvec2 Resolution;
    uint fmt;
    uint siz;
    uint address;
    uint stride;
    uint tlut;
    uint palette;
} cb;
layout(set = 0, binding = 1) uniform utexture1D TMEM;
layout(set = 0, binding = 2) writeonly uniform image2D RGBA32;

uint tmemByte(uint address) {
    return texelFetch(TMEM, int(address & 4095u), 0).r & 0xFFu;
}

// The console swaps the 32-bit words of odd rows in pairs when it loads them.
uint tmemAddress(uint offset, uint y, uint mask, uint halfSelect) {
    uint address;
    if ((y & 1u) != 0u) {
        uint rowStart = offset - offset % cb.stride;
        address = cb.address + rowStart + (((offset - rowStart) / 4u) ^ 1u) * 4u + (offset & 3u);
    } else {
        address = cb.address + offset;
    }
    return ((address & mask) | halfSelect) % 4096u;
}

void main() {
    uvec2 xy = gl_GlobalInvocationID.xy;
    if (any(greaterThanEqual(xy, cb.Resolution))) return;
    uint x = xy.x;
    uint y = xy.y;
    bool rgba32 = (cb.fmt == 0u) && (cb.siz == 3u);
    uint a = rgba32 ? 2u : cb.siz;
    uint mask = (rgba32 || cb.tlut > 0u) ? 2047u : 4095u;
    uint b = y * cb.stride + ((x << a) >> 1);
    uint b0 = tmemByte(tmemAddress(b, y, mask, 0u));
    uint b1 = tmemByte(tmemAddress(b + 1u, y, mask, 0u));
    uint n = ((x & 1u) == 0u) ? (b0 >> 4) : (b0 & 15u);
    vec4 color = vec4(0.0, 0.0, 0.0, 1.0);
    if (cb.tlut == 0u) {
        uint b2;
        uint b3;
        if (rgba32) {
            b2 = tmemByte(tmemAddress(b, y, mask, 2048u));
            b3 = tmemByte(tmemAddress(b + 1u, y, mask, 2048u));
        } else {
            b2 = tmemByte(tmemAddress(b + 2u, y, mask, 0u));
            b3 = tmemByte(tmemAddress(b + 3u, y, mask, 0u));
        }
        if (cb.siz == 0u) {
            if (cb.fmt == 0u || cb.fmt == 1u || cb.fmt == 4u) {
                color = vec4(float((n << 4) | n) / 255.0);
            } else if (cb.fmt == 3u) {
                uint i = n & 14u;
                color = vec4(vec3(float((i << 4) | (i << 1) | (i >> 2)) / 255.0), float(n & 1u));
            } else if (cb.fmt == 2u) {
                color = vec4(float(((cb.palette << 4) | n) & 0xFFu) / 255.0);
            }
        } else if (cb.siz == 1u) {
            if (cb.fmt == 3u) {
                color = vec4(vec3(float((b0 >> 4) * 17u) / 255.0), float((b0 & 15u) * 17u) / 255.0);
            } else if (cb.fmt <= 4u) {
                color = vec4(float(b0) / 255.0);
            }
        } else if (cb.siz == 2u) {
            if (cb.fmt == 0u) {
                color = RGBA16ToFloat4((b0 << 8) | b1);
            } else if (cb.fmt == 3u) {
                color = vec4(vec3(float(b0) / 255.0), float(b1) / 255.0);
            } else if (cb.fmt <= 4u) {
                color = vec4(b0, b1, b0, b1) / 255.0;
            }
        } else if (cb.siz == 3u) {
            if (cb.fmt == 0u) {
                color = vec4(b0, b1, b2, b3) / 255.0;
            } else if (cb.fmt <= 4u) {
                color = ((x & 1u) != 0u) ? vec4(b0, b1, b0, b1) / 255.0 : vec4(b2, b3, b2, b3) / 255.0;
            }
        }
    } else {
        uint entryAddress = (cb.siz == 0u) ? 2048u + (cb.palette << 7) + (n << 3) : 2048u + (b0 << 3);
        uint entry = (tmemByte(entryAddress) << 8) | tmemByte(entryAddress + 1u);
        if (cb.tlut == 0x8000u) {
            color = RGBA16ToFloat4(entry);
        } else if (cb.tlut == 0xC000u) {
            color = vec4(vec3(float(entry >> 8) / 255.0), float(entry & 0xFFu) / 255.0);
        }
    }
    imageStore(RGBA32, ivec2(xy), color);
}
