// A small writer of DXBC containers for the Direct3D 12 tests: no HLSL compiler exists here, so
// the few test shaders are assembled token by token and wrapped with the container's checksum.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace lattice::test {

struct DxbcChunk {
    std::string_view tag; // four characters, "SHEX" for shader model 5 code
    std::vector<uint32_t> data;
};

// The container's checksum: MD5 over everything after the checksum field, with the container's
// own padding of the last block.
std::array<uint32_t, 4> dxbcChecksum(const uint8_t *data, size_t size);

std::vector<uint8_t> writeDxbc(const std::vector<DxbcChunk> &chunks);

// One element of an input or output signature ("ISGN", "OSGN"): a float4 register.
struct DxbcSignatureElement {
    std::string_view semantic;
    uint32_t systemValue; // 0 none, 1 position
    uint32_t reg;
    uint8_t usedMask; // inputs: components read; outputs: components not always written
};

std::vector<uint32_t> signatureChunk(const std::vector<DxbcSignatureElement> &elements);

// vs_5_0 passing POSITION (v0) to SV_Position and COLOR (v1) to COLOR.
std::vector<uint8_t> passThroughVertexShader();
// ps_5_0 writing its interpolated COLOR to SV_Target0.
std::vector<uint8_t> colorPixelShader();

// cs_5_0 with one thread per group that stores `value` as the first word of the raw UAV u0.
std::vector<uint8_t> computeStoreShader(uint32_t value);

// cs_5_0 that samples the 2D texture t0 with sampler s0 at (u, v), level 0, and stores the four
// floats as the first 16 bytes of the raw UAV u0.
std::vector<uint8_t> computeSampleShader(float u, float v);

} // namespace lattice::test
