/*
 * Creates Direct3D 12 buffers, textures, views, samplers, framebuffers and memory pools for the
 * rendering layer by turning its descriptions into D3D12 resource descriptions. A buffer or
 * texture is either a committed resource with its own heap, or, when built through a D3D12Pool, a
 * placed resource at a page offset inside one of the pool's fixed-size heap blocks. A placed
 * resource gives its pages back to the pool when it is destroyed. Framebuffers take render-target
 * and depth-stencil descriptor slots from the device's allocators and free them on destruction.
 * The factory methods build an object and return null when its resource or pool could not be
 * created, so a failing constructor only logs and leaves the object empty.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "d3d12_backend.h"

namespace lattice {
namespace {

// Every other heap type maps to the default heap; a GPU upload pool with the fallback sets custom
// heap properties in its constructor instead of calling this.
D3D12_HEAP_TYPE toHeapType(RenderHeapType type) {
    switch (type) {
    case RenderHeapType::UPLOAD: return D3D12_HEAP_TYPE_UPLOAD;
    case RenderHeapType::READBACK: return D3D12_HEAP_TYPE_READBACK;
    default: return D3D12_HEAP_TYPE_DEFAULT;
    }
}

D3D12_RESOURCE_DESC bufferResourceDesc(const RenderBufferDesc &desc) {
    D3D12_RESOURCE_DESC resourceDesc{};
    resourceDesc.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    // Constant buffers are rounded up to a multiple of 256 bytes, the size Direct3D 12 requires
    // for constant buffer views; for example 300 becomes (300 + 255) / 256 * 256 = 512, while 256
    // stays 256.
    resourceDesc.Width = (desc.flags & RenderBufferFlag::CONSTANT) ? (desc.size + 255) / 256 * 256 : desc.size;
    resourceDesc.Height = 1;
    resourceDesc.DepthOrArraySize = 1;
    resourceDesc.MipLevels = 1;
    resourceDesc.SampleDesc.Count = 1;
    resourceDesc.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    // Any one of these flags makes the buffer writable from shaders; acceleration structures need
    // unordered access as well.
    if (desc.flags & (RenderBufferFlag::ACCELERATION_STRUCTURE | RenderBufferFlag::UNORDERED_ACCESS |
                      RenderBufferFlag::READ_WRITE)) {
        resourceDesc.Flags = D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
    }
    return resourceDesc;
}

D3D12_RESOURCE_STATES initialBufferState(const RenderBufferDesc &desc) {
    // The state starts as either the acceleration-structure state or COMMON, then ORs in what the
    // heap type demands: upload heap resources must begin in GENERIC_READ and readback ones in
    // COPY_DEST. Since COMMON is zero, an ordinary upload buffer ends up exactly GENERIC_READ.
    D3D12_RESOURCE_STATES state = (desc.flags & RenderBufferFlag::ACCELERATION_STRUCTURE)
                                      ? D3D12StateAccelerationStructure
                                      : D3D12_RESOURCE_STATE_COMMON;
    if (desc.heapType == RenderHeapType::UPLOAD) {
        state |= D3D12_RESOURCE_STATE_GENERIC_READ;
    } else if (desc.heapType == RenderHeapType::READBACK) {
        state |= D3D12_RESOURCE_STATE_COPY_DEST;
    }
    return state;
}

// vkd3d takes names in its own wide characters.
void setResourceName(ID3D12Object *object, const std::string &name) {
    // Each char is widened on its own, with no multibyte decoding, and a terminating zero is
    // appended because SetName takes a null-terminated string.
    std::vector<WCHAR> wide(name.begin(), name.end());
    wide.push_back(0);
    object->SetName(wide.data());
}

} // namespace

// ---- Buffers -------------------------------------------------------------------------------

D3D12Buffer::D3D12Buffer(D3D12Device *device, D3D12Pool *pool, const RenderBufferDesc &desc)
    : device(device), pool(pool), desc(desc) {
    // Width already includes the 256-byte rounding for constant buffers, so a pool reserves pages
    // for the rounded size.
    const D3D12_RESOURCE_DESC resourceDesc = bufferResourceDesc(desc);
    // The initial state is kept on the buffer so later barriers know which state the resource
    // starts in.
    resourceStates = initialBufferState(desc);
    HRESULT res;
    if (pool == nullptr) {
        D3D12_HEAP_PROPERTIES heapProperties{};
        heapProperties.Type = toHeapType(desc.heapType);
        res = device->d3d->CreateCommittedResource(&heapProperties, D3D12_HEAP_FLAG_NONE, &resourceDesc, resourceStates,
                                                   nullptr, IID_ID3D12Resource, d3d.put());
    } else {
        // The pool's page allocator chooses the block and pages; the resource then sits firstPage
        // * PageSize bytes into that block's heap.
        const D3D12Pool::Placement placement = pool->place(resourceDesc.Width);
        // Without pages there is nothing to place; returning leaves d3d empty, which the factory
        // methods treat as failure.
        if (placement.firstPage == D3D12InvalidSlot) {
            printD3D12Failure("CreateResource", E_OUTOFMEMORY);
            return;
        }
        heapIndex = placement.block;
        firstPage = placement.firstPage;
        pageCount = placement.pageCount;
        res = device->d3d->CreatePlacedResource(pool->blocks[heapIndex]->heap.get(), firstPage * D3D12Pool::PageSize,
                                                &resourceDesc, resourceStates, nullptr, IID_ID3D12Resource,
                                                d3d.put());
    }
    // If the placed resource fails here, its pages stay recorded in the buffer and go back to the
    // pool when the discarded buffer is destroyed.
    if (FAILED(res)) {
        printD3D12Failure("CreateResource", res);
        d3d.reset();
    }
}

D3D12Buffer::~D3D12Buffer() {
    // The resource is released before its pages are returned, so a later placement cannot reuse
    // memory that still backs a live resource.
    d3d.reset();
    // Pages are returned only by a pooled buffer that recorded a first page.
    if (pool != nullptr && firstPage != D3D12InvalidSlot) {
        pool->release({heapIndex, firstPage, pageCount});
    }
}

// A null readRange passes a null range, which Direct3D 12 takes to mean the whole subresource may
// be read; otherwise begin and end are byte offsets. On failure the error is logged and null is
// returned.
void *D3D12Buffer::map(uint32_t subresource, const RenderRange *readRange) {
    D3D12_RANGE range{};
    if (readRange != nullptr) {
        range = {SIZE_T(readRange->begin), SIZE_T(readRange->end)};
    }
    void *data = nullptr;
    const HRESULT res = d3d->Map(subresource, readRange != nullptr ? &range : nullptr, &data);
    if (FAILED(res)) {
        printD3D12Failure("Map", res);
        return nullptr;
    }
    return data;
}

// A null writtenRange tells Direct3D 12 that the whole subresource may have been written.
void D3D12Buffer::unmap(uint32_t subresource, const RenderRange *writtenRange) {
    D3D12_RANGE range{};
    if (writtenRange != nullptr) {
        range = {SIZE_T(writtenRange->begin), SIZE_T(writtenRange->end)};
    }
    d3d->Unmap(subresource, writtenRange != nullptr ? &range : nullptr);
}

// The view records only the format and a raw pointer to this buffer, so it must not outlive the
// buffer.
std::unique_ptr<RenderBufferFormattedView> D3D12Buffer::createBufferFormattedView(RenderFormat format) {
    auto view = std::make_unique<D3D12BufferFormattedView>();
    view->format = format;
    view->buffer = this;
    return view;
}

void D3D12Buffer::setName(const std::string &name) { setResourceName(d3d.get(), name); }

uint64_t D3D12Buffer::getDeviceAddress() const { return d3d->GetGPUVirtualAddress(); }

// ---- Textures ------------------------------------------------------------------------------

D3D12Texture::D3D12Texture(D3D12Device *device, D3D12Pool *pool, const RenderTextureDesc &desc)
    : device(device), pool(pool), desc(desc) {
    // The stored copy drops the clear-value pointer, which points into the caller's description;
    // the value itself is copied into clearValue below.
    this->desc.optimizedClearValue = nullptr;
    D3D12_RESOURCE_DESC resourceDesc{};
    switch (desc.dimension) {
    case RenderTextureDimension::TEXTURE_1D: resourceDesc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE1D; break;
    case RenderTextureDimension::TEXTURE_2D: resourceDesc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D; break;
    case RenderTextureDimension::TEXTURE_3D: resourceDesc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE3D; break;
    default: resourceDesc.Dimension = D3D12_RESOURCE_DIMENSION_UNKNOWN; break;
    }
    resourceDesc.Width = desc.width;
    resourceDesc.Height = desc.height;
    // 3D textures use this field for depth and all others for layer count; either value is cut to
    // 16 bits.
    resourceDesc.DepthOrArraySize =
        UINT16(desc.dimension == RenderTextureDimension::TEXTURE_3D ? desc.depth : desc.arraySize);
    resourceDesc.MipLevels = UINT16(desc.mipLevels);
    resourceDesc.Format = toDXGI(desc.format);
    resourceDesc.SampleDesc.Count = desc.multisampling.sampleCount;
    resourceDesc.Layout = desc.textureArrangement == RenderTextureArrangement::ROW_MAJOR
                              ? D3D12_TEXTURE_LAYOUT_ROW_MAJOR
                              : D3D12_TEXTURE_LAYOUT_UNKNOWN;
    UINT flags = D3D12_RESOURCE_FLAG_NONE;
    if (desc.flags & RenderTextureFlag::RENDER_TARGET) flags |= D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
    if (desc.flags & RenderTextureFlag::DEPTH_TARGET) flags |= D3D12_RESOURCE_FLAG_ALLOW_DEPTH_STENCIL;
    if (desc.flags & RenderTextureFlag::UNORDERED_ACCESS) flags |= D3D12_RESOURCE_FLAG_ALLOW_UNORDERED_ACCESS;
    resourceDesc.Flags = D3D12_RESOURCE_FLAGS(flags);
    D3D12_CLEAR_VALUE clearValue{};
    if (desc.optimizedClearValue != nullptr) {
        clearValue.Format = toDXGI(desc.optimizedClearValue->format);
        // Only Color is copied. D3D12_CLEAR_VALUE keeps the depth-stencil value in the same union,
        // so for a depth format the first colour component's bytes act as the depth clear value.
        std::memcpy(clearValue.Color, desc.optimizedClearValue->color, sizeof(clearValue.Color));
    }
    // A null pointer tells Direct3D 12 that there is no optimized clear value.
    const D3D12_CLEAR_VALUE *optimizedClear = desc.optimizedClearValue != nullptr ? &clearValue : nullptr;
    HRESULT res;
    if (pool == nullptr) {
        D3D12_HEAP_PROPERTIES heapProperties{};
        // Textures created without a pool always use the default heap and start in COMMON,
        // whatever heap type the description names.
        heapProperties.Type = D3D12_HEAP_TYPE_DEFAULT;
        res = device->d3d->CreateCommittedResource(&heapProperties, D3D12_HEAP_FLAG_NONE, &resourceDesc,
                                                   D3D12_RESOURCE_STATE_COMMON, optimizedClear, IID_ID3D12Resource,
                                                   d3d.put());
    } else if (pool->desc.allowOnlyBuffers) {
        // Direct3D 12 refuses a texture in a heap made for buffers only; vkd3d would place it.
        res = E_INVALIDARG;
    } else {
        // Texture size and alignment are defined by the driver, so the pool is asked for what
        // Direct3D reports; a size of UINT64_MAX means the description was rejected.
        const D3D12_RESOURCE_ALLOCATION_INFO info = device->d3d->GetResourceAllocationInfo(0, 1, &resourceDesc);
        const D3D12Pool::Placement placement =
            info.SizeInBytes == UINT64_MAX ? D3D12Pool::Placement{} : pool->place(info.SizeInBytes, info.Alignment);
        if (placement.firstPage == D3D12InvalidSlot) {
            printD3D12Failure("CreateResource", E_OUTOFMEMORY);
            return;
        }
        heapIndex = placement.block;
        firstPage = placement.firstPage;
        pageCount = placement.pageCount;
        // The offset uses alignedPage, which can lie past firstPage when the texture's alignment
        // exceeds a page; the pages in between stay reserved along with the texture.
        res = device->d3d->CreatePlacedResource(pool->blocks[heapIndex]->heap.get(),
                                                placement.alignedPage * D3D12Pool::PageSize, &resourceDesc,
                                                D3D12_RESOURCE_STATE_COMMON, optimizedClear, IID_ID3D12Resource,
                                                d3d.put());
    }
    if (FAILED(res)) {
        printD3D12Failure("CreateResource", res);
        d3d.reset();
    }
}

// Takes ownership of an existing resource; no pool is given here, so this texture is not tied to
// pool pages.
D3D12Texture::D3D12Texture(D3D12Device *device, const RenderTextureDesc &desc, ComRef<ID3D12Resource> resource)
    : d3d(std::move(resource)), device(device), desc(desc) {}

D3D12Texture::~D3D12Texture() {
    d3d.reset();
    if (pool != nullptr && firstPage != D3D12InvalidSlot) {
        // The fourth field repeats firstPage, but release uses only the block, first page and
        // count, so exactly the pages that place reserved are freed.
        pool->release({heapIndex, firstPage, pageCount, firstPage});
    }
}

std::unique_ptr<RenderTextureView> D3D12Texture::createTextureView(const RenderTextureViewDesc &viewDesc) {
    return std::make_unique<D3D12TextureView>(this, viewDesc);
}

// ---- Texture views and samplers ------------------------------------------------------------

D3D12TextureView::D3D12TextureView(D3D12Texture *texture, const RenderTextureViewDesc &viewDesc)
    : format(toShaderViewDXGI(viewDesc.format)), texture(texture), desc(viewDesc), dimension(viewDesc.dimension),
      mipSlice(viewDesc.mipSlice), arrayIndex(viewDesc.arrayIndex),
      shader4ComponentMapping(toShader4ComponentMapping(viewDesc.componentMapping)) {
    // The mapping is kept in encoded form in shader4ComponentMapping, so the stored description's
    // copy is cleared.
    desc.componentMapping = {};
    const RenderTextureDesc &textureDesc = texture->desc;
    // A view past the texture's last level or layer sees nothing rather than wrapping round.
    mipLevels = std::min(textureDesc.mipLevels - std::min(mipSlice, textureDesc.mipLevels), viewDesc.mipLevels);
    arraySize = std::min(textureDesc.arraySize - std::min(arrayIndex, textureDesc.arraySize), viewDesc.arraySize);
}

D3D12Sampler::D3D12Sampler(D3D12Device *device, const RenderSamplerDesc &desc)
    : samplerDesc(toSamplerDesc(desc)), device(device), borderColor(desc.borderColor),
      shaderVisibility(desc.shaderVisibility) {}

std::unique_ptr<RenderSampler> D3D12Device::createSampler(const RenderSamplerDesc &desc) {
    return std::make_unique<D3D12Sampler>(this, desc);
}

void D3D12Texture::setName(const std::string &name) { setResourceName(d3d.get(), name); }

std::unique_ptr<RenderTexture> D3D12Device::createTexture(const RenderTextureDesc &desc) {
    // Device-level textures are always committed resources; pooled textures go through
    // D3D12Pool::createTexture.
    auto texture = std::make_unique<D3D12Texture>(this, nullptr, desc);
    if (!texture->d3d) {
        return nullptr;
    }
    return texture;
}

// ---- Framebuffers --------------------------------------------------------------------------

namespace {

// A render-target view of a whole texture, or of the part a view names.
D3D12_RENDER_TARGET_VIEW_DESC renderTargetView(const D3D12Texture &texture, const D3D12TextureView *view) {
    D3D12_RENDER_TARGET_VIEW_DESC d3dView{};
    const RenderTextureDesc &desc = texture.desc;
    // When a view is given, its format overrides the texture's.
    d3dView.Format = toDXGI(view != nullptr ? view->desc.format : desc.format);
    const bool multisampled = desc.multisampling.sampleCount > 1;
    // Layering is judged by the texture's array size, not the view's, so a one-layer view of an
    // array texture still gets an array view with count 1.
    const bool layered = desc.arraySize > 1;
    const uint32_t mip = view != nullptr ? view->desc.mipSlice : 0;
    const uint32_t first = view != nullptr ? view->desc.arrayIndex : 0;
    // Without a view, the target covers the whole array from layer 0 at mip 0.
    const uint32_t count = view != nullptr ? view->desc.arraySize : desc.arraySize;
    RenderTextureDimension dimension = desc.dimension;
    if (view != nullptr) {
        // Any view dimension other than 3D or 1D is treated as 2D.
        dimension = view->desc.dimension == RenderTextureViewDimension::TEXTURE_3D   ? RenderTextureDimension::TEXTURE_3D
                    : view->desc.dimension == RenderTextureViewDimension::TEXTURE_1D ? RenderTextureDimension::TEXTURE_1D
                                                                                      : RenderTextureDimension::TEXTURE_2D;
    }
    switch (dimension) {
    case RenderTextureDimension::TEXTURE_3D:
        d3dView.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE3D;
        // A 3D render target covers only depth slice 0 of the chosen level.
        d3dView.Texture3D = {mip, 0, 1};
        break;
    case RenderTextureDimension::TEXTURE_1D:
        if (layered) {
            d3dView.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE1DARRAY;
            d3dView.Texture1DArray = {mip, first, count};
        } else {
            d3dView.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE1D;
            d3dView.Texture1D = {mip};
        }
        break;
    default:
        if (layered && multisampled) {
            d3dView.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2DMSARRAY;
            d3dView.Texture2DMSArray = {first, count};
        } else if (layered) {
            d3dView.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2DARRAY;
            d3dView.Texture2DArray = {mip, first, count, 0};
        } else if (multisampled) {
            // Multisampled 2D views have a single level and need no further fields.
            d3dView.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2DMS;
        } else {
            d3dView.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2D;
            d3dView.Texture2D = {mip, 0};
        }
        break;
    }
    return d3dView;
}

D3D12_DEPTH_STENCIL_VIEW_DESC depthStencilView(const D3D12Texture &texture, const D3D12TextureView *view,
                                               bool readOnly) {
    D3D12_DEPTH_STENCIL_VIEW_DESC d3dView{};
    const RenderTextureDesc &desc = texture.desc;
    // The combined depth-stencil format needs its depth-stencil DXGI form here, not the plain
    // conversion.
    d3dView.Format = toDepthViewDXGI(view != nullptr ? view->desc.format : desc.format);
    // The read-only flag covers depth only; stencil stays writable.
    d3dView.Flags = readOnly ? D3D12_DSV_FLAG_READ_ONLY_DEPTH : D3D12_DSV_FLAG_NONE;
    const bool multisampled = desc.multisampling.sampleCount > 1;
    const bool layered = desc.arraySize > 1;
    const uint32_t mip = view != nullptr ? view->desc.mipSlice : 0;
    const uint32_t first = view != nullptr ? view->desc.arrayIndex : 0;
    const uint32_t count = view != nullptr ? view->desc.arraySize : desc.arraySize;
    // A depth-stencil view has no 3D dimension, so anything that is not 1D goes through the 2D
    // cases.
    const bool oneDimensional = view != nullptr ? view->desc.dimension == RenderTextureViewDimension::TEXTURE_1D
                                                : desc.dimension == RenderTextureDimension::TEXTURE_1D;
    if (oneDimensional) {
        if (layered) {
            d3dView.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE1DARRAY;
            d3dView.Texture1DArray = {mip, first, count};
        } else {
            d3dView.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE1D;
            d3dView.Texture1D = {mip};
        }
    } else if (layered && multisampled) {
        d3dView.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2DMSARRAY;
        d3dView.Texture2DMSArray = {first, count};
    } else if (layered) {
        d3dView.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2DARRAY;
        d3dView.Texture2DArray = {mip, first, count};
    } else if (multisampled) {
        d3dView.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2DMS;
    } else {
        d3dView.ViewDimension = D3D12_DSV_DIMENSION_TEXTURE2D;
        d3dView.Texture2D = {mip};
    }
    return d3dView;
}

} // namespace

D3D12Framebuffer::D3D12Framebuffer(D3D12Device *device, const RenderFramebufferDesc &desc) : device(device) {
    for (uint32_t i = 0; i < desc.colorAttachmentsCount; i++) {
        // When colorAttachmentViews is present, it holds one view per attachment and takes
        // precedence over colorAttachments.
        const auto *view = desc.colorAttachmentViews != nullptr
                               ? static_cast<const D3D12TextureView *>(desc.colorAttachmentViews[i])
                               : nullptr;
        const D3D12Texture *texture =
            view != nullptr ? view->texture : static_cast<const D3D12Texture *>(desc.colorAttachments[i]);
        // The framebuffer size comes from the first colour attachment, or from the depth
        // attachment when there is no colour attachment.
        if (i == 0) {
            width = texture->desc.width;
            height = texture->desc.height;
        }
        const uint32_t slot = device->colorTargetHeapAllocator->allocate(1);
        if (slot == D3D12InvalidSlot) {
            std::fprintf(stderr, "Allocator was unable to find free space for the set.");
            // A failed slot skips the attachment, so colorTargets, colorHandles and
            // colorHandleAllocatorIndices can be shorter than colorAttachmentsCount, but they stay
            // index-aligned with one another.
            continue;
        }
        const D3D12_CPU_DESCRIPTOR_HANDLE handle = device->colorTargetHeapAllocator->getCPUHandleAt(slot);
        const D3D12_RENDER_TARGET_VIEW_DESC d3dView = renderTargetView(*texture, view);
        device->d3d->CreateRenderTargetView(texture->d3d.get(), &d3dView, handle);
        colorTargets.push_back(texture);
        colorHandles.push_back(handle);
        colorHandleAllocatorIndices.push_back(slot);
    }
    // With neither a depth texture nor a depth view, the framebuffer has no depth target.
    if (desc.depthAttachment == nullptr && desc.depthAttachmentView == nullptr) {
        return;
    }
    const auto *view = static_cast<const D3D12TextureView *>(desc.depthAttachmentView);
    const D3D12Texture *texture = view != nullptr ? view->texture : static_cast<const D3D12Texture *>(desc.depthAttachment);
    if (desc.colorAttachmentsCount == 0) {
        width = texture->desc.width;
        height = texture->desc.height;
    }
    // Only a slot that was allocated successfully is recorded, and the destructor's check relies
    // on that.
    const uint32_t slot = device->depthTargetHeapAllocator->allocate(1);
    if (slot == D3D12InvalidSlot) {
        std::fprintf(stderr, "Allocator was unable to find free space for the set.");
        return;
    }
    depthHandle = device->depthTargetHeapAllocator->getCPUHandleAt(slot);
    const D3D12_DEPTH_STENCIL_VIEW_DESC d3dView = depthStencilView(*texture, view, desc.depthAttachmentReadOnly);
    device->d3d->CreateDepthStencilView(texture->d3d.get(), &d3dView, depthHandle);
    depthTarget = texture;
    depthHandleAllocatorIndex = slot;
}

D3D12Framebuffer::~D3D12Framebuffer() {
    // Frees exactly the slots recorded by the constructor; attachments whose allocation failed
    // have none.
    for (uint32_t slot : colorHandleAllocatorIndices) {
        device->colorTargetHeapAllocator->free(slot, 1);
    }
    if (depthHandleAllocatorIndex != D3D12InvalidSlot) {
        device->depthTargetHeapAllocator->free(depthHandleAllocatorIndex, 1);
    }
}

std::unique_ptr<RenderFramebuffer> D3D12Device::createFramebuffer(const RenderFramebufferDesc &desc) {
    return std::make_unique<D3D12Framebuffer>(this, desc);
}

// ---- Pools ---------------------------------------------------------------------------------

D3D12Pool::D3D12Pool(D3D12Device *device, const RenderPoolDesc &desc, bool gpuUploadHeapFallback)
    : device(device), desc(desc) {
    // createPool refuses a GPU upload pool unless the fallback is set. With the fallback,
    // GetCustomHeapProperties gives the upload heap type's CPU page and memory pool properties as
    // a custom heap.
    if (gpuUploadHeapFallback && desc.heapType == RenderHeapType::GPU_UPLOAD) {
        // On unified memory, device memory the CPU writes is the upload heap's own memory.
        heapProperties = device->d3d->GetCustomHeapProperties(0, D3D12_HEAP_TYPE_UPLOAD);
    } else {
        heapProperties.Type = toHeapType(desc.heapType);
    }
    // A buffer-only pool makes D3D12Texture's constructor refuse any texture.
    heapFlags = desc.allowOnlyBuffers ? D3D12_HEAP_FLAG_ALLOW_ONLY_BUFFERS : D3D12_HEAP_FLAG_NONE;
    // If the pool cannot create its minimum number of blocks, it drops all of them and is left
    // with none.
    for (uint32_t i = 0; i < desc.minBlockCount; i++) {
        if (!addBlock()) {
            blocks.clear();
            return;
        }
    }
}

bool D3D12Pool::addBlock() {
    // A maxBlockCount of 0 means there is no limit.
    if (desc.maxBlockCount > 0 && blocks.size() >= desc.maxBlockCount) {
        return false;
    }
    D3D12_HEAP_DESC heapDesc{};
    heapDesc.SizeInBytes = BlockSize;
    heapDesc.Properties = heapProperties;
    heapDesc.Alignment = PageSize;
    heapDesc.Flags = heapFlags;
    auto block = std::make_unique<Block>();
    const HRESULT res = device->d3d->CreateHeap(&heapDesc, IID_ID3D12Heap, block->heap.put());
    if (FAILED(res)) {
        printD3D12Failure("CreatePool", res);
        return false;
    }
    // Each block is BlockSize bytes at page alignment and gets a page allocator with BlockSize /
    // PageSize entries, so pages are handed out by index.
    block->pages = DescriptorBlockAllocator(uint32_t(BlockSize / PageSize));
    blocks.push_back(std::move(block));
    return true;
}

D3D12Pool::Placement D3D12Pool::place(uint64_t size, uint64_t alignment) {
    // A resource aligned beyond a page (multisampled textures) takes the pages that may lie
    // before its aligned start as well; they return with it.
    const uint64_t alignmentPages = std::max<uint64_t>(alignment, PageSize) / PageSize;
    // Size rounds up to whole pages, and alignment adds alignmentPages - 1 spare pages. With an
    // alignment of four pages, a size of 2.5 pages needs 3 + 3 = 6 pages; if they start at page 5,
    // placed aligns to page 8, and pages 8 to 10 still lie within 5 to 10.
    const uint64_t pages = (size + PageSize - 1) / PageSize + alignmentPages - 1;
    // Zero sizes and requests larger than a whole block fail at once, so a new block is never
    // added for a request it could not hold.
    if (size == 0 || pages > BlockSize / PageSize) {
        return {};
    }
    const auto placed = [&](uint32_t block, uint32_t first) {
        const uint32_t aligned = uint32_t((first + alignmentPages - 1) / alignmentPages * alignmentPages);
        return Placement{block, first, uint32_t(pages), aligned};
    };
    // The lock serialises searches, block creation and releases on the block list and its page
    // allocators.
    std::lock_guard lock(blocksMutex);
    // Blocks are tried in creation order; within a block, the page allocator picks the smallest
    // free run that fits.
    for (uint32_t i = 0; i < blocks.size(); i++) {
        const uint32_t first = blocks[i]->pages.allocate(uint32_t(pages));
        if (first != D3D12InvalidSlot) {
            return placed(i, first);
        }
    }
    if (!addBlock()) {
        return {};
    }
    const uint32_t block = uint32_t(blocks.size() - 1);
    // A new block is empty and the request is no larger than a block, so this allocation finds
    // room.
    return placed(block, blocks[block]->pages.allocate(uint32_t(pages)));
}

void D3D12Pool::release(const Placement &placement) {
    std::lock_guard lock(blocksMutex);
    blocks[placement.block]->pages.free(placement.firstPage, placement.pageCount);
}

std::unique_ptr<RenderBuffer> D3D12Pool::createBuffer(const RenderBufferDesc &bufferDesc) {
    auto buffer = std::make_unique<D3D12Buffer>(device, this, bufferDesc);
    if (!buffer->d3d) {
        return nullptr;
    }
    return buffer;
}

std::unique_ptr<RenderTexture> D3D12Pool::createTexture(const RenderTextureDesc &textureDesc) {
    auto texture = std::make_unique<D3D12Texture>(device, this, textureDesc);
    if (!texture->d3d) {
        return nullptr;
    }
    return texture;
}

// ---- Device slots --------------------------------------------------------------------------

std::unique_ptr<RenderBuffer> D3D12Device::createBuffer(const RenderBufferDesc &desc) {
    // GPU upload buffers are always placed in the device's custom upload pool; every other buffer
    // is a committed resource.
    if (desc.heapType == RenderHeapType::GPU_UPLOAD) {
        if (!gpuUploadHeapFallback) {
            std::fprintf(stderr, "A GPU upload buffer needs unified memory on the Direct3D 12 back end.\n");
            return nullptr;
        }
        return customUploadPool->createBuffer(desc);
    }
    auto buffer = std::make_unique<D3D12Buffer>(this, nullptr, desc);
    if (!buffer->d3d) {
        return nullptr;
    }
    return buffer;
}

std::unique_ptr<RenderPool> D3D12Device::createPool(const RenderPoolDesc &desc) {
    if (desc.heapType == RenderHeapType::GPU_UPLOAD && !gpuUploadHeapFallback) {
        std::fprintf(stderr, "A GPU upload pool needs unified memory on the Direct3D 12 back end.\n");
        return nullptr;
    }
    auto pool = std::make_unique<D3D12Pool>(this, desc, gpuUploadHeapFallback);
    if (!pool->isValid()) {
        return nullptr;
    }
    return pool;
}

} // namespace lattice
