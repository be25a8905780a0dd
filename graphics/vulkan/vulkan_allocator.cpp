/*
 * Suballocates Vulkan device memory for buffers and images. Each request first gets a memory type
 * by scoring property flags. It then takes an aligned range from an existing shared or pool block
 * of that type, or from a new block; large or dedicated requests get a block of their own. A block
 * records its free space as an offset-ordered map of ranges, split on allocation and merged with
 * neighbours on free, and counts live allocations so an empty block can be released. createBuffer
 * and createImage create the resource, allocate, bind and undo everything on failure, while
 * mapping is counted per block. One mutex guards the block and pool lists, free ranges and map
 * counts.
 */
#include "lattice/vulkan_allocator.h"

#include <algorithm>
#include <bit>

namespace lattice {

namespace {

// Large enough that a frame's worth of small buffers and textures shares a handful of
// vkAllocateMemory calls, small enough not to waste much on a software device.
constexpr VkDeviceSize BlockSize = 64ull << 20;

// Rounds up with division rather than a bit mask, so alignments that are not powers of two also
// work; 0 and 1 leave the value as is. Example: alignUp(100, 64) = (100 + 63) / 64 * 64 = 2 * 64 =
// 128.
VkDeviceSize alignUp(VkDeviceSize value, VkDeviceSize alignment) {
    return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}

} // namespace

// One vkAllocateMemory result, shared by every allocation carved from it. The allocator owns it
// through blocks_, and VulkanAllocation keeps a raw pointer to it until free.
struct VulkanMemoryBlock {
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkDeviceSize size = 0;
    uint32_t memoryType = 0;
    bool dedicated = false;
    VulkanMemoryPool *pool = nullptr;
    // Ranges never overlap, and giveBack merges a returned range with any free range touching it,
    // so the map holds maximal free runs in offset order.
    std::map<VkDeviceSize, VkDeviceSize> freeRanges; // offset -> size
    // Ranges carved and not yet given back; when free brings this to zero, the block may be
    // released.
    uint32_t liveAllocations = 0;
    void *mapped = nullptr;
    // Outstanding mapMemory calls across all allocations in the block; the memory is mapped
    // exactly while this is above zero.
    uint32_t mapCount = 0;

    // First fit in offset order: the first free range that still holds size bytes after its start
    // is aligned up wins. Example: free {100: 900} (end 1000), size 256, alignment 256: start =
    // 256 and 512 <= 1000, so the range becomes {100: 156} and {512: 488}, and the offset is 256.
    bool tryCarve(VkDeviceSize size, VkDeviceSize alignment, VkDeviceSize *offsetOut) {
        for (auto it = freeRanges.begin(); it != freeRanges.end(); ++it) {
            VkDeviceSize start = alignUp(it->first, alignment);
            VkDeviceSize end = it->first + it->second;
            // Too small once aligned; the padding an aligned start would skip is not counted as
            // usable space.
            if (start + size > end) {
                continue;
            }
            VkDeviceSize rangeStart = it->first;
            // Erasing invalidates it, so the loop must not continue past this point; it always
            // returns below.
            freeRanges.erase(it);
            // Padding before the aligned start stays free as its own range.
            if (start > rangeStart) {
                freeRanges[rangeStart] = start - rangeStart;
            }
            if (start + size < end) {
                freeRanges[start + size] = end - (start + size);
            }
            *offsetOut = start;
            return true;
        }
        return false;
    }

