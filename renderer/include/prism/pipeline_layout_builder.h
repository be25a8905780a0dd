// Collects a pipeline-layout description from push-constant ranges and descriptor-set
// descriptions. The description it returns stays valid until the next begin or the builder's end
// of life, so several identical layouts can be created from one description.
#pragma once

#include <cstdint>
#include <vector>

#include "lattice/render_types.h"

namespace Prism {

class PipelineLayoutBuilder {
public:
    void begin(bool isLocal = false, bool allowInputLayout = false);
    void addPushConstant(const lattice::RenderPushConstantRange &range);
    // Copies the set's ranges and immutable-sampler arrays; returns the set index it will have.
    uint32_t addDescriptorSet(const lattice::RenderDescriptorSetDesc &desc);
    const lattice::RenderPipelineLayoutDesc &end();

private:
    std::vector<lattice::RenderPushConstantRange> pushConstantRanges_;
    std::vector<lattice::RenderDescriptorRange> descriptorRanges_;
    // Each inner list keeps its storage when the outer one grows, so ranges can point into it.
    std::vector<std::vector<const lattice::RenderSampler *>> immutableSamplers_;
    std::vector<lattice::RenderDescriptorSetDesc> descriptorSetDescs_;
    std::vector<uint32_t> firstRanges_;
    lattice::RenderPipelineLayoutDesc layoutDesc_;
};

} // namespace Prism
