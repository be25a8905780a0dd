// A CPU model of the vertex programs (rspProcess, rspWorld, rspModify), written from their
// definitions. The records are laid out as the programs read them, so a test uploads these vectors
// as they stand.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "cpu_model.h"

namespace prism_model {

// Sixteen floats, four rows of four; points are row vectors multiplied on the left.
using Matrix = std::array<float, 16>;

struct RspViewport {
    float scale[3];
    float translate[3];
};
struct RspFog {
    float mul;
    float offset;
};
struct RspLight {
    float posDir[3];
    float col[3];
    float colc[3];
    uint32_t kc, kl, kq;
};
struct RspLookAt {
    float x[3];
    float y[3];
};
static_assert(sizeof(RspViewport) == 24 && sizeof(RspFog) == 8 && sizeof(RspLight) == 48 && sizeof(RspLookAt) == 24);

// The inputs of rspProcess: three floats a vertex for positions and velocities, two for texture
// coordinates and their velocities, four bytes for colours (unsigned) and normals (signed), one
// index of each kind.
struct RspProcessInput {
    std::vector<float> pos, vel, tc, tcVel;
    std::vector<uint8_t> col;
    std::vector<int8_t> norm;
    std::vector<uint32_t> viewProjIndices, worldIndices, fogIndices, lightIndices, lightCounts, lookAtIndices;
    std::vector<RspViewport> viewports;
    std::vector<RspFog> fogs;
    std::vector<RspLight> lights;
    std::vector<RspLookAt> lookAts;
    std::vector<Matrix> viewProj, world;
};

struct RspProcessOutput {
    Float4 pos;
    std::array<float, 2> tc;
    Float4 col;
};
RspProcessOutput rspProcess(const RspProcessInput &in, uint32_t v, float curFrameWeight);

struct RspWorldInput {
    std::vector<float> pos, vel;
    std::vector<int8_t> norm;
    std::vector<uint32_t> indices;
    std::vector<Matrix> worldMats, invTWorldMats, prevWorldMats;
};

struct RspWorldOutput {
    Float4 pos, norm, vel;
};
RspWorldOutput rspWorld(const RspWorldInput &in, uint32_t v, float prevFrameWeight, float curFrameWeight);

// The vertex-modify command: `count` pairs of words applied to the screen positions in order.
void rspModify(std::vector<Float4> &screenPos, const std::vector<uint32_t> &words, uint32_t count);

} // namespace prism_model
