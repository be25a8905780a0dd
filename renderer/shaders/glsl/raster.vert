#version 450
#extension GL_GOOGLE_include_directive : require
// The raster vertex program: framebuffer pixel positions to clip space, the screen transform of
// the pass, primitive depth when the other mode asks for it.
#include "raster_common.glsl"

layout(location = 0) in vec4 iPosition;
layout(location = 1) in vec2 iUV;
layout(location = 2) in vec4 iColor;
layout(location = 0) out vec2 oUV;
layout(location = 1) out vec4 oSmoothColor;
#ifdef FLAT_COLOR
layout(location = 2) flat out vec4 oFlatColor;
#endif

void main() {
    vec4 p = iPosition;
    if ((RP_FLAGS & 1u) == 0u) {
        vec2 r = fbParams.resolution;
        p.xy = (p.xy - r * 0.5) / vec2(r.x * 0.5, r.y * -0.5);
        p.xyz *= p.w;
    }
    p.xy = p.xy * gConstants.screenScale + gConstants.screenOffset * p.w;
    if (CYCLE_TYPE != CYCLE_COPY && DEPTH_SOURCE_PRIM) {
        p.z = DRAW_RDP.primDepth.x * p.w;
    }
    p.y = -p.y;
    gl_Position = p;
    oUV = iUV;
    oSmoothColor = iColor;
#ifdef FLAT_COLOR
    oFlatColor = iColor;
#endif
}
