// The descriptor-set layouts of the built-in programs. Constructed without a device, a class only
// describes its layout (the shader library builds pipeline layouts from it); with a device it also
// creates the set, and its index members name the descriptor positions to write.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lattice/render_interface.h"

namespace Prism {

class BuiltinDescriptorSet {
public:
    BuiltinDescriptorSet() = default;
    BuiltinDescriptorSet(const BuiltinDescriptorSet &) = delete;
    BuiltinDescriptorSet &operator=(const BuiltinDescriptorSet &) = delete;
    virtual ~BuiltinDescriptorSet() = default;

    const lattice::RenderDescriptorSetDesc &description() const { return setDesc_; }

    // Null when no device was given, or when the device could not create it.
    std::unique_ptr<lattice::RenderDescriptorSet> descriptorSet;

protected:
    // Returns the position of the range's first descriptor in the set.
    uint32_t addRange(lattice::RenderDescriptorRangeType type, uint32_t binding,
                      const lattice::RenderSampler *immutableSampler = nullptr);
    // Closes the description and creates the set when a device is given.
    void finish(lattice::RenderDevice *device);

private:
    std::vector<std::vector<const lattice::RenderSampler *>> immutableSamplers_;
    std::vector<lattice::RenderDescriptorRange> ranges_;
    lattice::RenderDescriptorSetDesc setDesc_;
    uint32_t descriptorTotal_ = 0;
};

struct BoxFilterDescriptorSet : BuiltinDescriptorSet {
    explicit BoxFilterDescriptorSet(lattice::RenderDevice *device = nullptr);
    uint32_t gInput, gOutput;
};

struct FramebufferChangesClearDescriptorSet : BuiltinDescriptorSet {
    explicit FramebufferChangesClearDescriptorSet(lattice::RenderDevice *device = nullptr);
    uint32_t gOutputCount;
};

struct FramebufferChangesDescriptorSet : BuiltinDescriptorSet {
    explicit FramebufferChangesDescriptorSet(lattice::RenderDevice *device = nullptr);
    uint32_t gNewInput, gCurInput, gOutputCount;
};

struct FramebufferChangesBufferDescriptorSet : BuiltinDescriptorSet {
    explicit FramebufferChangesBufferDescriptorSet(lattice::RenderDevice *device = nullptr);
    uint32_t gOutputChangeColor, gOutputChangeDepth, gOutputChangeBoolean;
};

struct FramebufferChangesDrawDescriptorSet : BuiltinDescriptorSet {
    explicit FramebufferChangesDrawDescriptorSet(lattice::RenderDevice *device = nullptr);
    uint32_t gColor, gDepth, gBoolean;
};

struct FramebufferReinterpretDescriptorSet : BuiltinDescriptorSet {
    explicit FramebufferReinterpretDescriptorSet(lattice::RenderDevice *device = nullptr);
    uint32_t gInputColor, gInputTLUT, gOutput;
};

struct FramebufferWriteDescriptorSet : BuiltinDescriptorSet {
    explicit FramebufferWriteDescriptorSet(lattice::RenderDevice *device = nullptr);
    uint32_t gOutput;
};

struct FramebufferWriteBufferDescriptorSet : BuiltinDescriptorSet {
    explicit FramebufferWriteBufferDescriptorSet(lattice::RenderDevice *device = nullptr);
    uint32_t gInput;
};

struct RenderTargetCopyDescriptorSet : BuiltinDescriptorSet {
    explicit RenderTargetCopyDescriptorSet(lattice::RenderDevice *device = nullptr);
    uint32_t gInput;
};

struct RSPModifyDescriptorSet : BuiltinDescriptorSet {
    explicit RSPModifyDescriptorSet(lattice::RenderDevice *device = nullptr);
    uint32_t srcModifyPos, screenPos;
};

struct RSPProcessDescriptorSet : BuiltinDescriptorSet {
    explicit RSPProcessDescriptorSet(lattice::RenderDevice *device = nullptr);
    uint32_t srcPos, srcVel, srcTc, srcTcVel, srcCol, srcNorm, srcViewProjIndices, srcWorldIndices, srcFogIndices,
        srcLightIndices, srcLightCounts, srcLookAtIndices;
    uint32_t rspViewportVector, rspFogVector, rspLightVector, rspLookAtVector, viewProjTransforms, worldTransforms;
    uint32_t dstPos, dstTc, dstCol;
};

struct RSPWorldDescriptorSet : BuiltinDescriptorSet {
    explicit RSPWorldDescriptorSet(lattice::RenderDevice *device = nullptr);
    uint32_t srcPos, srcVel, srcNorm, srcIndices;
    uint32_t worldMats, invTWorldMats, prevWorldMats;
    uint32_t dstPos, dstNorm, dstVel;
};

struct TextureCopyDescriptorSet : BuiltinDescriptorSet {
    explicit TextureCopyDescriptorSet(lattice::RenderDevice *device = nullptr);
    uint32_t gInput;
};

struct TextureDecodeDescriptorSet : BuiltinDescriptorSet {
    explicit TextureDecodeDescriptorSet(lattice::RenderDevice *device = nullptr);
    uint32_t TMEM, RGBA32;
};

struct VideoInterfaceDescriptorSet : BuiltinDescriptorSet {
    VideoInterfaceDescriptorSet(const lattice::RenderSampler *sampler, lattice::RenderDevice *device = nullptr);
    uint32_t gInput, gSampler;
};

} // namespace Prism
