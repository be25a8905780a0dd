// The console's vertex pipeline on the GPU: the workload's uploaded per-vertex lists become the
// screen positions, texture coordinates and colours the raster passes draw, then the game's
// screen-coordinate edits are applied. Only vertices a pass of the same workload has not
// processed yet are dispatched.
#pragma once

#include <cstdint>

#include "prism/descriptor_sets.h"

namespace lattice {
class RenderCommandList;
class RenderDevice;
} // namespace lattice

namespace Prism {

class ShaderLibrary;
struct Workload;

class RSPProcessor {
public:
    explicit RSPProcessor(lattice::RenderDevice *device);

    // Binds the workload's GPU lists (uploaded by then) and takes the vertices from the end of
    // the last processed range, at the two interpolation weights.
    void prepare(Workload &workload, float prevFrameWeight, float curFrameWeight);
    void recordDispatches(lattice::RenderCommandList &list, const ShaderLibrary &library) const;

    uint32_t vertexStart() const { return constants_.vertexStart; }
    uint32_t vertexCount() const { return constants_.vertexCount; }
    uint32_t modifyCount() const { return modifyCount_; }

private:
    struct Constants {
        uint32_t vertexStart = 0;
        uint32_t vertexCount = 0;
        float prevFrameWeight = 0;
        float curFrameWeight = 1;
    };
    RSPProcessDescriptorSet processSet_;
    RSPModifyDescriptorSet modifySet_;
    Constants constants_;
    uint32_t modifyCount_ = 0;
    lattice::RenderBuffer *outputs_[3] = {};
};

} // namespace Prism
