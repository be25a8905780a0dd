// The Direct3D 12 back end's bookkeeping rules, kept apart from any device so they can be checked
// on their own: descriptor blocks, barrier states, the root-parameter order of a pipeline layout,
// the slot of each descriptor of a set and the pitch of a placed footprint.
#pragma once

#include <vkd3d_windows.h>
#include <vkd3d_d3d12.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "lattice/render_types.h"

namespace lattice {

constexpr uint32_t D3D12InvalidSlot = UINT32_MAX;
// Direct3D 12's acceleration-structure state; vkd3d 1.2 has no ray tracing and does not name it.
constexpr D3D12_RESOURCE_STATES D3D12StateAccelerationStructure = D3D12_RESOURCE_STATES(0x400000);

// Hands out runs of consecutive descriptor slots: the smallest free block that fits (the one freed
// earliest among equals), and returned blocks merge with their free neighbours.
class DescriptorBlockAllocator {
public:
    explicit DescriptorBlockAllocator(uint32_t size);

    // First slot of `count` consecutive slots, or D3D12InvalidSlot.
    uint32_t allocate(uint32_t count);
    // A block that overlaps free slots or lies past the end is ignored: it was never handed out.
    void free(uint32_t offset, uint32_t count);

    uint32_t size() const { return size_; }
    uint32_t freeSize() const { return freeSize_; }
    // {first slot, slot count} of each free block, by first slot.
    std::vector<std::pair<uint32_t, uint32_t>> freeBlocks() const;

private:
    struct FreeBlock {
        uint32_t count;
        std::multimap<uint32_t, uint32_t>::iterator bySize;
    };
    void addBlock(uint32_t offset, uint32_t count);

    uint32_t size_;
    uint32_t freeSize_ = 0;
    std::map<uint32_t, FreeBlock> freeBlocksByOffset_;
    std::multimap<uint32_t, uint32_t> freeBlocksBySize_; // count -> first slot
};

// The state a buffer moves to for a barrier with these stages and access bits.
D3D12_RESOURCE_STATES bufferBarrierState(RenderBarrierStages stages, RenderBufferAccess access,
                                         RenderBufferFlags flags);
// The state a texture moves to for a barrier into `layout`.
D3D12_RESOURCE_STATES textureBarrierState(RenderTextureLayout layout, RenderTextureFlags flags,
                                          RenderBarrierStages stages);

enum class D3D12BarrierKind : uint32_t { NONE = 0, TRANSITION = 1, UNORDERED_ACCESS = 2 };
// A change of state is a transition; staying in it needs an unordered-access barrier only for
// resources that shaders write in place, so their writes are seen by the next use.
D3D12BarrierKind barrierKind(D3D12_RESOURCE_STATES before, D3D12_RESOURCE_STATES after, bool writtenInPlace);

// One descriptor range of a root table, in the order the set declares it.
struct D3D12TableRange {
    D3D12_DESCRIPTOR_RANGE_TYPE type;
    uint32_t count; // UINT32_MAX: unbounded
    uint32_t binding;
    uint32_t space;
    uint32_t offset; // from the start of the table
};

struct D3D12StaticSamplerSlot {
    const RenderSampler *sampler;
    uint32_t binding;
    uint32_t space;
};

// Where each part of a pipeline layout lands among the root parameters: push-constant ranges
// first, then per set its view table and its sampler table, then the root descriptors.
struct D3D12RootPlan {
    std::vector<uint32_t> setViewRootIndices;
    std::vector<uint32_t> setSamplerRootIndices;
    std::vector<std::vector<D3D12TableRange>> setViewRanges;
    std::vector<std::vector<D3D12TableRange>> setSamplerRanges;
    std::vector<D3D12StaticSamplerSlot> staticSamplers;
    std::vector<std::pair<uint32_t, RenderRootDescriptorType>> rootDescriptorIndices;
    uint32_t rootCount = 0;
};

D3D12RootPlan planRootParameters(const RenderPipelineLayoutDesc &desc);
D3D12_DESCRIPTOR_RANGE_TYPE toD3D12RangeType(RenderDescriptorRangeType type);

// Where each descriptor index of a set lives in the set's view or sampler block.
struct D3D12DescriptorSlots {
    std::vector<RenderDescriptorRangeType> descriptorTypes;
    std::vector<uint32_t> descriptorHeapIndices;
    uint32_t viewCount = 0;
    uint32_t samplerCount = 0;

    // Indices past the last entry continue a boundless last range.
    uint32_t slotOf(uint32_t descriptorIndex) const;
    RenderDescriptorRangeType typeOf(uint32_t descriptorIndex) const;
};

D3D12DescriptorSlots mapDescriptorSlots(const RenderDescriptorSetDesc &desc);

struct D3D12FootprintSize {
    uint32_t width;
    uint32_t height;
    uint32_t rowPitch;
};

// The DXGI value of a format; 0 (unknown) outside the layer's range.
DXGI_FORMAT toDXGI(RenderFormat format);

// The format shader views read: depth formats are read as their float depth, stencil bits ignored.
DXGI_FORMAT toShaderViewDXGI(RenderFormat format);
// The format depth-stencil views and pipelines name: the combined format as 32-bit depth with
// 8-bit stencil.
DXGI_FORMAT toDepthViewDXGI(RenderFormat format);

// A view's swizzle in Direct3D 12's four-component encoding: 3 bits per component and the bit
// that is always set.
uint32_t toShader4ComponentMapping(const RenderComponentMapping &mapping);

D3D12_SAMPLER_DESC toSamplerDesc(const RenderSamplerDesc &desc);
// A sampler baked into a root signature at `shaderRegister` of `space`.
D3D12_STATIC_SAMPLER_DESC toStaticSamplerDesc(const D3D12_SAMPLER_DESC &sampler, RenderBorderColor borderColor,
                                              RenderShaderVisibility visibility, uint32_t shaderRegister,
                                              uint32_t space);

// Pipeline-state values. The layer's comparison functions, stencil and blend operations and the
// first five topologies are Direct3D 12's own numbers; blend factors skip Direct3D 12's two unused
// values and logic operations start at 0 there.
D3D_PRIMITIVE_TOPOLOGY toD3D12Topology(RenderPrimitiveTopology topology);
D3D12_PRIMITIVE_TOPOLOGY_TYPE toD3D12TopologyType(RenderPrimitiveTopology topology);
// Strips restart at index 0xFFFF; lists need no cut.
D3D12_INDEX_BUFFER_STRIP_CUT_VALUE toD3D12StripCut(RenderPrimitiveTopology topology);
D3D12_BLEND toD3D12Blend(RenderBlend blend);
D3D12_BLEND_OP toD3D12BlendOp(RenderBlendOperation operation);
D3D12_LOGIC_OP toD3D12LogicOp(RenderLogicOperation operation);
D3D12_STENCIL_OP toD3D12StencilOp(RenderStencilOp operation);
D3D12_COMPARISON_FUNC toD3D12Comparison(RenderComparisonFunction function);

// Block-compressed formats count whole 4x4 blocks.
D3D12FootprintSize placedFootprintSize(RenderFormat format, uint32_t width, uint32_t height, uint32_t rowWidth);

} // namespace lattice
