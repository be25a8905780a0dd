/*
 * Builds the descriptor-set layouts the renderer's shaders bind. Each constructor calls addRange
 * once per resource, stores the returned descriptor index in a named field, and ends with finish.
 * finish points setDesc_ at the accumulated ranges and, given a device, creates descriptorSet.
 * addRange and finish share ranges_, immutableSamplers_, descriptorTotal_ and setDesc_, so every
 * range must be added before finish. Binding numbers are chosen per set and can leave gaps, while
 * the returned indices are running descriptor counts.
 */
#include "prism/descriptor_sets.h"

#include "prism/shader_library.h"

namespace Prism {

using Type = lattice::RenderDescriptorRangeType;

// Returns the running descriptor total before this range, which is the offset of its first
// descriptor in the set. A range of count 4 after ranges totalling 3 returns 3 and moves the total
// to 7.
uint32_t BuiltinDescriptorSet::addRange(Type type, uint32_t binding, const lattice::RenderSampler *immutableSampler,
                                       uint32_t count) {
    lattice::RenderDescriptorRange range;
    range.type = type;
    range.count = count;
    range.binding = binding;
    // The sampler pointer is stored in its own element of immutableSamplers_, and the range points
    // at that element's data.
    if (immutableSampler != nullptr) {
        immutableSamplers_.push_back({immutableSampler});
        range.immutableSampler = immutableSamplers_.back().data();
    }
    ranges_.push_back(range);
    const uint32_t index = descriptorTotal_;
    descriptorTotal_ += range.count;
    return index;
}

// setDesc_ keeps a pointer into ranges_, so ranges_ must not change afterwards. With a null device
// only the description is filled and descriptorSet is not created.
void BuiltinDescriptorSet::finish(lattice::RenderDevice *device, bool lastRangeIsBoundless, uint32_t boundlessSize) {
    setDesc_.descriptorRanges = ranges_.data();
    setDesc_.descriptorRangesCount = static_cast<uint32_t>(ranges_.size());
    setDesc_.lastRangeIsBoundless = lastRangeIsBoundless;
    setDesc_.boundlessRangeSize = boundlessSize;
    if (device != nullptr) {
        descriptorSet = device->createDescriptorSet(setDesc_);
    }
}

BoxFilterDescriptorSet::BoxFilterDescriptorSet(lattice::RenderDevice *device) {
    // The fields receive descriptor indices, while 1 and 2 are shader binding numbers; the two
    // need not match.
    gInput = addRange(Type::TEXTURE, 1);
    gOutput = addRange(Type::READ_WRITE_TEXTURE, 2);
    finish(device);
}

FramebufferChangesClearDescriptorSet::FramebufferChangesClearDescriptorSet(lattice::RenderDevice *device) {
    gOutputCount = addRange(Type::READ_WRITE_STRUCTURED_BUFFER, 0);
    finish(device);
}

FramebufferChangesDescriptorSet::FramebufferChangesDescriptorSet(lattice::RenderDevice *device) {
    gNewInput = addRange(Type::FORMATTED_BUFFER, 1);
    gCurInput = addRange(Type::FORMATTED_BUFFER, 2);
    gOutputCount = addRange(Type::READ_WRITE_STRUCTURED_BUFFER, 3);
    finish(device);
}

FramebufferChangesBufferDescriptorSet::FramebufferChangesBufferDescriptorSet(lattice::RenderDevice *device) {
    gOutputChangeColor = addRange(Type::READ_WRITE_TEXTURE, 0);
    gOutputChangeDepth = addRange(Type::READ_WRITE_TEXTURE, 1);
    gOutputChangeBoolean = addRange(Type::READ_WRITE_TEXTURE, 2);
    finish(device);
}

FramebufferChangesDrawDescriptorSet::FramebufferChangesDrawDescriptorSet(lattice::RenderDevice *device) {
    gColor = addRange(Type::TEXTURE, 1);
    gDepth = addRange(Type::TEXTURE, 2);
    gBoolean = addRange(Type::TEXTURE, 3);
    finish(device);
}

FramebufferReinterpretDescriptorSet::FramebufferReinterpretDescriptorSet(lattice::RenderDevice *device) {
    gInputColor = addRange(Type::TEXTURE, 1);
    gInputTLUT = addRange(Type::TEXTURE, 2);
    gOutput = addRange(Type::READ_WRITE_TEXTURE, 3);
    finish(device);
}

FramebufferWriteDescriptorSet::FramebufferWriteDescriptorSet(lattice::RenderDevice *device) {
    gOutput = addRange(Type::READ_WRITE_FORMATTED_BUFFER, 1);
    finish(device);
}

FramebufferWriteBufferDescriptorSet::FramebufferWriteBufferDescriptorSet(lattice::RenderDevice *device) {
    gInput = addRange(Type::TEXTURE, 0);
    finish(device);
}

RenderTargetCopyDescriptorSet::RenderTargetCopyDescriptorSet(lattice::RenderDevice *device) {
    gInput = addRange(Type::TEXTURE, 1);
    finish(device);
}

RSPModifyDescriptorSet::RSPModifyDescriptorSet(lattice::RenderDevice *device) {
    srcModifyPos = addRange(Type::FORMATTED_BUFFER, 1);
    screenPos = addRange(Type::READ_WRITE_STRUCTURED_BUFFER, 2);
    finish(device);
}

// Twenty-one ranges at bindings 1–21: twelve formatted source buffers, six structured buffers and
// three read-write outputs.
RSPProcessDescriptorSet::RSPProcessDescriptorSet(lattice::RenderDevice *device) {
    srcPos = addRange(Type::FORMATTED_BUFFER, 1);
    srcVel = addRange(Type::FORMATTED_BUFFER, 2);
    srcTc = addRange(Type::FORMATTED_BUFFER, 3);
    srcTcVel = addRange(Type::FORMATTED_BUFFER, 4);
    srcCol = addRange(Type::FORMATTED_BUFFER, 5);
    srcNorm = addRange(Type::FORMATTED_BUFFER, 6);
    srcViewProjIndices = addRange(Type::FORMATTED_BUFFER, 7);
    srcWorldIndices = addRange(Type::FORMATTED_BUFFER, 8);
    srcFogIndices = addRange(Type::FORMATTED_BUFFER, 9);
    srcLightIndices = addRange(Type::FORMATTED_BUFFER, 10);
    srcLightCounts = addRange(Type::FORMATTED_BUFFER, 11);
    srcLookAtIndices = addRange(Type::FORMATTED_BUFFER, 12);
    rspViewportVector = addRange(Type::STRUCTURED_BUFFER, 13);
    rspFogVector = addRange(Type::STRUCTURED_BUFFER, 14);
    rspLightVector = addRange(Type::STRUCTURED_BUFFER, 15);
    rspLookAtVector = addRange(Type::STRUCTURED_BUFFER, 16);
    viewProjTransforms = addRange(Type::STRUCTURED_BUFFER, 17);
    worldTransforms = addRange(Type::STRUCTURED_BUFFER, 18);
    dstPos = addRange(Type::READ_WRITE_STRUCTURED_BUFFER, 19);
    dstTc = addRange(Type::READ_WRITE_STRUCTURED_BUFFER, 20);
    dstCol = addRange(Type::READ_WRITE_STRUCTURED_BUFFER, 21);
    finish(device);
}

RSPWorldDescriptorSet::RSPWorldDescriptorSet(lattice::RenderDevice *device) {
    srcPos = addRange(Type::FORMATTED_BUFFER, 1);
    srcVel = addRange(Type::FORMATTED_BUFFER, 2);
    srcNorm = addRange(Type::FORMATTED_BUFFER, 3);
    srcIndices = addRange(Type::FORMATTED_BUFFER, 4);
    worldMats = addRange(Type::STRUCTURED_BUFFER, 5);
    invTWorldMats = addRange(Type::STRUCTURED_BUFFER, 6);
    prevWorldMats = addRange(Type::STRUCTURED_BUFFER, 7);
    dstPos = addRange(Type::READ_WRITE_STRUCTURED_BUFFER, 8);
    dstNorm = addRange(Type::READ_WRITE_STRUCTURED_BUFFER, 9);
    dstVel = addRange(Type::READ_WRITE_STRUCTURED_BUFFER, 10);
    finish(device);
}

TextureCopyDescriptorSet::TextureCopyDescriptorSet(lattice::RenderDevice *device) {
    gInput = addRange(Type::TEXTURE, 1);
    finish(device);
}

TextureDecodeDescriptorSet::TextureDecodeDescriptorSet(lattice::RenderDevice *device) {
    TMEM = addRange(Type::TEXTURE, 1);
    RGBA32 = addRange(Type::READ_WRITE_TEXTURE, 2);
    finish(device);
}

VideoInterfaceDescriptorSet::VideoInterfaceDescriptorSet(const lattice::RenderSampler *sampler,
                                                         lattice::RenderDevice *device) {
    gInput = addRange(Type::TEXTURE, 1);
    // The sampler is recorded as an immutable sampler on binding 2.
    gSampler = addRange(Type::SAMPLER, 2, sampler);
    finish(device);
}

RasterCommonDescriptorSet::RasterCommonDescriptorSet(const ShaderLibrary &library, bool accelerationStructures,
                                                     lattice::RenderDevice *device) {
    FrParams = addRange(Type::CONSTANT_BUFFER, 1);
    instanceRDPParams = addRange(Type::STRUCTURED_BUFFER, 2);
    RDPTiles = addRange(Type::STRUCTURED_BUFFER, 3);
    GPUTiles = addRange(Type::STRUCTURED_BUFFER, 4);
    instanceRenderIndices = addRange(Type::STRUCTURED_BUFFER, 5);
    DynamicRenderParams = addRange(Type::STRUCTURED_BUFFER, 6);
    // Linear samplers take bindings 7–15 and nearest samplers 16–24, each set in the nine
    // address-mode pairs listed below. As a result samplers[binding - 7] runs from 0 to 17.
    const SamplerSet *sets[] = {&library.linearSamplers, &library.nearestSamplers};
    uint32_t binding = 7;
    for (const SamplerSet *set : sets) {
        const lattice::RenderSampler *ordered[] = {
            set->wrapWrap.get(),  set->wrapMirror.get(),  set->wrapClamp.get(),
            set->mirrorWrap.get(), set->mirrorMirror.get(), set->mirrorClamp.get(),
            set->clampWrap.get(), set->clampMirror.get(), set->clampClamp.get()};
        for (const lattice::RenderSampler *sampler : ordered) {
            samplers[binding - 7] = addRange(Type::SAMPLER, binding, sampler);
            ++binding;
        }
    }
    // The remaining bindings are fixed: 25 RtParams, 26 the optional acceleration structure, 27–35
    // byte-address buffers, 36–40 structured buffers, 41–44 formatted buffers, 45–66 read-write
    // textures and 67 a texture.
    RtParams = addRange(Type::CONSTANT_BUFFER, 25);
    // Without acceleration structures, binding 26 stays empty and accelerationStructure is not
    // assigned here. Later bindings keep their numbers, but the descriptor indices returned for
    // them no longer include that range.
    if (accelerationStructures) accelerationStructure = addRange(Type::ACCELERATION_STRUCTURE, 26);
    for (uint32_t i = 0; i < 9; ++i) byteAddressBuffers[i] = addRange(Type::BYTE_ADDRESS_BUFFER, 27 + i);
    for (uint32_t i = 0; i < 5; ++i) structuredBuffers[i] = addRange(Type::STRUCTURED_BUFFER, 36 + i);
    for (uint32_t i = 0; i < 4; ++i) formattedBuffers[i] = addRange(Type::READ_WRITE_FORMATTED_BUFFER, 41 + i);
    for (uint32_t i = 0; i < 22; ++i) readWriteTextures[i] = addRange(Type::READ_WRITE_TEXTURE, 45 + i);
    texture67 = addRange(Type::TEXTURE, 67);
    finish(device);
}

// The texture array is the only range. It is declared with DeclaredCount descriptors and marked
// boundless, with capacity as its size.
RasterTextureDescriptorSet::RasterTextureDescriptorSet(lattice::RenderDevice *device, uint32_t capacity)
    : capacity(capacity) {
    gTextures = addRange(Type::TEXTURE, 0, nullptr, DeclaredCount);
    finish(device, true, capacity);
}

RasterFramebufferDescriptorSet::RasterFramebufferDescriptorSet(lattice::RenderDevice *device) {
    FbParams = addRange(Type::CONSTANT_BUFFER, 0);
    gColor = addRange(Type::TEXTURE, 1);
    gBackgroundDepth = addRange(Type::TEXTURE, 2);
    finish(device);
}

RSPVertexTestZDescriptorSet::RSPVertexTestZDescriptorSet(lattice::RenderDevice *device) {
    screenPos = addRange(Type::STRUCTURED_BUFFER, 1);
    srcFaceIndices = addRange(Type::STRUCTURED_BUFFER, 2);
    dstFaceIndices = addRange(Type::READ_WRITE_STRUCTURED_BUFFER, 3);
    finish(device);
}

RSPSmoothNormalDescriptorSet::RSPSmoothNormalDescriptorSet(lattice::RenderDevice *device) {
    srcWorldPos = addRange(Type::STRUCTURED_BUFFER, 1);
    srcCol = addRange(Type::STRUCTURED_BUFFER, 2);
    srcFaceIndices = addRange(Type::STRUCTURED_BUFFER, 3);
    dstWorldNorm = addRange(Type::READ_WRITE_STRUCTURED_BUFFER, 4);
    finish(device);
}

} // namespace Prism
