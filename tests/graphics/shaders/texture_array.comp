#version 450
#extension GL_EXT_nonuniform_qualifier : require
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) buffer Output { uint values[]; } outputs;
layout(set = 0, binding = 1) uniform sampler pointSampler;
layout(set = 0, binding = 2) uniform utexture2D textures[];
layout(push_constant) uniform Count { uint count; } pc;
void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= pc.count) return;
    outputs.values[i] = texelFetch(nonuniformEXT(usampler2D(textures[i], pointSampler)), ivec2(0, 0), 0).r;
}
