#include "d3d12_rules.h"

#include <algorithm>

namespace lattice {

// ---- Descriptor blocks ---------------------------------------------------------------------

DescriptorBlockAllocator::DescriptorBlockAllocator(uint32_t size) : size_(size) {
    if (size > 0) {
        addBlock(0, size);
        freeSize_ = size;
    }
}

void DescriptorBlockAllocator::addBlock(uint32_t offset, uint32_t count) {
    // A multimap keeps equal keys in insertion order, so the block freed earliest comes first.
    const auto bySize = freeBlocksBySize_.emplace(count, offset);
    freeBlocksByOffset_.emplace(offset, FreeBlock{count, bySize});
}

uint32_t DescriptorBlockAllocator::allocate(uint32_t count) {
    if (count == 0 || count > freeSize_) {
        return D3D12InvalidSlot;
    }
    const auto fit = freeBlocksBySize_.lower_bound(count);
    if (fit == freeBlocksBySize_.end()) {
        return D3D12InvalidSlot;
    }
    const uint32_t start = fit->second;
    const uint32_t blockSize = fit->first;
    freeBlocksBySize_.erase(fit);
    freeBlocksByOffset_.erase(start);
    if (blockSize > count) {
        addBlock(start + count, blockSize - count);
    }
    freeSize_ -= count;
    return start;
}

void DescriptorBlockAllocator::free(uint32_t offset, uint32_t count) {
    if (count == 0 || offset >= size_ || count > size_ - offset) {
        return;
    }
    uint32_t start = offset;
    uint32_t end = offset + count;
    auto next = freeBlocksByOffset_.lower_bound(offset);
    if (next != freeBlocksByOffset_.end() && next->first < end) {
        return;
    }
    if (next != freeBlocksByOffset_.begin()) {
        const auto previous = std::prev(next);
        const uint32_t previousEnd = previous->first + previous->second.count;
        if (previousEnd > offset) {
            return;
        }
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
    if (flags & RenderBufferFlag::ACCELERATION_STRUCTURE) {
        return D3D12StateAccelerationStructure;
    }
    if (stages == RenderBarrierStage::COPY && (access == READ || access == WRITE)) {
        return access == READ ? D3D12_RESOURCE_STATE_COPY_SOURCE : D3D12_RESOURCE_STATE_COPY_DEST;
    }
    if ((flags & RenderBufferFlag::READ_WRITE) && (access & WRITE)) {
        return D3D12_RESOURCE_STATE_UNORDERED_ACCESS;
    }
    if (access == READ && stages == (RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE)) {
        return D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE | D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;
    }
    if (access == READ && stages == RenderBarrierStage::GRAPHICS) {
        if (flags & (RenderBufferFlag::VERTEX | RenderBufferFlag::CONSTANT)) {
            return D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER;
        }
        if (flags & RenderBufferFlag::INDEX) {
            return D3D12_RESOURCE_STATE_INDEX_BUFFER;
        }
        return D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
    }
    return D3D12_RESOURCE_STATE_COMMON;
}

D3D12_RESOURCE_STATES textureBarrierState(RenderTextureLayout layout, RenderTextureFlags flags,
                                          RenderBarrierStages stages) {
    const D3D12_RESOURCE_STATES bothShaderResources =
        D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE | D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;
    switch (layout) {
    case RenderTextureLayout::GENERAL:
        return (flags & RenderTextureFlag::UNORDERED_ACCESS) ? D3D12_RESOURCE_STATE_UNORDERED_ACCESS
                                                             : D3D12_RESOURCE_STATE_COMMON;
    case RenderTextureLayout::SHADER_READ:
        if (stages == RenderBarrierStage::GRAPHICS) {
            return D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE;
        }
        if (stages == RenderBarrierStage::COMPUTE) {
            return D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;
        }
        return bothShaderResources;
    case RenderTextureLayout::COLOR_WRITE: return D3D12_RESOURCE_STATE_RENDER_TARGET;
    case RenderTextureLayout::DEPTH_WRITE: return D3D12_RESOURCE_STATE_DEPTH_WRITE;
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
    default: return D3D12_DESCRIPTOR_RANGE_TYPE_SRV;
    }
}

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
                for (uint32_t s = 0; s < range.count; s++) {
                    plan.staticSamplers.push_back({range.immutableSampler[s], range.binding, set});
                }
                continue;
            }
            const bool boundless = setDesc.lastRangeIsBoundless && r + 1 == setDesc.descriptorRangesCount;
            const uint32_t count = boundless ? UINT32_MAX : range.count;
            const D3D12_DESCRIPTOR_RANGE_TYPE type = toD3D12RangeType(range.type);
            if (type == D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER) {
                samplers.push_back({type, count, range.binding, set, samplerOffset});
                samplerOffset += range.count;
            } else {
                views.push_back({type, count, range.binding, set, viewOffset});
                viewOffset += range.count;
            }
        }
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
        if (desc.lastRangeIsBoundless && r + 1 == desc.descriptorRangesCount) {
            take(range.type, immutable, desc.boundlessRangeSize);
            break;
        }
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
    const uint32_t k = std::min(descriptorIndex, last);
    return descriptorHeapIndices[k] + (descriptorIndex - k);
}

RenderDescriptorRangeType D3D12DescriptorSlots::typeOf(uint32_t descriptorIndex) const {
    if (descriptorTypes.empty()) {
        return RenderDescriptorRangeType::UNKNOWN;
    }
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
    const uint32_t value = uint32_t(format);
    for (const Run &run : runs) {
        if (value >= run.first && value < run.first + run.count) {
            return DXGI_FORMAT(run.dxgi + (value - run.first));
        }
    }
    return DXGI_FORMAT_UNKNOWN;
}

// ---- Placed footprints ---------------------------------------------------------------------

D3D12FootprintSize placedFootprintSize(RenderFormat format, uint32_t width, uint32_t height, uint32_t rowWidth) {
    if (formatIsBlockCompressed(format)) {
        return {(width + 3) / 4 * 4, (height + 3) / 4 * 4, formatBytesPerPixel(format) * ((rowWidth + 3) / 4)};
    }
    return {width, height, formatBytesPerPixel(format) * rowWidth};
}

} // namespace lattice
