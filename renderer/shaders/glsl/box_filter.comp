#version 450
#extension GL_EXT_samplerless_texture_functions : require
layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(push_constant) uniform BoxFilterCB {
    ivec2 Resolution;
    ivec2 ResolutionScale;
    ivec2 Misalignment;
} cb;
layout(set = 0, binding = 1) uniform texture2D gInput;
layout(set = 0, binding = 2) writeonly uniform image2D gOutput;

void main() {
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    uvec2 last = uvec2(cb.Resolution - ivec2(1));
    vec4 sum = vec4(0.0);
    for (int i = 0; i < cb.ResolutionScale.x; i++) {
        for (int j = 0; j < cb.ResolutionScale.y; j++) {
            // Negative positions wrap to large unsigned values and clamp to the last texel.
            uvec2 q = min(uvec2(p * cb.ResolutionScale + ivec2(i, j) + cb.Misalignment), last);
            sum += texelFetch(gInput, ivec2(q), 0);
        }
    }
    imageStore(gOutput, p, sum / float(cb.ResolutionScale.x * cb.ResolutionScale.y));
}
