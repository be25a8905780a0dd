/*
 * Assembles a pipeline layout description from push-constant ranges and copies of descriptor-set
 * descriptions. Calls run begin, then any addPushConstant and addDescriptorSet, then end; begin
 * clears everything left from a previous build. addDescriptorSet copies each set's ranges and
 * immutable samplers into the builder, and end points every set at its slice of the flat
 * descriptorRanges_ before returning layoutDesc_.
 */
#include "prism/pipeline_layout_builder.h"

namespace Prism {

void PipelineLayoutBuilder::begin(bool isLocal, bool allowInputLayout) {
    pushConstantRanges_.clear();
    descriptorRanges_.clear();
    immutableSamplers_.clear();
    descriptorSetDescs_.clear();
    firstRanges_.clear();
    layoutDesc_ = {};
    layoutDesc_.isLocal = isLocal;
    layoutDesc_.allowInputLayout = allowInputLayout;
}

void PipelineLayoutBuilder::addPushConstant(const lattice::RenderPushConstantRange &range) {
    pushConstantRanges_.push_back(range);
}

// Returns the set's position in the layout. firstRanges_ records where its ranges start: sets of 3
// and then 2 ranges start at 0 and 3.
uint32_t PipelineLayoutBuilder::addDescriptorSet(const lattice::RenderDescriptorSetDesc &desc) {
    firstRanges_.push_back(static_cast<uint32_t>(descriptorRanges_.size()));
    for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
        lattice::RenderDescriptorRange range = desc.descriptorRanges[i];
        if (range.immutableSampler != nullptr) {
            immutableSamplers_.emplace_back(range.immutableSampler, range.immutableSampler + range.count);
            range.immutableSampler = immutableSamplers_.back().data();
        }
        descriptorRanges_.push_back(range);
    }
    descriptorSetDescs_.push_back(desc);
    return static_cast<uint32_t>(descriptorSetDescs_.size() - 1);
}

const lattice::RenderPipelineLayoutDesc &PipelineLayoutBuilder::end() {
    // Pointers are taken here, after every append, because descriptorRanges_ can grow and move
    // while later sets are added.
    for (size_t i = 0; i < descriptorSetDescs_.size(); i++) {
        descriptorSetDescs_[i].descriptorRanges =
            descriptorSetDescs_[i].descriptorRangesCount > 0 ? descriptorRanges_.data() + firstRanges_[i] : nullptr;
    }
    layoutDesc_.pushConstantRanges = pushConstantRanges_.empty() ? nullptr : pushConstantRanges_.data();
    layoutDesc_.pushConstantRangesCount = static_cast<uint32_t>(pushConstantRanges_.size());
    layoutDesc_.descriptorSetDescs = descriptorSetDescs_.empty() ? nullptr : descriptorSetDescs_.data();
    layoutDesc_.descriptorSetDescsCount = static_cast<uint32_t>(descriptorSetDescs_.size());
    // The returned reference points into this builder; the next begin clears the storage behind
    // it.
    return layoutDesc_;
}

} // namespace Prism
