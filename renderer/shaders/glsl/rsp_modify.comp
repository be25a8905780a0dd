#version 450
// The console's vertex-modify command on already transformed screen positions.
layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;
layout(push_constant) uniform RSPModifyCB {
    uint modifyCount;
} cb;
layout(set = 0, binding = 1) uniform usamplerBuffer srcModifyPos;
layout(set = 0, binding = 2) buffer screenPosBuffer { vec4 screenPos[]; };

void main() {
    uint i = gl_GlobalInvocationID.x;
    if (i >= cb.modifyCount) return;
    uint a = texelFetch(srcModifyPos, int(2u * i)).r;
    uint b = texelFetch(srcModifyPos, int(2u * i + 1u)).r;
    uint vertex = a >> 1;
    if ((a & 1u) != 0u) {
        screenPos[vertex].z = float(b) / 65536.0;
    } else {
        screenPos[vertex].x = float(int(b) >> 16) * 0.25;
        screenPos[vertex].y = float(bitfieldExtract(int(b), 0, 16)) * 0.25;
    }
}
