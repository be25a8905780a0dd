/*
 * Creates and destroys the Vulkan objects behind the renderer's resource interfaces: buffers,
 * buffer views, textures, texture views, samplers, acceleration structures and memory pools. It
 * also fills in the size and data records needed to build acceleration structures. Each
 * constructor creates its handle, reports any failure and sets the handle to null. The factory
 * methods check that null handle and return nullptr, so a caller only ever receives fully created
 * objects. Buffers and textures made through a VulkanPool pass that pool's allocator pool into
 * their allocation requests.
 */
#include <algorithm>
#include <cstring>

#include "lattice/vulkan_backend.h"
#include "vulkan_convert.h"

namespace lattice {

// ---- Buffers -------------------------------------------------------------------------------

VulkanBuffer::VulkanBuffer(VulkanDevice *device, VulkanPool *pool, const RenderBufferDesc &desc)
    : device(device), pool(pool), desc(desc) {
    // The parameter desc shadows the member of the same name, so this body reads the caller's
    // description directly.
    VkBufferCreateInfo bufferInfo{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bufferInfo.size = desc.size;
    bufferInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // Every heap type below adds transfer bits on top of the usage derived from the flags, so
    // copies into or out of the buffer need no extra flags.
    bufferInfo.usage = toBufferUsage(desc.flags, device->capabilities.bufferDeviceAddress);

    VulkanAllocationCreateInfo allocInfo;
    switch (desc.heapType) {
    // Device-local memory is preferred but not required, so allocation can still succeed in other
    // memory.
    case RenderHeapType::DEFAULT:
        bufferInfo.usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        allocInfo.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
        break;
    case RenderHeapType::UPLOAD:
        bufferInfo.usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
        allocInfo.hostSequentialWrite = true;
        break;
    case RenderHeapType::READBACK:
        bufferInfo.usage |= VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        allocInfo.hostRandomAccess = true;
        break;
    // Unlike DEFAULT, this heap requires memory that is both device-local and host-visible, so the
    // allocation fails rather than falling back when no such memory type exists.
    case RenderHeapType::GPU_UPLOAD:
        bufferInfo.usage |= VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
        allocInfo.hostSequentialWrite = true;
        allocInfo.requiredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        break;
    // Other heap types get no memory preferences and only the usage derived from the flags.
    default:
        break;
    }
    allocInfo.dedicated = desc.committed;
    allocInfo.pool = pool != nullptr ? pool->pool : nullptr;

    // Zero means no extra alignment. Shader binding tables are aligned to the device's group base
    // alignment only when the device reports a non-zero value.
    VkDeviceSize minAlignment = 0;
    if ((desc.flags & RenderBufferFlag::SHADER_BINDING_TABLE) &&
        device->rtPipelineProperties.shaderGroupBaseAlignment != 0) {
        minAlignment = device->rtPipelineProperties.shaderGroupBaseAlignment;
    }
    VkResult res = device->allocator->createBuffer(bufferInfo, allocInfo, minAlignment, &buffer, &allocation,
                                                   &allocationInfo);
    // The destructor and VulkanPool::createBuffer both test this null handle to detect a failed
    // creation.
    if (res != VK_SUCCESS) {
        buffer = VK_NULL_HANDLE;
        reportVkFailure("vmaCreateBuffer", res);
    }
}

VulkanBuffer::~VulkanBuffer() {
    if (buffer != VK_NULL_HANDLE) {
        device->allocator->destroyBuffer(buffer, &allocation);
    }
}

// The subresource and range arguments are ignored, and the whole allocation is mapped. Returns
// nullptr after reporting a failure.
void *VulkanBuffer::map(uint32_t, const RenderRange *) {
    void *data = nullptr;
    VkResult res = device->allocator->mapMemory(&allocation, &data);
    if (res != VK_SUCCESS) {
        reportVkFailure("vmaMapMemory", res);
        return nullptr;
    }
    return data;
}

void VulkanBuffer::unmap(uint32_t, const RenderRange *) { device->allocator->unmapMemory(&allocation); }

std::unique_ptr<RenderBufferFormattedView> VulkanBuffer::createBufferFormattedView(RenderFormat format) {
    // The view always spans the whole buffer. On failure the returned unique_ptr is dropped, and
    // its destructor skips the null handle.
    auto view = std::make_unique<VulkanBufferFormattedView>(this, format);
    if (view->bufferView == VK_NULL_HANDLE) {
        return nullptr;
    }
    return view;
}

void VulkanBuffer::setName(const std::string &name) {
    device->setObjectName(VK_OBJECT_TYPE_BUFFER, uint64_t(buffer), name);
}

// Gives the buffer's base address only. bufferAddress below adds a reference's offset to it.
uint64_t VulkanBuffer::getDeviceAddress() const {
    VkBufferDeviceAddressInfo info{VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO};
    info.buffer = buffer;
    return vkGetBufferDeviceAddress(device->device, &info);
}

VulkanBufferFormattedView::VulkanBufferFormattedView(VulkanBuffer *buffer, RenderFormat format) : buffer(buffer) {
    VkBufferViewCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO};
    info.buffer = buffer->buffer;
    info.format = toVk(format);
    info.offset = 0;
    // The range is the full buffer size from offset zero, so the buffer size must suit the chosen
    // format's element size.
    info.range = buffer->desc.size;
    VkResult res = vkCreateBufferView(buffer->device->device, &info, nullptr, &bufferView);
    if (res != VK_SUCCESS) {
        bufferView = VK_NULL_HANDLE;
        reportVkFailure("vkCreateBufferView", res);
    }
}

VulkanBufferFormattedView::~VulkanBufferFormattedView() {
    if (bufferView != VK_NULL_HANDLE) {
        vkDestroyBufferView(buffer->device->device, bufferView, nullptr);
    }
}

// ---- Textures ------------------------------------------------------------------------------

VulkanTexture::VulkanTexture(VulkanDevice *device) : device(device) {}

// This constructor allocates its own image and sets ownsImage. The destructor frees the image only
// when ownsImage is set.
VulkanTexture::VulkanTexture(VulkanDevice *device, VulkanPool *pool, const RenderTextureDesc &desc)
    : device(device), pool(pool), ownsImage(true), desc(desc) {
    VkImageCreateInfo imageInfo{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    imageInfo.imageType = toVk(desc.dimension);
    imageInfo.format = toVk(desc.format);
    imageInfo.extent = {desc.width, desc.height, desc.depth};
    imageInfo.mipLevels = desc.mipLevels;
    imageInfo.arrayLayers = desc.arraySize;
    // The sample count is cast straight to the flag bit, so it must equal one of the bit values.
    // For example, 4 gives VK_SAMPLE_COUNT_4_BIT.
    imageInfo.samples = VkSampleCountFlagBits(desc.multisampling.sampleCount);
    imageInfo.tiling = toVk(desc.textureArrangement);
    imageInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // Every allocated texture can be copied to and from and sampled, whatever its flags.
    imageInfo.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    if (desc.flags & RenderTextureFlag::RENDER_TARGET) imageInfo.usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (desc.flags & RenderTextureFlag::DEPTH_TARGET) imageInfo.usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    if (desc.flags & RenderTextureFlag::STORAGE) imageInfo.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
    if (desc.flags & RenderTextureFlag::CUBE) imageInfo.flags |= VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT;
    // Custom sample locations only change the create flags for depth targets.
    if ((desc.flags & RenderTextureFlag::DEPTH_TARGET) && desc.multisampling.sampleLocationsEnabled) {
        imageInfo.flags |= VK_IMAGE_CREATE_SAMPLE_LOCATIONS_COMPATIBLE_DEPTH_BIT_EXT;
    }

    // The format and subresource range are stored before allocation, because createImageView reads
    // the range and later code can reuse the stored format.
    imageFormat = imageInfo.format;
    fillSubresourceRange();

    VulkanAllocationCreateInfo allocInfo;
    allocInfo.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    allocInfo.dedicated = desc.committed;
    allocInfo.pool = pool != nullptr ? pool->pool : nullptr;
    VkResult res = device->allocator->createImage(imageInfo, allocInfo, &image, &allocation, &allocationInfo);
    if (res != VK_SUCCESS) {
        image = VK_NULL_HANDLE;
        reportVkFailure("vmaCreateImage", res);
        // No view is made without an image. VulkanPool::createTexture rejects a texture whose
        // image or view is null.
        return;
    }
    createImageView(imageFormat);
}

VulkanTexture::~VulkanTexture() {
    releaseImageView();
    // Releasing the view first keeps it from outliving the image it refers to.
    if (ownsImage && image != VK_NULL_HANDLE) {
        device->allocator->destroyImage(image, &allocation);
    }
}

void VulkanTexture::fillSubresourceRange() {
    // Views and framebuffers read the depth plane only; barriers and copies add stencil.
    imageSubresourceRange.aspectMask = (desc.flags & RenderTextureFlag::DEPTH_TARGET) ? VK_IMAGE_ASPECT_DEPTH_BIT
                                                                                       : VK_IMAGE_ASPECT_COLOR_BIT;
    imageSubresourceRange.baseMipLevel = 0;
    // The range covers every mip level and array layer of the texture.
    imageSubresourceRange.levelCount = desc.mipLevels;
    imageSubresourceRange.baseArrayLayer = 0;
    imageSubresourceRange.layerCount = desc.arraySize;
}

VkResult VulkanTexture::createImageView(VkFormat format) {
    VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    info.image = image;
    // The view type comes from the dimension and the full array size, matching the range filled in
    // above.
    info.viewType = toImageViewType(desc.dimension, desc.arraySize);
    info.format = format;
    info.subresourceRange = imageSubresourceRange;
    VkResult res = vkCreateImageView(device->device, &info, nullptr, &imageView);
    if (res != VK_SUCCESS) {
        imageView = VK_NULL_HANDLE;
        reportVkFailure("vkCreateImageView", res);
    }
    return res;
}

void VulkanTexture::releaseImageView() {
    if (imageView != VK_NULL_HANDLE) {
        vkDestroyImageView(device->device, imageView, nullptr);
        // Resetting the handle makes a second call a no-op, so the destructor can call this after
        // an earlier release.
        imageView = VK_NULL_HANDLE;
    }
}

std::unique_ptr<RenderTextureView> VulkanTexture::createTextureView(const RenderTextureViewDesc &viewDesc) {
    auto view = std::make_unique<VulkanTextureView>(this, viewDesc);
    if (view->imageView == VK_NULL_HANDLE) {
        return nullptr;
    }
    return view;
}

void VulkanTexture::setName(const std::string &name) {
    device->setObjectName(VK_OBJECT_TYPE_IMAGE, uint64_t(image), name);
}

VulkanTextureView::VulkanTextureView(VulkanTexture *texture, const RenderTextureViewDesc &desc)
    : texture(texture), desc(desc) {
    const RenderTextureDesc &td = texture->desc;
    // Start indices are clamped to the texture's counts, and the counts are then limited to what
    // remains. For example, with 6 layers, arrayIndex 4 and arraySize 6, layerCount is min(6, 6 -
    // 4) = 2.
    const uint32_t mipSlice = std::min(desc.mipSlice, td.mipLevels);
    const uint32_t arrayIndex = std::min(desc.arrayIndex, td.arraySize);
    const uint32_t layerCount = std::min(desc.arraySize, td.arraySize - arrayIndex);

    VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    info.image = texture->image;
    // The view type uses the clamped layer count, not the requested one.
    info.viewType = toImageViewType(desc.dimension, layerCount);
    // The view's format and channel swizzle come from the view description, so they can differ
    // from the texture's own format.
    info.format = toVk(desc.format);
    info.components = {toVk(desc.componentMapping.r), toVk(desc.componentMapping.g), toVk(desc.componentMapping.b),
                       toVk(desc.componentMapping.a)};
    // As with the texture's own range, depth textures expose only the depth aspect here.
    info.subresourceRange.aspectMask = (td.flags & RenderTextureFlag::DEPTH_TARGET) ? VK_IMAGE_ASPECT_DEPTH_BIT
                                                                                    : VK_IMAGE_ASPECT_COLOR_BIT;
    info.subresourceRange.baseMipLevel = mipSlice;
    // For example, with 10 texture mips, mipSlice 3 and a request for 20 levels, levelCount is
    // min(20, 10 - 3) = 7.
    info.subresourceRange.levelCount = std::min(desc.mipLevels, td.mipLevels - mipSlice);
    info.subresourceRange.baseArrayLayer = arrayIndex;
    info.subresourceRange.layerCount = layerCount;
    VkResult res = vkCreateImageView(texture->device->device, &info, nullptr, &imageView);
    if (res != VK_SUCCESS) {
        imageView = VK_NULL_HANDLE;
        reportVkFailure("vkCreateImageView", res);
    }
}

VulkanTextureView::~VulkanTextureView() {
    if (imageView != VK_NULL_HANDLE) {
        vkDestroyImageView(texture->device->device, imageView, nullptr);
    }
}

// ---- Samplers, acceleration structures and pools -------------------------------------------

VulkanSampler::VulkanSampler(VulkanDevice *device, const RenderSamplerDesc &desc) : device(device) {
    VkSamplerCreateInfo info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    info.minFilter = toVk(desc.minFilter);
    info.magFilter = toVk(desc.magFilter);
    info.mipmapMode = toVk(desc.mipmapMode);
    info.addressModeU = toVk(desc.addressU);
    info.addressModeV = toVk(desc.addressV);
    info.addressModeW = toVk(desc.addressW);
    info.mipLodBias = desc.mipLODBias;
    info.anisotropyEnable = desc.anisotropyEnabled;
    // The description's anisotropy value is converted to float for Vulkan.
    info.maxAnisotropy = float(desc.maxAnisotropy);
    info.compareEnable = desc.comparisonEnabled;
    info.compareOp = toVk(desc.comparisonFunc);
    info.minLod = desc.minLOD;
    info.maxLod = desc.maxLOD;
    info.borderColor = toVk(desc.borderColor);
    // Coordinates are always normalized, so samplers cannot address texels by integer position.
    info.unnormalizedCoordinates = VK_FALSE;
    VkResult res = vkCreateSampler(device->device, &info, nullptr, &sampler);
    if (res != VK_SUCCESS) {
        sampler = VK_NULL_HANDLE;
        reportVkFailure("vkCreateSampler", res);
    }
}

VulkanSampler::~VulkanSampler() {
    if (sampler != VK_NULL_HANDLE) {
        vkDestroySampler(device->device, sampler, nullptr);
    }
}

VulkanAccelerationStructure::VulkanAccelerationStructure(VulkanDevice *device,
                                                         const RenderAccelerationStructureDesc &desc)
    : device(device), type(desc.type) {
    // The description's buffer reference is assumed to be a VulkanBuffer. A missing buffer, or one
    // whose creation failed, is reported as an initialization failure and no structure is created.
    const auto *buffer = static_cast<const VulkanBuffer *>(desc.buffer.ref);
    if (buffer == nullptr || buffer->buffer == VK_NULL_HANDLE) {
        reportVkFailure("vkCreateAccelerationStructureKHR", VK_ERROR_INITIALIZATION_FAILED);
        return;
    }
    VkAccelerationStructureCreateInfoKHR info{VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_CREATE_INFO_KHR};
    info.buffer = buffer->buffer;
    // The structure lives inside the referenced buffer at the given offset and size. The buffer
    // must stay alive for as long as the structure is used.
    info.offset = desc.buffer.offset;
    info.size = desc.size;
    info.type = toVk(desc.type);
    VkResult res = vkCreateAccelerationStructureKHR(device->device, &info, nullptr, &accelerationStructure);
    if (res != VK_SUCCESS) {
        accelerationStructure = VK_NULL_HANDLE;
        reportVkFailure("vkCreateAccelerationStructureKHR", res);
    }
}

VulkanAccelerationStructure::~VulkanAccelerationStructure() {
    if (accelerationStructure != VK_NULL_HANDLE) {
        vkDestroyAccelerationStructureKHR(device->device, accelerationStructure, nullptr);
    }
}

VulkanPool::VulkanPool(VulkanDevice *device, const RenderPoolDesc &desc) : device(device) {
    VulkanAllocationCreateInfo allocInfo;
    switch (desc.heapType) {
    // GPU_UPLOAD has no case here, so pools of that type fall to the default with no memory
    // preferences.
    case RenderHeapType::DEFAULT: allocInfo.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT; break;
    case RenderHeapType::UPLOAD: allocInfo.hostSequentialWrite = true; break;
    case RenderHeapType::READBACK: allocInfo.hostRandomAccess = true; break;
    default: break;
    }
    uint32_t memoryType = 0;
    // A type-bit mask of all ones lets the allocator pick from every memory type, guided only by
    // the preferences above.
    VkResult res = device->allocator->findMemoryTypeIndex(UINT32_MAX, allocInfo, &memoryType);
    if (res != VK_SUCCESS) {
        reportVkFailure("vmaFindMemoryTypeIndex", res);
        // On failure no pool is created. Buffers and textures built through this object then pass
        // the null pool pointer, as they do without a pool.
        return;
    }
    // Placement inside a block is first fit either way; the linear wish needs nothing more here.
    res = device->allocator->createPool(memoryType, desc.minBlockCount, desc.maxBlockCount, &pool);
    if (res != VK_SUCCESS) {
        pool = nullptr;
        reportVkFailure("vmaCreatePool", res);
    }
}

VulkanPool::~VulkanPool() {
    if (pool != nullptr) {
        device->allocator->destroyPool(pool);
    }
}

std::unique_ptr<RenderBuffer> VulkanPool::createBuffer(const RenderBufferDesc &desc) {
    // Passing this makes the buffer allocate from this pool's allocator pool.
    auto buffer = std::make_unique<VulkanBuffer>(device, this, desc);
    if (buffer->buffer == VK_NULL_HANDLE) {
        return nullptr;
    }
    return buffer;
}

std::unique_ptr<RenderTexture> VulkanPool::createTexture(const RenderTextureDesc &desc) {
    auto texture = std::make_unique<VulkanTexture>(device, this, desc);
    if (texture->image == VK_NULL_HANDLE || texture->imageView == VK_NULL_HANDLE) {
        return nullptr;
    }
    return texture;
}

// ---- Acceleration-structure build information ----------------------------------------------

namespace {

// A null reference yields address zero. That marks an absent index buffer or bottom-level
// structure.
uint64_t bufferAddress(const RenderBufferReference &ref) {
    if (ref.ref == nullptr) {
        return 0;
    }
    return ref.ref->getDeviceAddress() + ref.offset;
}

VkBuildAccelerationStructureFlagsKHR buildFlags(bool preferFastBuild, bool preferFastTrace) {
    VkBuildAccelerationStructureFlagsKHR flags = 0;
    // Both hints can be set together, in which case both bits are passed.
    if (preferFastBuild) flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR;
    if (preferFastTrace) flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
    return flags;
}

} // namespace

// buildData holds the geometries followed by one primitive count per mesh, so that a build of
// several meshes gets one build range each.
void VulkanDevice::setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo &buildInfo,
                                             const RenderBottomLevelASMesh *meshes, uint32_t meshCount,
                                             bool preferFastBuild, bool preferFastTrace) {
    // The thread_local scratch vectors avoid reallocating on each call, and concurrent callers on
    // other threads do not share them. Their contents are copied into buildData at the end, so
    // buildInfo never points into them.
    thread_local std::vector<VkAccelerationStructureGeometryKHR> geometries;
    thread_local std::vector<uint32_t> primitiveCounts;
    geometries.assign(meshCount, VkAccelerationStructureGeometryKHR{VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR});
    primitiveCounts.assign(meshCount, 0);
    uint32_t totalPrimitives = 0;
    for (uint32_t i = 0; i < meshCount; i++) {
        const RenderBottomLevelASMesh &mesh = meshes[i];
        VkAccelerationStructureGeometryKHR &geometry = geometries[i];
        geometry.geometryType = VK_GEOMETRY_TYPE_TRIANGLES_KHR;
        // Any-hit shaders are never run twice for one primitive. Geometry is opaque only when the
        // mesh says so.
        geometry.flags = VK_GEOMETRY_NO_DUPLICATE_ANY_HIT_INVOCATION_BIT_KHR;
        if (mesh.isOpaque) geometry.flags |= VK_GEOMETRY_OPAQUE_BIT_KHR;
        VkAccelerationStructureGeometryTrianglesDataKHR &triangles = geometry.geometry.triangles;
        triangles.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_TRIANGLES_DATA_KHR;
        triangles.vertexFormat = toVk(mesh.vertexFormat);
        triangles.vertexData.deviceAddress = bufferAddress(mesh.vertexBuffer);
        triangles.vertexStride = mesh.vertexStride;
        // maxVertex is the highest vertex index. For example, 4 vertices give 3, and 0 vertices
        // give 0.
        triangles.maxVertex = mesh.vertexCount > 0 ? mesh.vertexCount - 1 : 0;
        const bool indexed = mesh.indexBuffer.ref != nullptr;
        if (indexed) {
            triangles.indexType = toIndexType(mesh.indexFormat);
            triangles.indexData.deviceAddress = bufferAddress(mesh.indexBuffer);
        } else {
            triangles.indexType = VK_INDEX_TYPE_NONE_KHR;
        }
        // Triangle count is taken from indices when an index buffer is present, otherwise from
        // vertices. For example, 36 indices give 12 triangles, and 10 unindexed vertices give 3,
        // because the remainder is dropped.
        primitiveCounts[i] = (indexed ? mesh.indexCount : mesh.vertexCount) / 3;
        totalPrimitives += primitiveCounts[i];
    }

    VkAccelerationStructureBuildGeometryInfoKHR geometryInfo{
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
    geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    geometryInfo.flags = buildFlags(preferFastBuild, preferFastTrace);
    geometryInfo.geometryCount = meshCount;
    geometryInfo.pGeometries = geometries.data();
    VkAccelerationStructureBuildSizesInfoKHR sizes{VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR};
    // The size query reads each mesh's primitive count in step with its geometry.
    vkGetAccelerationStructureBuildSizesKHR(device, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &geometryInfo,
                                            primitiveCounts.data(), &sizes);

    buildInfo.meshCount = meshCount;
    buildInfo.primitiveCount = totalPrimitives;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    // Both sizes are passed through alignUp with 256 before being stored.
    buildInfo.scratchSize = alignUp(sizes.buildScratchSize, 256);
    buildInfo.accelerationStructureSize = alignUp(sizes.accelerationStructureSize, 256);
    const size_t geometryBytes = sizeof(VkAccelerationStructureGeometryKHR) * meshCount;
    // buildData layout: meshCount geometry structs, then meshCount uint32 primitive counts. For
    // example, 2 meshes take 2 * sizeof(VkAccelerationStructureGeometryKHR) + 8 bytes.
    buildInfo.buildData.resize(geometryBytes + sizeof(uint32_t) * meshCount);
    std::memcpy(buildInfo.buildData.data(), geometries.data(), geometryBytes);
    std::memcpy(buildInfo.buildData.data() + geometryBytes, primitiveCounts.data(), sizeof(uint32_t) * meshCount);
}

void VulkanDevice::setTopLevelASBuildInfo(RenderTopLevelASBuildInfo &buildInfo,
                                          const RenderTopLevelASInstance *instances, uint32_t instanceCount,
                                          bool preferFastBuild, bool preferFastTrace) {
    // The instance buffer holds one Vulkan instance record per instance, with its length passed
    // through alignUp with 256. assign fills it with zeros, so the padding and any field not
    // written below are zero.
    buildInfo.instancesBufferData.assign(alignUp(uint64_t(instanceCount) * sizeof(VkAccelerationStructureInstanceKHR), 256),
                                         0);
    auto *records = reinterpret_cast<VkAccelerationStructureInstanceKHR *>(buildInfo.instancesBufferData.data());
    for (uint32_t i = 0; i < instanceCount; i++) {
        const RenderTopLevelASInstance &instance = instances[i];
        VkAccelerationStructureInstanceKHR &record = records[i];
        std::memcpy(record.transform.matrix, instance.transform, sizeof(record.transform.matrix));
        // Each field keeps only as many low bits as the record stores. For example, an instanceID
        // of 0x1234567 becomes 0x234567.
        record.instanceCustomIndex = instance.instanceID & 0xFFFFFF;
        record.mask = instance.instanceMask & 0xFF;
        record.instanceShaderBindingTableRecordOffset = instance.instanceContributionToHitGroupIndex & 0xFFFFFF;
        // Only the cull-disable flag is ever set, so all other instance flags stay zero.
        record.flags = instance.cullDisable ? VK_GEOMETRY_INSTANCE_TRIANGLE_FACING_CULL_DISABLE_BIT_KHR : 0;
        // The bottom-level structure is referenced by the device address of its backing buffer
        // plus offset. That address must be where the structure was created.
        record.accelerationStructureReference = bufferAddress(instance.bottomLevelAS);
    }

    // The instance data address is left unset because the size query below reads only types, flags
    // and counts.
    VkAccelerationStructureGeometryKHR geometry{VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR};
    geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    geometry.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
    geometry.geometry.instances.arrayOfPointers = VK_FALSE;
    VkAccelerationStructureBuildGeometryInfoKHR geometryInfo{
        VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
    geometryInfo.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
    geometryInfo.flags = buildFlags(preferFastBuild, preferFastTrace);
    geometryInfo.geometryCount = 1;
    geometryInfo.pGeometries = &geometry;
    VkAccelerationStructureBuildSizesInfoKHR sizes{VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_SIZES_INFO_KHR};
    // For a top-level build the single geometry's primitive count is the instance count.
    vkGetAccelerationStructureBuildSizesKHR(device, VK_ACCELERATION_STRUCTURE_BUILD_TYPE_DEVICE_KHR, &geometryInfo,
                                            &instanceCount, &sizes);

    // Unlike the bottom-level path, no geometry bytes are stored. The instance records in
    // instancesBufferData carry the build input.
    buildInfo.instanceCount = instanceCount;
    buildInfo.preferFastBuild = preferFastBuild;
    buildInfo.preferFastTrace = preferFastTrace;
    buildInfo.scratchSize = alignUp(sizes.buildScratchSize, 256);
    buildInfo.accelerationStructureSize = alignUp(sizes.accelerationStructureSize, 256);
}

} // namespace lattice
