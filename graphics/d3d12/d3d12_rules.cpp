/*
 * Holds the stateless translation rules of the Direct3D 12 back end, plus a best-fit range
 * allocator used for descriptor and heap-page slots. The other functions map the layer's barrier
 * stages, accesses and layouts to resource states, and lay out root parameters and descriptor heap
 * slots for pipeline layouts and descriptor sets. They also convert formats, swizzles, samplers
 * and pipeline state enums. The allocator keeps two indexes of its free blocks that must always
 * describe the same set. Most enum conversions rely on the layer's values matching Direct3D 12's
 * over a checked range and fall back to a fixed default outside it.
 */
#include "d3d12_rules.h"

#include <algorithm>

namespace lattice {

// ---- Descriptor blocks ---------------------------------------------------------------------

DescriptorBlockAllocator::DescriptorBlockAllocator(uint32_t size) : size_(size) {
    // An allocator of size 0 has no free blocks, so every allocation fails.
    if (size > 0) {
        addBlock(0, size);
        freeSize_ = size;
    }
}

// Each free block is indexed twice: by size for the best-fit search, and by offset for merging on
// free. The offset entry stores the size entry's iterator so both can be erased together.
void DescriptorBlockAllocator::addBlock(uint32_t offset, uint32_t count) {
    // A multimap keeps equal keys in insertion order, so the block freed earliest comes first.
    const auto bySize = freeBlocksBySize_.emplace(count, offset);
    freeBlocksByOffset_.emplace(offset, FreeBlock{count, bySize});
}

uint32_t DescriptorBlockAllocator::allocate(uint32_t count) {
    // freeSize_ rejects a request quickly when total free space is too small, before any search.
    if (count == 0 || count > freeSize_) {
        return D3D12InvalidSlot;
    }
    // lower_bound finds the smallest free block at least count long, which keeps large blocks for
    // large requests.
    const auto fit = freeBlocksBySize_.lower_bound(count);
    if (fit == freeBlocksBySize_.end()) {
        return D3D12InvalidSlot;
    }
    const uint32_t start = fit->second;
    const uint32_t blockSize = fit->first;
    freeBlocksBySize_.erase(fit);
    freeBlocksByOffset_.erase(start);
    // The allocation takes the front of the block and the rest goes back as a new free block;
    // allocating 4 from a free block at 0 of size 10 returns 0 and leaves a block at 4 of size 6.
    if (blockSize > count) {
        addBlock(start + count, blockSize - count);
    }
    freeSize_ -= count;
    return start;
}

void DescriptorBlockAllocator::free(uint32_t offset, uint32_t count) {
    // The range must lie inside the allocator; comparing count with size_ - offset avoids overflow
    // in offset + count.
    if (count == 0 || offset >= size_ || count > size_ - offset) {
        return;
    }
    uint32_t start = offset;
    uint32_t end = offset + count;
    auto next = freeBlocksByOffset_.lower_bound(offset);
    // A free block that starts inside the range means part of the range is already free, so the
    // call is ignored rather than counted twice; the same holds below for a previous block that
    // reaches past offset.
    if (next != freeBlocksByOffset_.end() && next->first < end) {
        return;
    }
    if (next != freeBlocksByOffset_.begin()) {
        const auto previous = std::prev(next);
        const uint32_t previousEnd = previous->first + previous->second.count;
        if (previousEnd > offset) {
            return;
        }
        // Adjacent free neighbours merge: with free blocks at 0 of size 4 and at 8 of size 4,
        // freeing 4 slots at 4 leaves a single block at 0 of size 12.
        if (previousEnd == offset) {
            start = previous->first;
            freeBlocksBySize_.erase(previous->second.bySize);
            freeBlocksByOffset_.erase(previous);
        }
    }
    if (next != freeBlocksByOffset_.end() && next->first == end) {
        end += next->second.count;
        freeBlocksBySize_.erase(next->second.bySize);
        freeBlocksByOffset_.erase(next);
    }
    freeSize_ += count;
    addBlock(start, end - start);
}

// Returns (offset, count) pairs in increasing order of offset.
std::vector<std::pair<uint32_t, uint32_t>> DescriptorBlockAllocator::freeBlocks() const {
    std::vector<std::pair<uint32_t, uint32_t>> blocks;
    for (const auto &[offset, block] : freeBlocksByOffset_) {
        blocks.emplace_back(offset, block.count);
    }
    return blocks;
}

// ---- Barrier states ------------------------------------------------------------------------

D3D12_RESOURCE_STATES bufferBarrierState(RenderBarrierStages stages, RenderBufferAccess access,
                                         RenderBufferFlags flags) {
    using namespace RenderBufferAccessBit;
    // Acceleration structures always stay in their one state, whatever the stage or access.
    if (flags & RenderBufferFlag::ACCELERATION_STRUCTURE) {
        return D3D12StateAccelerationStructure;
    }
    // Copy stages map to copy states only for a pure read or a pure write; a copy that both reads
    // and writes falls through to the later rules.
    if (stages == RenderBarrierStage::COPY && (access == READ || access == WRITE)) {
        return access == READ ? D3D12_RESOURCE_STATE_COPY_SOURCE : D3D12_RESOURCE_STATE_COPY_DEST;
    }
    // A writable buffer that is written in any stage is in unordered access.
    if ((flags & RenderBufferFlag::READ_WRITE) && (access & WRITE)) {
        return D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
    }
    // Reads from both graphics and compute need both shader-resource states at once.
    if (access == READ && stages == (RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE)) {
        return D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE | D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;
    }
    // Graphics reads pick the most specific state from the buffer's flags, with vertex and
    // constant taking precedence over index.
    if (access == READ && stages == RenderBarrierStage::GRAPHICS) {
        if (flags & (RenderBufferFlag::VERTEX | RenderBufferFlag::CONSTANT)) {
            return D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER;
        }
        if (flags & RenderBufferFlag::INDEX) {
            return D3D12_RESOURCE_STATE_INDEX_BUFFER;
        }
        return D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
    }
    // Everything else falls back to COMMON, including writes outside copies to buffers without
    // READ_WRITE.
    return D3D12_RESOURCE_STATE_COMMON;
}

D3D12_RESOURCE_STATES textureBarrierState(RenderTextureLayout layout, RenderTextureFlags flags,
                                          RenderBarrierStages stages) {
    const D3D12_RESOURCE_STATES bothShaderResources =
        D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE | D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;
    switch (layout) {
    case RenderTextureLayout::GENERAL:
        // A general layout means unordered access only for textures created with that flag.
        return (flags & RenderTextureFlag::UNORDERED_ACCESS) ? D3D12_RESOURCE_STATE_UNORDERED_ACCESS
                                                             : D3D12_RESOURCE_STATE_COMMON;
    case RenderTextureLayout::SHADER_READ:
        // Only an exact match on a single stage narrows the state; combinations of stages get both
        // shader-resource states.
        if (stages == RenderBarrierStage::GRAPHICS) {
            return D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
        }
        if (stages == RenderBarrierStage::COMPUTE) {
            return D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;
        }
        return bothShaderResources;
    case RenderTextureLayout::COLOR_WRITE: return D3D12_RESOURCE_STATE_RENDER_TARGET;
    case RenderTextureLayout::DEPTH_WRITE: return D3D12_RESOURCE_STATE_DEPTH_WRITE;
    // A readable depth layout is also readable as a shader resource from any stage.
    case RenderTextureLayout::DEPTH_READ: return D3D12_RESOURCE_STATE_DEPTH_READ | bothShaderResources;
    case RenderTextureLayout::COPY_SOURCE: return D3D12_RESOURCE_STATE_COPY_SOURCE;
    case RenderTextureLayout::COPY_DEST: return D3D12_RESOURCE_STATE_COPY_DEST;
    case RenderTextureLayout::RESOLVE_SOURCE: return D3D12_RESOURCE_STATE_RESOLVE_SOURCE;
    case RenderTextureLayout::RESOLVE_DEST: return D3D12_RESOURCE_STATE_RESOLVE_DEST;
    case RenderTextureLayout::PRESENT: return D3D12_RESOURCE_STATE_PRESENT;
    default: return D3D12_RESOURCE_STATE_COMMON;
    }
}

D3D12BarrierKind barrierKind(D3D12_RESOURCE_STATES before, D3D12_RESOURCE_STATES after, bool writtenInPlace) {
    // A change of state needs a transition; an unchanged state that was written in place still
    // needs an unordered-access barrier so later work sees the writes.
    if (before != after) {
        return D3D12BarrierKind::TRANSITION;
    }
    return writtenInPlace ? D3D12BarrierKind::UNORDERED_ACCESS : D3D12BarrierKind::NONE;
}

// ---- Root parameters -----------------------------------------------------------------------

D3D12_DESCRIPTOR_RANGE_TYPE toD3D12RangeType(RenderDescriptorRangeType type) {
    switch (type) {
    case RenderDescriptorRangeType::CONSTANT_BUFFER: return D3D12_DESCRIPTOR_RANGE_TYPE_CBV;
    case RenderDescriptorRangeType::READ_WRITE_FORMATTED_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_TEXTURE:
    case RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER:
    case RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER: return D3D12_DESCRIPTOR_RANGE_TYPE_UAV;
    case RenderDescriptorRangeType::SAMPLER: return D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER;
    // Every other range type becomes a shader resource view range.
    default: return D3D12_DESCRIPTOR_RANGE_TYPE_SRV;
    }
}

// Root parameters are numbered in a fixed order: push-constant ranges first, then a view table and
// a sampler table for each set, then root descriptors. For example, two push constants and one set
// with a constant buffer and a sampler give view table 2, sampler table 3 and four parameters in
// all.
D3D12RootPlan planRootParameters(const RenderPipelineLayoutDesc &desc) {
    D3D12RootPlan plan;
    plan.rootCount = desc.pushConstantRangesCount;
    for (uint32_t set = 0; set < desc.descriptorSetDescsCount; set++) {
        const RenderDescriptorSetDesc &setDesc = desc.descriptorSetDescs[set];
        std::vector<D3D12TableRange> views;
        std::vector<D3D12TableRange> samplers;
        uint32_t viewOffset = 0;
        uint32_t samplerOffset = 0;
        for (uint32_t r = 0; r < setDesc.descriptorRangesCount; r++) {
            const RenderDescriptorRange &range = setDesc.descriptorRanges[r];
            if (range.immutableSampler != nullptr) {
                // Further samplers of one range take the registers after its binding, since two
                // static samplers on one register would fail the root signature.
                for (uint32_t s = 0; s < range.count; s++) {
                    // Each static sampler uses its set index as its register space.
                    plan.staticSamplers.push_back({range.immutableSampler[s], range.binding + s, set});
                }
                continue;
            }
            const bool boundless = setDesc.lastRangeIsBoundless && r + 1 == setDesc.descriptorRangesCount;
            // Only the last range of a set can be boundless; its count becomes UINT32_MAX, which
            // Direct3D 12 reads as an unbounded range.
            const uint32_t count = boundless ? UINT32_MAX : range.count;
            const D3D12_DESCRIPTOR_RANGE_TYPE type = toD3D12RangeType(range.type);
            if (type == D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER) {
                samplers.push_back({type, count, range.binding, set, samplerOffset});
                // Table offsets advance by the declared count even for the boundless range, which
                // is last and so shifts nothing after it.
                samplerOffset += range.count;
            } else {
                views.push_back({type, count, range.binding, set, viewOffset});
                viewOffset += range.count;
            }
        }
        // Both indices are recorded even when a table is empty, in which case the index equals the
        // next parameter's; callers must check the range list before using it.
        plan.setViewRootIndices.push_back(plan.rootCount);
        plan.rootCount += views.empty() ? 0 : 1;
        plan.setSamplerRootIndices.push_back(plan.rootCount);
        plan.rootCount += samplers.empty() ? 0 : 1;
        plan.setViewRanges.push_back(std::move(views));
        plan.setSamplerRanges.push_back(std::move(samplers));
    }
    for (uint32_t i = 0; i < desc.rootDescriptorDescsCount; i++) {
        plan.rootDescriptorIndices.emplace_back(plan.rootCount++, desc.rootDescriptorDescs[i].type);
    }
    return plan;
}

// ---- Descriptor slots ----------------------------------------------------------------------

D3D12DescriptorSlots mapDescriptorSlots(const RenderDescriptorSetDesc &desc) {
    D3D12DescriptorSlots slots;
    // Each call records one entry. Immutable samplers get the current view counter as their index
    // but reserve nothing, since they become static samplers rather than heap slots.
    auto take = [&slots](RenderDescriptorRangeType type, bool immutable, uint32_t reserve) {
        slots.descriptorTypes.push_back(type);
        if (immutable) {
            slots.descriptorHeapIndices.push_back(slots.viewCount);
            return;
        }
        uint32_t &counter = type == RenderDescriptorRangeType::SAMPLER ? slots.samplerCount : slots.viewCount;
        slots.descriptorHeapIndices.push_back(counter);
        counter += reserve;
    };
    for (uint32_t r = 0; r < desc.descriptorRangesCount; r++) {
        const RenderDescriptorRange &range = desc.descriptorRanges[r];
        const bool immutable = range.immutableSampler != nullptr;
        // The boundless last range gets a single entry that reserves boundlessRangeSize slots, and
        // it ends the walk.
        if (desc.lastRangeIsBoundless && r + 1 == desc.descriptorRangesCount) {
            take(range.type, immutable, desc.boundlessRangeSize);
            break;
        }
        // Bounded ranges get one entry per descriptor, so entry i belongs to descriptor i.
        for (uint32_t i = 0; i < range.count; i++) {
            take(range.type, immutable, 1);
        }
    }
    return slots;
}

uint32_t D3D12DescriptorSlots::slotOf(uint32_t descriptorIndex) const {
    if (descriptorHeapIndices.empty()) {
        return D3D12InvalidSlot;
    }
    const uint32_t last = uint32_t(descriptorHeapIndices.size() - 1);
    // Indices past the last entry continue from it, which covers the descriptors of a boundless
    // last range; with entries [0, 1, 2] and descriptor 7, k is 2 and the slot is 2 + 5 = 7.
    const uint32_t k = std::min(descriptorIndex, last);
    return descriptorHeapIndices[k] + (descriptorIndex - k);
}

RenderDescriptorRangeType D3D12DescriptorSlots::typeOf(uint32_t descriptorIndex) const {
    if (descriptorTypes.empty()) {
        return RenderDescriptorRangeType::UNKNOWN;
    }
    // Indices past the end take the last entry's type, matching slotOf.
    return descriptorTypes[std::min<size_t>(descriptorIndex, descriptorTypes.size() - 1)];
}

// ---- Formats -------------------------------------------------------------------------------

DXGI_FORMAT toDXGI(RenderFormat format) {
    // Each group of the layer's formats is a run of consecutive DXGI values: {first format, count, first DXGI}.
    struct Run {
        uint32_t first, count, dxgi;
    };
    static constexpr Run runs[] = {
        {1, 18, 1},   {19, 2, 27},  {21, 3, 30},  {24, 1, 87},  {25, 6, 33},  {31, 2, 39},
        {33, 1, 19},  {34, 3, 41},  {37, 5, 48},  {42, 7, 53},  {49, 5, 60},  {54, 15, 70},
        {69, 6, 94},
    };
    // A value outside every run, 0 included, becomes DXGI_FORMAT_UNKNOWN. Inside a run the offset
    // is kept, so value 20, in the run starting at 19, gives 27 + 1 = 28.
    const uint32_t value = uint32_t(format);
    for (const Run &run : runs) {
        if (value >= run.first && value < run.first + run.count) {
            return DXGI_FORMAT(run.dxgi + (value - run.first));
        }
    }
    return DXGI_FORMAT_UNKNOWN;
}

DXGI_FORMAT toShaderViewDXGI(RenderFormat format) {
    switch (format) {
    // Shaders read a depth format through a colour format that covers its depth bits.
    case RenderFormat::D32_FLOAT: return DXGI_FORMAT_R32_FLOAT;
    case RenderFormat::D32_FLOAT_S8_UINT: return DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS;
    default: return toDXGI(format);
    }
}

DXGI_FORMAT toDepthViewDXGI(RenderFormat format) {
    // Depth-stencil views of the combined depth-stencil format need the depth-stencil DXGI format;
    // all other formats convert as usual.
    return format == RenderFormat::D32_FLOAT_S8_UINT ? DXGI_FORMAT_D32_FLOAT_S8X24_UINT : toDXGI(format);
}

// ---- Views and samplers --------------------------------------------------------------------

uint32_t toShader4ComponentMapping(const RenderComponentMapping &mapping) {
    const RenderSwizzle swizzles[4] = {mapping.r, mapping.g, mapping.b, mapping.a};
    // Each destination component takes three bits of source selection, and the always-set bit
    // marks the value as encoded. The identity mapping gives 0 | 1 << 3 | 2 << 6 | 3 << 9 plus
    // that bit, which is Direct3D 12's default mapping.
    uint32_t encoded = D3D12_SHADER_COMPONENT_MAPPING_ALWAYS_SET_BIT_AVOIDING_ZEROMEM_MISTAKES;
    for (uint32_t component = 0; component < 4; component++) {
        uint32_t source;
        switch (swizzles[component]) {
        case RenderSwizzle::ZERO: source = D3D12_SHADER_COMPONENT_MAPPING_FORCE_VALUE_0; break;
        case RenderSwizzle::ONE: source = D3D12_SHADER_COMPONENT_MAPPING_FORCE_VALUE_1; break;
        case RenderSwizzle::R: source = 0; break;
        case RenderSwizzle::G: source = 1; break;
        case RenderSwizzle::B: source = 2; break;
        case RenderSwizzle::A: source = 3; break;
        // Any other swizzle, identity included, keeps the component's own channel.
        default: source = component; break;
        }
        encoded |= source << (component * D3D12_SHADER_COMPONENT_MAPPING_SHIFT);
    }
    return encoded;
}

namespace {

D3D12_TEXTURE_ADDRESS_MODE toAddressMode(RenderTextureAddressMode mode) {
    const uint32_t value = uint32_t(mode);
    // The layer's modes 1 to 5 are Direct3D 12's own values.
    return value >= 1 && value <= 5 ? D3D12_TEXTURE_ADDRESS_MODE(value) : D3D12_TEXTURE_ADDRESS_MODE_WRAP;
}

} // namespace

D3D12_SAMPLER_DESC toSamplerDesc(const RenderSamplerDesc &desc) {
    D3D12_SAMPLER_DESC sampler{};
    const uint32_t comparison = desc.comparisonEnabled ? 0x80 : 0;
    if (desc.anisotropyEnabled) {
        // Anisotropic filtering ignores the min, mag and mip choices.
        sampler.Filter = D3D12_FILTER(uint32_t(D3D12_FILTER_ANISOTROPIC) | comparison);
    } else {
        const uint32_t min = desc.minFilter == RenderFilter::LINEAR ? 1 : 0;
        const uint32_t mag = desc.magFilter == RenderFilter::LINEAR ? 1 : 0;
        const uint32_t mip = desc.mipmapMode == RenderMipmapMode::LINEAR ? 1 : 0;
        // The filter follows Direct3D 12's bit layout, with min linear at bit 4, mag at bit 2 and
        // mip at bit 0; all linear gives 0x15, MIN_MAG_MIP_LINEAR.
        sampler.Filter = D3D12_FILTER((min << 4) | (mag << 2) | mip | comparison);
    }
    sampler.AddressU = toAddressMode(desc.addressU);
    sampler.AddressV = toAddressMode(desc.addressV);
    sampler.AddressW = toAddressMode(desc.addressW);
    sampler.MipLODBias = desc.mipLODBias;
    sampler.MaxAnisotropy = desc.anisotropyEnabled ? desc.maxAnisotropy : 1;
    const uint32_t function = uint32_t(desc.comparisonFunc);
    // A comparison function applies only when comparison is enabled, and only values 2 to 8 pass
    // through; anything else becomes NEVER.
    sampler.ComparisonFunc = desc.comparisonEnabled && function >= 2 && function <= 8 ? D3D12_COMPARISON_FUNC(function)
                                                                                      : D3D12_COMPARISON_FUNC_NEVER;
    // Opaque white gives a border of (1, 1, 1, 1), opaque black gives (0, 0, 0, 1), and any other
    // value gives (0, 0, 0, 0).
    const float white = desc.borderColor == RenderBorderColor::OPAQUE_WHITE ? 1.0f : 0.0f;
    const float alpha = desc.borderColor == RenderBorderColor::OPAQUE_BLACK || white > 0.0f ? 1.0f : 0.0f;
    sampler.BorderColor[0] = sampler.BorderColor[1] = sampler.BorderColor[2] = white;
    sampler.BorderColor[3] = alpha;
    sampler.MinLOD = desc.minLOD;
    sampler.MaxLOD = desc.maxLOD;
    return sampler;
}

D3D12_STATIC_SAMPLER_DESC toStaticSamplerDesc(const D3D12_SAMPLER_DESC &sampler, RenderBorderColor borderColor,
                                              RenderShaderVisibility visibility, uint32_t shaderRegister,
                                              uint32_t space) {
    D3D12_STATIC_SAMPLER_DESC staticSampler{};
    staticSampler.Filter = sampler.Filter;
    staticSampler.AddressU = sampler.AddressU;
    staticSampler.AddressV = sampler.AddressV;
    staticSampler.AddressW = sampler.AddressW;
    staticSampler.MipLODBias = sampler.MipLODBias;
    staticSampler.MaxAnisotropy = sampler.MaxAnisotropy;
    staticSampler.ComparisonFunc = sampler.ComparisonFunc;
    // Static samplers accept only three fixed border colours, so the layer's enum is mapped here
    // instead of copying the float colour.
    switch (borderColor) {
    case RenderBorderColor::TRANSPARENT_BLACK:
        staticSampler.BorderColor = D3D12_STATIC_BORDER_COLOR_TRANSPARENT_BLACK;
        break;
    case RenderBorderColor::OPAQUE_WHITE: staticSampler.BorderColor = D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE; break;
    default: staticSampler.BorderColor = D3D12_STATIC_BORDER_COLOR_OPAQUE_BLACK; break;
    }
    staticSampler.MinLOD = sampler.MinLOD;
    staticSampler.MaxLOD = sampler.MaxLOD;
    staticSampler.ShaderRegister = shaderRegister;
    staticSampler.RegisterSpace = space;
    switch (visibility) {
    case RenderShaderVisibility::VERTEX: staticSampler.ShaderVisibility = D3D12_SHADER_VISIBILITY_VERTEX; break;
    case RenderShaderVisibility::GEOMETRY: staticSampler.ShaderVisibility = D3D12_SHADER_VISIBILITY_GEOMETRY; break;
    case RenderShaderVisibility::PIXEL: staticSampler.ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL; break;
    // Any other visibility makes the sampler visible to all stages.
    default: staticSampler.ShaderVisibility = D3D12_SHADER_VISIBILITY_ALL; break;
    }
    return staticSampler;
}

// ---- Pipeline states -----------------------------------------------------------------------

D3D_PRIMITIVE_TOPOLOGY toD3D12Topology(RenderPrimitiveTopology topology) {
    const uint32_t value = uint32_t(topology);
    // Direct3D 12 has no fans.
    return value >= 1 && value <= 5 ? D3D_PRIMITIVE_TOPOLOGY(value) : D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
}

D3D12_PRIMITIVE_TOPOLOGY_TYPE toD3D12TopologyType(RenderPrimitiveTopology topology) {
    switch (topology) {
    case RenderPrimitiveTopology::POINT_LIST: return D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT;
    case RenderPrimitiveTopology::LINE_LIST:
    case RenderPrimitiveTopology::LINE_STRIP: return D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE;
    case RenderPrimitiveTopology::TRIANGLE_LIST:
    case RenderPrimitiveTopology::TRIANGLE_STRIP:
    // Fans still count as triangles for the pipeline's topology type.
    case RenderPrimitiveTopology::TRIANGLE_FAN: return D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
    default: return D3D12_PRIMITIVE_TOPOLOGY_TYPE_UNDEFINED;
    }
}

D3D12_INDEX_BUFFER_STRIP_CUT_VALUE toD3D12StripCut(RenderPrimitiveTopology topology) {
    // Strip topologies enable a strip-cut index of 0xFFFF; all other topologies disable it.
    return topology == RenderPrimitiveTopology::LINE_STRIP || topology == RenderPrimitiveTopology::TRIANGLE_STRIP
               ? D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_0xFFFF
               : D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED;
}

D3D12_BLEND toD3D12Blend(RenderBlend blend) {
    const uint32_t value = uint32_t(blend);
    // Values outside 1 to 17 become ZERO.
    if (value < 1 || value > 17) {
        return D3D12_BLEND_ZERO;
    }
    // From BLEND_FACTOR on, the layer's values sit two below Direct3D 12's, so they are shifted up
    // by two; earlier values match directly.
    return D3D12_BLEND(value < uint32_t(RenderBlend::BLEND_FACTOR) ? value : value + 2);
}

D3D12_BLEND_OP toD3D12BlendOp(RenderBlendOperation operation) {
    const uint32_t value = uint32_t(operation);
    return value >= 1 && value <= 5 ? D3D12_BLEND_OP(value) : D3D12_BLEND_OP_ADD;
}

D3D12_LOGIC_OP toD3D12LogicOp(RenderLogicOperation operation) {
    const uint32_t value = uint32_t(operation);
    // The layer numbers logic operations from 1 and Direct3D 12 numbers them from 0, so one is
    // subtracted; out-of-range values become NOOP.
    return value >= 1 && value <= 16 ? D3D12_LOGIC_OP(value - 1) : D3D12_LOGIC_OP_NOOP;
}

D3D12_STENCIL_OP toD3D12StencilOp(RenderStencilOp operation) {
    const uint32_t value = uint32_t(operation);
    // Values 1 to 8 match directly; any other value keeps the stencil value.
    return value >= 1 && value <= 8 ? D3D12_STENCIL_OP(value) : D3D12_STENCIL_OP_KEEP;
}

D3D12_COMPARISON_FUNC toD3D12Comparison(RenderComparisonFunction function) {
    const uint32_t value = uint32_t(function);
    // Values 1 to 8 match directly; any other value becomes NEVER.
    return value >= 1 && value <= 8 ? D3D12_COMPARISON_FUNC(value) : D3D12_COMPARISON_FUNC_NEVER;
}

// ---- Placed footprints ---------------------------------------------------------------------

D3D12FootprintSize placedFootprintSize(RenderFormat format, uint32_t width, uint32_t height, uint32_t rowWidth) {
    // Block-compressed formats work in 4x4 blocks: width and height round up to multiples of 4,
    // and a row of rowWidth texels holds (rowWidth + 3) / 4 blocks. Width 10, for example, gives
    // 12 and 3 blocks per row, times formatBytesPerPixel.
    if (formatIsBlockCompressed(format)) {
        return {(width + 3) / 4 * 4, (height + 3) / 4 * 4, formatBytesPerPixel(format) * ((rowWidth + 3) / 4)};
    }
    return {width, height, formatBytesPerPixel(format) * rowWidth};
}

} // namespace lattice
