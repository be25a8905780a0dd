#version 450
// Keeps the GPU busy at the lowest cost; it does nothing.
layout(local_size_x = 1, local_size_y = 1, local_size_z = 1) in;
void main() {}
