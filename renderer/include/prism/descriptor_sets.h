// The descriptor-set layouts of the built-in programs. Constructed without a device, a class only
// describes its layout (the shader library builds pipeline layouts from it); with a device it also
// creates the set, and its index members name the descriptor positions to write.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "lattice/render_interface.h"

namespace Prism {

class ShaderLibrary;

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
                      const lattice::RenderSampler *immutableSampler = nullptr, uint32_t count = 1);
    // Closes the description and creates the set when a device is given. A boundless last range
    // declares its full count and has `boundlessSize` descriptors allocated.
    void finish(lattice::RenderDevice *device, bool lastRangeIsBoundless = false, uint32_t boundlessSize = 0);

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

// The raster pipelines' sets. Set 0 is shared by every raster pipeline and the visualisation;
// bindings 25 on serve other built-in programs and stay unwritten on the raster path.
struct RasterCommonDescriptorSet : BuiltinDescriptorSet {
    RasterCommonDescriptorSet(const ShaderLibrary &library, bool accelerationStructures,
                              lattice::RenderDevice *device = nullptr);
    uint32_t FrParams, instanceRDPParams, RDPTiles, GPUTiles, instanceRenderIndices, DynamicRenderParams;
    // Linear then nearest; each wrap, mirror, clamp in U (slowest) by the same in V.
    uint32_t samplers[18];
    uint32_t RtParams;
    uint32_t accelerationStructure = 0; // 0 without acceleration-structure support
    uint32_t byteAddressBuffers[9];     // bindings 27 to 35
    uint32_t structuredBuffers[5];      // 36 to 40
    uint32_t formattedBuffers[4];       // 41 to 44
    uint32_t readWriteTextures[22];     // 45 to 66
    uint32_t texture67;
};

// gTextures and gTMEM: 8192 declared, `capacity` allocated.
struct RasterTextureDescriptorSet : BuiltinDescriptorSet {
    RasterTextureDescriptorSet(lattice::RenderDevice *device, uint32_t capacity);
    static constexpr uint32_t DeclaredCount = 8192;
    uint32_t capacity;
    uint32_t gTextures;
};

// Set 3 of the raster pipelines (one per pass) and set 1 of the vertex-test-Z pass.
struct RasterFramebufferDescriptorSet : BuiltinDescriptorSet {
    explicit RasterFramebufferDescriptorSet(lattice::RenderDevice *device = nullptr);
    uint32_t FbParams, gColor, gBackgroundDepth;
};

struct RSPVertexTestZDescriptorSet : BuiltinDescriptorSet {
    explicit RSPVertexTestZDescriptorSet(lattice::RenderDevice *device = nullptr);
    uint32_t screenPos, srcFaceIndices, dstFaceIndices;
};

struct RSPSmoothNormalDescriptorSet : BuiltinDescriptorSet {
    explicit RSPSmoothNormalDescriptorSet(lattice::RenderDevice *device = nullptr);
    uint32_t srcWorldPos, srcCol, srcFaceIndices, dstWorldNorm;
};

} // namespace Prism
