// Device memory for the Vulkan back end: large blocks per memory type, sub-allocated first fit,
// with dedicated allocations for committed or large requests and optional custom pools.
#pragma once

#include <volk.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace lattice {

struct VulkanMemoryBlock;
class VulkanMemoryPool;

struct VulkanAllocationCreateInfo {
    VkMemoryPropertyFlags requiredFlags = 0;
    VkMemoryPropertyFlags preferredFlags = 0;
    bool hostSequentialWrite = false;
    bool hostRandomAccess = false;
    bool dedicated = false;
    VulkanMemoryPool *pool = nullptr;
};

struct VulkanAllocationInfo {
    VkDeviceMemory deviceMemory = VK_NULL_HANDLE;
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
    uint32_t memoryType = 0;
};

struct VulkanAllocation {
    VulkanMemoryBlock *block = nullptr;
    VkDeviceSize offset = 0;
    VkDeviceSize size = 0;
};

// The memory type among `memoryTypeBits` that has the required flags (host-visible and coherent
// for host access) and misses the fewest wishes; VK_ERROR_FEATURE_NOT_PRESENT when none qualifies.
VkResult chooseMemoryType(const VkPhysicalDeviceMemoryProperties &memoryProperties, uint32_t memoryTypeBits,
                          const VulkanAllocationCreateInfo &info, uint32_t *memoryTypeIndex);

class VulkanAllocator {
public:
    VulkanAllocator(VkPhysicalDevice physicalDevice, VkDevice device, bool bufferDeviceAddress);
    ~VulkanAllocator();
    VulkanAllocator(const VulkanAllocator &) = delete;
    VulkanAllocator &operator=(const VulkanAllocator &) = delete;

    const VkPhysicalDeviceMemoryProperties &memoryProperties() const { return memoryProperties_; }

    // Picks the memory type that meets the required flags and best matches the wishes.
    VkResult findMemoryTypeIndex(uint32_t memoryTypeBits, const VulkanAllocationCreateInfo &info,
                                 uint32_t *memoryTypeIndex) const;

    VkResult createBuffer(const VkBufferCreateInfo &bufferInfo, const VulkanAllocationCreateInfo &info,
                          VkDeviceSize minAlignment, VkBuffer *buffer, VulkanAllocation *allocation,
                          VulkanAllocationInfo *allocationInfo);
    VkResult createImage(const VkImageCreateInfo &imageInfo, const VulkanAllocationCreateInfo &info, VkImage *image,
                         VulkanAllocation *allocation, VulkanAllocationInfo *allocationInfo);
    void destroyBuffer(VkBuffer buffer, VulkanAllocation *allocation);
    void destroyImage(VkImage image, VulkanAllocation *allocation);

    VkResult mapMemory(VulkanAllocation *allocation, void **data);
    void unmapMemory(VulkanAllocation *allocation);

    VkResult createPool(uint32_t memoryTypeIndex, uint32_t minBlockCount, uint32_t maxBlockCount,
                        VulkanMemoryPool **pool);
    void destroyPool(VulkanMemoryPool *pool);

    VkDevice device() const { return device_; }

private:
    friend class VulkanMemoryPool;
    VkResult allocate(const VkMemoryRequirements &requirements, const VulkanAllocationCreateInfo &info,
                      bool dedicatedRequired, VulkanAllocation *allocation);
    void free(VulkanAllocation *allocation);
    VkResult allocateBlock(uint32_t memoryType, VkDeviceSize size, bool dedicated, VulkanMemoryPool *pool,
                           VulkanMemoryBlock **block);
    void releaseBlock(VulkanMemoryBlock *block);
    bool keepEmptyBlock(const VulkanMemoryBlock *block) const;

    VkPhysicalDevice physicalDevice_;
    VkDevice device_;
    bool bufferDeviceAddress_;
    VkDeviceSize bufferImageGranularity_ = 1;
    VkPhysicalDeviceMemoryProperties memoryProperties_{};
    std::mutex mutex_;
    std::vector<std::unique_ptr<VulkanMemoryBlock>> blocks_;
    std::vector<std::unique_ptr<VulkanMemoryPool>> pools_;
};

} // namespace lattice
