#version 450
// One triangle that covers the target, drawn with three vertices and no vertex buffer.
layout(location = 0) out vec2 TEXCOORD0;

void main() {
    float u = (gl_VertexIndex == 2) ? 2.0 : 0.0;
    float v = (gl_VertexIndex == 1) ? 2.0 : 0.0;
    TEXCOORD0 = vec2(u, v);
    // Vulkan's clip space points y down, so the y of the clip position is negated once more.
    gl_Position = vec4(2.0 * u - 1.0, -(1.0 - 2.0 * v), 1.0, 1.0);
}
