#version 450
#extension GL_EXT_samplerless_texture_functions : require
// Draws the changed pixels into a render target; DEPTH writes the depth image instead of colour.
layout(location = 0) in vec2 TEXCOORD0;
layout(location = 0) out vec4 outColor;
layout(push_constant) uniform FbChangesDrawCommonCB {
    uvec2 Resolution;
} cb;
layout(set = 0, binding = 1) uniform texture2D gColor;
layout(set = 0, binding = 2) uniform texture2D gDepth;
layout(set = 0, binding = 3) uniform utexture2D gBoolean;

void main() {
    ivec2 p = ivec2(TEXCOORD0 * vec2(cb.Resolution));
    if (texelFetch(gBoolean, p, 0).r == 0u) discard;
#ifdef DEPTH
    gl_FragDepth = texelFetch(gDepth, p, 0).r;
    outColor = vec4(0.0);
#else
    outColor = texelFetch(gColor, p, 0);
#endif
}