    // Merges with the following range first, then with the preceding one. Example: free {0: 100,
    // 200: 100}, giving back (100, 100): it touches 200, so size becomes 200 and that entry goes;
    // the range at 0 ends at 100, so it grows to 300, leaving {0: 300}.
    void giveBack(VkDeviceSize offset, VkDeviceSize size) {
        auto next = freeRanges.lower_bound(offset);
        if (next != freeRanges.end() && offset + size == next->first) {
            size += next->second;
            // erase returns the entry after the removed one, so the std::prev below still finds
            // the range just before offset.
            next = freeRanges.erase(next);
        }
        if (next != freeRanges.begin()) {
            auto prev = std::prev(next);
            if (prev->first + prev->second == offset) {
                prev->second += size;
                return;
            }
        }
        // Nothing on the left touches it, so it becomes its own entry, already grown by any
        // right-hand merge.
        freeRanges[offset] = size;
    }
};

// A set of blocks bound to one memory type. blockCount rises when allocate or createPool makes a
// block for the pool and falls in releaseBlock. maxBlockCount 0 means no cap, and minBlockCount is
// the count keepEmptyBlock holds on to.
class VulkanMemoryPool {
public:
    uint32_t memoryType = 0;
    uint32_t minBlockCount = 0;
    uint32_t maxBlockCount = 0;
    uint32_t blockCount = 0;
};

VulkanAllocator::VulkanAllocator(VkPhysicalDevice physicalDevice, VkDevice device, bool bufferDeviceAddress)
    : physicalDevice_(physicalDevice), device_(device), bufferDeviceAddress_(bufferDeviceAddress) {
    // Memory properties are read once and used for every type choice, heap size check and map
    // check afterwards.
    vkGetPhysicalDeviceMemoryProperties(physicalDevice_, &memoryProperties_);
    VkPhysicalDeviceProperties properties{};
    vkGetPhysicalDeviceProperties(physicalDevice_, &properties);
    // Clamped to at least 1, so the max and alignUp calls in allocate never see a zero
    // granularity.
    bufferImageGranularity_ = std::max<VkDeviceSize>(1, properties.limits.bufferImageGranularity);
}

// Pool blocks live in blocks_ too, so this frees every remaining block, unmapping any that is
// still mapped before its memory goes.
VulkanAllocator::~VulkanAllocator() {
    for (auto &block : blocks_) {
        if (block->mapped != nullptr) {
            vkUnmapMemory(device_, block->memory);
        }
        vkFreeMemory(device_, block->memory, nullptr);
    }
}

// Candidates are types allowed by memoryTypeBits that have every required flag. The cost is the
// count of preferred flags a type lacks plus unwanted flags it has, and the lowest cost wins; on a
// tie the lower index stays, because the test is strict. Example: preferred HOST_CACHED, type 2
// visible+coherent costs 1 and type 3 visible+coherent+cached costs 0, so 3 is chosen.
VkResult chooseMemoryType(const VkPhysicalDeviceMemoryProperties &memoryProperties, uint32_t memoryTypeBits,
                          const VulkanAllocationCreateInfo &info, uint32_t *memoryTypeIndex) {
    VkMemoryPropertyFlags required = info.requiredFlags;
    VkMemoryPropertyFlags preferred = info.preferredFlags;
    VkMemoryPropertyFlags unwanted = 0;
    if (info.hostSequentialWrite || info.hostRandomAccess) {
        // Mapped memory is written and read without flushes or invalidations, which only coherent
        // memory allows; every device has a coherent host-visible type for buffers.
        required |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
        if (info.hostRandomAccess) {
            preferred |= VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
        }
    } else {
        // Host visibility is only penalised, not excluded, so a device whose only allowed types
        // are host visible still yields a match.
        unwanted |= VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
    }

    // -1 means no candidate yet; if it stays so, *memoryTypeIndex is left untouched and
    // FEATURE_NOT_PRESENT is returned.
    int bestCost = -1;
    for (uint32_t i = 0; i < memoryProperties.memoryTypeCount; i++) {
        // Bit i set means the resource may live in memory type i.
        if ((memoryTypeBits & (1u << i)) == 0) {
            continue;
        }
        VkMemoryPropertyFlags flags = memoryProperties.memoryTypes[i].propertyFlags;
        if ((flags & required) != required) {
            continue;
        }
        int cost = std::popcount(preferred & ~flags) + std::popcount(unwanted & flags);
        if (bestCost < 0 || cost < bestCost) {
            bestCost = cost;
            *memoryTypeIndex = i;
        }
    }
    return bestCost < 0 ? VK_ERROR_FEATURE_NOT_PRESENT : VK_SUCCESS;
}

VkResult VulkanAllocator::findMemoryTypeIndex(uint32_t memoryTypeBits, const VulkanAllocationCreateInfo &info,
                                              uint32_t *memoryTypeIndex) const {
    return chooseMemoryType(memoryProperties_, memoryTypeBits, info, memoryTypeIndex);
}

// Runs with mutex_ held by its callers. It makes a block whose whole size is one free range.
// Raising pool->blockCount is left to the caller.
VkResult VulkanAllocator::allocateBlock(uint32_t memoryType, VkDeviceSize size, bool dedicated, VulkanMemoryPool *pool,
                                        VulkanMemoryBlock **blockOut) {
    uint32_t heap = memoryProperties_.memoryTypes[memoryType].heapIndex;
    // A request larger than the entire heap is rejected without calling the driver.
    if (size > memoryProperties_.memoryHeaps[heap].size) {
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    VkMemoryAllocateFlagsInfo flagsInfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_FLAGS_INFO};
    flagsInfo.flags = VK_MEMORY_ALLOCATE_DEVICE_ADDRESS_BIT;
    VkMemoryAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    // When buffer device addresses are enabled, every block gets the device address flag, so any
    // buffer bound into it can query its address.
    allocateInfo.pNext = bufferDeviceAddress_ ? &flagsInfo : nullptr;
    allocateInfo.allocationSize = size;
    allocateInfo.memoryTypeIndex = memoryType;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    VkResult res = vkAllocateMemory(device_, &allocateInfo, nullptr, &memory);
    if (res != VK_SUCCESS) {
        return res;
    }
    auto block = std::make_unique<VulkanMemoryBlock>();
    block->memory = memory;
    block->size = size;
    block->memoryType = memoryType;
    block->dedicated = dedicated;
    block->pool = pool;
    block->freeRanges[0] = size;
    *blockOut = block.get();
    // blocks_ owns the block; the pointer handed out stays valid until releaseBlock erases it.
    blocks_.push_back(std::move(block));
    return VK_SUCCESS;
}

// One empty shared block per memory type stays allocated, so that a buffer made and dropped
// every frame does not allocate and free device memory every frame; pools keep their minimum.
bool VulkanAllocator::keepEmptyBlock(const VulkanMemoryBlock *block) const {
    // A dedicated block holds one resource, so once that resource is freed the block is never
    // kept.
    if (block->dedicated) {
        return false;
    }
    if (block->pool != nullptr) {
        // blockCount still includes this block here. With min 2, count 2 keeps it and count 3
        // releases it.
        return block->pool->blockCount <= block->pool->minBlockCount;
    }
    // Another empty shared block of the same type already exists, so this one can go.
    for (const auto &other : blocks_) {
        if (other.get() != block && !other->dedicated && other->pool == nullptr &&
            other->memoryType == block->memoryType && other->liveAllocations == 0) {
            return false;
        }
    }
    return true;
}

// Runs with mutex_ held. Erasing from blocks_ destroys the block, so the pointer must not be used
// afterwards.
void VulkanAllocator::releaseBlock(VulkanMemoryBlock *block) {
    if (block->mapped != nullptr) {
        vkUnmapMemory(device_, block->memory);
    }
    vkFreeMemory(device_, block->memory, nullptr);
    if (block->pool != nullptr) {
        block->pool->blockCount--;
    }
    std::erase_if(blocks_, [block](const auto &b) { return b.get() == block; });
}

// Picks the memory type, rounds size and alignment, then tries to carve from a matching block;
// only when that fails does it make a new block. The result is counted against the block before
// returning.
VkResult VulkanAllocator::allocate(const VkMemoryRequirements &requirements, const VulkanAllocationCreateInfo &info,
                                   bool dedicatedRequired, VulkanAllocation *allocationOut) {
    std::lock_guard lock(mutex_);
    uint32_t memoryType = 0;
    if (info.pool != nullptr) {
        // A pool fixes the memory type; a resource that may not live in it fails instead of
        // falling back to another type.
        memoryType = info.pool->memoryType;
        if ((requirements.memoryTypeBits & (1u << memoryType)) == 0) {
            return VK_ERROR_FEATURE_NOT_PRESENT;
        }
    } else {
        VkResult res = findMemoryTypeIndex(requirements.memoryTypeBits, info, &memoryType);
        if (res != VK_SUCCESS) {
            return res;
        }
    }

    // Rounding both alignment and size to bufferImageGranularity makes every allocation start and
    // end on a granularity boundary, so linear and optimal resources sharing a block never share a
    // granule. Example: granularity 1024, size 1500, alignment 256 gives size 2048, alignment
    // 1024.
    VkDeviceSize alignment = std::max(requirements.alignment, bufferImageGranularity_);
    VkDeviceSize size = alignUp(requirements.size, bufferImageGranularity_);
    // Besides explicit requests, anything over half a block (32 MiB) gets its own memory. Pool
    // allocations are never dedicated, because they must come from pool blocks.
    bool dedicated = (info.dedicated || dedicatedRequired || size > BlockSize / 2) && info.pool == nullptr;

    VulkanMemoryBlock *block = nullptr;
    VkDeviceSize offset = 0;
    if (!dedicated) {
        // Only blocks with the same memory type and the same pool (or both none) are searched, in
        // creation order.
        for (auto &candidate : blocks_) {
            if (!candidate->dedicated && candidate->memoryType == memoryType && candidate->pool == info.pool &&
                candidate->tryCarve(size, alignment, &offset)) {
                block = candidate.get();
                break;
            }
        }
    }
    if (block == nullptr) {
        VulkanMemoryPool *pool = info.pool;
        // The pool already holds its maximum number of blocks, and none of them had room.
        if (pool != nullptr && pool->maxBlockCount != 0 && pool->blockCount >= pool->maxBlockCount) {
            return VK_ERROR_OUT_OF_DEVICE_MEMORY;
        }
        // Shared blocks are at least BlockSize; a pool request larger than that gets a block of
        // exactly its size.
        VkDeviceSize blockSize = dedicated ? size : std::max(BlockSize, size);
        VkResult res = allocateBlock(memoryType, blockSize, dedicated, pool, &block);
        if (res != VK_SUCCESS) {
            return res;
        }
        if (pool != nullptr) {
            pool->blockCount++;
        }
        // Cannot fail: the fresh block is one free range at offset 0, which any alignment accepts,
        // and its size is at least size.
        block->tryCarve(size, alignment, &offset);
    }
    block->liveAllocations++;
    *allocationOut = VulkanAllocation{block, offset, size};
    return VK_SUCCESS;
}

// A null or already reset allocation is a no-op. On return *allocation is reset, so a second free
// of the same handle does nothing.
void VulkanAllocator::free(VulkanAllocation *allocation) {
    if (allocation == nullptr || allocation->block == nullptr) {
        return;
    }
    std::lock_guard lock(mutex_);
    VulkanMemoryBlock *block = allocation->block;
    block->giveBack(allocation->offset, allocation->size);
    block->liveAllocations--;
    // An empty block is released unless keepEmptyBlock keeps it for reuse.
    if (block->liveAllocations == 0 && !keepEmptyBlock(block)) {
        releaseBlock(block);
    }
    *allocation = VulkanAllocation{};
}

// The info output is optional; a null pointer skips it.
static void fillInfo(const VulkanAllocation *allocation, VulkanAllocationInfo *info) {
    if (info == nullptr) {
        return;
    }
    info->deviceMemory = allocation->block->memory;
    info->offset = allocation->offset;
    info->size = allocation->size;
    info->memoryType = allocation->block->memoryType;
}

// Creates the buffer, raises its alignment to minAlignment, allocates and binds. On any failure it
// destroys what was made and returns null outputs.
VkResult VulkanAllocator::createBuffer(const VkBufferCreateInfo &bufferInfo, const VulkanAllocationCreateInfo &info,
                                       VkDeviceSize minAlignment, VkBuffer *buffer, VulkanAllocation *allocation,
                                       VulkanAllocationInfo *allocationInfo) {
    *buffer = VK_NULL_HANDLE;
    *allocation = VulkanAllocation{};
    VkResult res = vkCreateBuffer(device_, &bufferInfo, nullptr, buffer);
    if (res != VK_SUCCESS) {
        *buffer = VK_NULL_HANDLE;
        return res;
    }
    VkMemoryRequirements requirements{};
    vkGetBufferMemoryRequirements(device_, *buffer, &requirements);
    // minAlignment 0 is treated as 1, so it never lowers the driver's own alignment.
    requirements.alignment = std::max(requirements.alignment, std::max<VkDeviceSize>(minAlignment, 1));
    // allocate takes mutex_ itself and the mutex is not recursive, so the bind below locks again
    // only after allocate has returned.
    res = allocate(requirements, info, false, allocation);
    if (res == VK_SUCCESS) {
        // Binding uses the block's memory, which another thread may be mapping or unmapping.
        std::lock_guard lock(mutex_);
        res = vkBindBufferMemory(device_, *buffer, allocation->block->memory, allocation->offset);
    }
    if (res != VK_SUCCESS) {
        // The memory goes back before the buffer is destroyed; both were made in this call, and
        // nothing else refers to them.
        free(allocation);
        vkDestroyBuffer(device_, *buffer, nullptr);
        *buffer = VK_NULL_HANDLE;
        *allocation = VulkanAllocation{};
        return res;
    }
    fillInfo(allocation, allocationInfo);
    return VK_SUCCESS;
}

// Same flow as createBuffer, but with no extra alignment; images use the driver's requirement as
// is.
VkResult VulkanAllocator::createImage(const VkImageCreateInfo &imageInfo, const VulkanAllocationCreateInfo &info,
                                      VkImage *image, VulkanAllocation *allocation,
                                      VulkanAllocationInfo *allocationInfo) {
    *image = VK_NULL_HANDLE;
    *allocation = VulkanAllocation{};
    VkResult res = vkCreateImage(device_, &imageInfo, nullptr, image);
    if (res != VK_SUCCESS) {
        *image = VK_NULL_HANDLE;
        return res;
    }
    VkMemoryRequirements requirements{};
    vkGetImageMemoryRequirements(device_, *image, &requirements);
    res = allocate(requirements, info, false, allocation);
    if (res == VK_SUCCESS) {
        // Binding uses the block's memory, which another thread may be mapping or unmapping.
        std::lock_guard lock(mutex_);
        res = vkBindImageMemory(device_, *image, allocation->block->memory, allocation->offset);
    }
    if (res != VK_SUCCESS) {
        free(allocation);
        vkDestroyImage(device_, *image, nullptr);
        *image = VK_NULL_HANDLE;
        *allocation = VulkanAllocation{};
        return res;
    }
    fillInfo(allocation, allocationInfo);
    return VK_SUCCESS;
}

// The handle is destroyed before its range returns to the block, so the range is not handed out
// again while still bound. A null handle still frees the allocation.
void VulkanAllocator::destroyBuffer(VkBuffer buffer, VulkanAllocation *allocation) {
    if (buffer != VK_NULL_HANDLE) {
        vkDestroyBuffer(device_, buffer, nullptr);
    }
    free(allocation);
}

void VulkanAllocator::destroyImage(VkImage image, VulkanAllocation *allocation) {
    if (image != VK_NULL_HANDLE) {
        vkDestroyImage(device_, image, nullptr);
    }
    free(allocation);
}

// Maps the whole block on the first map and returns the block pointer plus this allocation's
// offset. Each successful call must be matched by one unmapMemory.
VkResult VulkanAllocator::mapMemory(VulkanAllocation *allocation, void **data) {
    *data = nullptr;
    if (allocation == nullptr || allocation->block == nullptr) {
        return VK_ERROR_MEMORY_MAP_FAILED;
    }
    std::lock_guard lock(mutex_);
    VulkanMemoryBlock *block = allocation->block;
    VkMemoryPropertyFlags flags = memoryProperties_.memoryTypes[block->memoryType].propertyFlags;
    // Only host-visible types can be mapped, which excludes memory chosen without host access.
    if ((flags & VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT) == 0) {
        return VK_ERROR_MEMORY_MAP_FAILED;
    }
    // The whole block stays mapped while anything in it is mapped, so that neighbours can map
    // their own ranges at the same time.
    if (block->mapCount == 0) {
        VkResult res = vkMapMemory(device_, block->memory, 0, VK_WHOLE_SIZE, 0, &block->mapped);
        if (res != VK_SUCCESS) {
            // mapCount stays 0, so the next call tries vkMapMemory again.
            block->mapped = nullptr;
            return res;
        }
    }
    block->mapCount++;
    *data = static_cast<uint8_t *>(block->mapped) + allocation->offset;
    return VK_SUCCESS;
}

void VulkanAllocator::unmapMemory(VulkanAllocation *allocation) {
    if (allocation == nullptr || allocation->block == nullptr) {
        return;
    }
    std::lock_guard lock(mutex_);
    VulkanMemoryBlock *block = allocation->block;
    // Extra unmaps beyond the count are ignored rather than driving it below zero.
    if (block->mapCount == 0) {
        return;
    }
    if (--block->mapCount == 0) {
        vkUnmapMemory(device_, block->memory);
        block->mapped = nullptr;
    }
}

// Validates the arguments (maxBlockCount 0 means unbounded), then allocates minBlockCount blocks
// up front. If any fails, the blocks already made are released, the pool is dropped and the
// driver's error is returned.
VkResult VulkanAllocator::createPool(uint32_t memoryTypeIndex, uint32_t minBlockCount, uint32_t maxBlockCount,
                                     VulkanMemoryPool **poolOut) {
    *poolOut = nullptr;
    if (memoryTypeIndex >= memoryProperties_.memoryTypeCount ||
        (maxBlockCount != 0 && minBlockCount > maxBlockCount)) {
        return VK_ERROR_INITIALIZATION_FAILED;
    }
    std::lock_guard lock(mutex_);
    auto pool = std::make_unique<VulkanMemoryPool>();
    pool->memoryType = memoryTypeIndex;
    pool->minBlockCount = minBlockCount;
    pool->maxBlockCount = maxBlockCount;
    for (uint32_t i = 0; i < minBlockCount; i++) {
        VulkanMemoryBlock *block = nullptr;
        VkResult res = allocateBlock(memoryTypeIndex, BlockSize, false, pool.get(), &block);
        if (res != VK_SUCCESS) {
            // Collected first, because releaseBlock erases from blocks_ and would invalidate the
            // loop.
            std::vector<VulkanMemoryBlock *> made;
            for (auto &b : blocks_) {
                if (b->pool == pool.get()) {
                    made.push_back(b.get());
                }
            }
            for (VulkanMemoryBlock *b : made) {
                releaseBlock(b);
            }
            return res;
        }
        // Counted here rather than in allocateBlock; releaseBlock's decrement during rollback
        // relies on this.
        pool->blockCount++;
    }
    *poolOut = pool.get();
    pools_.push_back(std::move(pool));
    return VK_SUCCESS;
}

// Releases every block the pool owns, then the pool itself; the pool pointer is invalid
// afterwards.
void VulkanAllocator::destroyPool(VulkanMemoryPool *pool) {
    if (pool == nullptr) {
        return;
    }
    std::lock_guard lock(mutex_);
    // Collected first, because releaseBlock erases from blocks_ during iteration.
    std::vector<VulkanMemoryBlock *> owned;
    for (auto &b : blocks_) {
        if (b->pool == pool) {
            owned.push_back(b.get());
        }
    }
    for (VulkanMemoryBlock *b : owned) {
        releaseBlock(b);
    }
    std::erase_if(pools_, [pool](const auto &p) { return p.get() == pool; });
}

} // namespace lattice
