// The Vulkan back end of the graphics layer. Its fields are public because the renderer
// inspector sets up its own Vulkan drawing on the same instance, device and queues.
#pragma once

#include <volk.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lattice/render_interface.h"
#include "lattice/vulkan_allocator.h"

namespace lattice {

// Declared ahead because the resource classes below hold pointers to the queue, device, interface
// and swap chain types defined near the end of this header.
class VulkanCommandQueue;
class VulkanDevice;
class VulkanInterface;
class VulkanSwapChain;

// ---- Resources -----------------------------------------------------------------------------

class VulkanPool;

// A buffer and the device memory behind it: `allocation` is in the form the allocator's
// destroyBuffer, mapMemory and unmapMemory take, and `allocationInfo` records the VkDeviceMemory,
// offset, size and memory type it landed in.
class VulkanBuffer : public RenderBuffer {
public:
    VkBuffer buffer = VK_NULL_HANDLE;
    VulkanDevice *device = nullptr;
    VulkanPool *pool = nullptr;
    VulkanAllocation allocation;
    VulkanAllocationInfo allocationInfo;
    RenderBufferDesc desc;
    // The kinds of work that may have used the buffer since its last barrier, which the next
    // barrier waits for. Unknown at first, so any; copies add themselves, since a copy needs no
    // barrier before it and yet must finish before what follows reads or overwrites the buffer.
    mutable RenderBarrierStages barrierStages = RenderBarrierStage::ALL;

    VulkanBuffer(VulkanDevice *device, VulkanPool *pool, const RenderBufferDesc &desc);
    ~VulkanBuffer() override;
    void *map(uint32_t subresource, const RenderRange *readRange) override;
    void unmap(uint32_t subresource, const RenderRange *writtenRange) override;
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) override;
    void setName(const std::string &name) override;
    // Vulkan hands out buffer addresses only when the bufferDeviceAddress feature is enabled and
    // the buffer was created with the shader-device-address usage, so the result has meaning only
    // under both.
    uint64_t getDeviceAddress() const override;
};

// A typed VkBufferView over a buffer, the form texel buffer descriptors need; `buffer` is a raw
// pointer, so the view does not keep its buffer alive.
class VulkanBufferFormattedView : public RenderBufferFormattedView {
public:
    VkBufferView bufferView = VK_NULL_HANDLE;
    VulkanBuffer *buffer = nullptr;

    VulkanBufferFormattedView(VulkanBuffer *buffer, RenderFormat format);
    ~VulkanBufferFormattedView() override;
};

// An image with its default full view and its backing memory; `ownsImage` separates images this
// object made from wrapped swap chain images, which belong to the VkSwapchainKHR.
class VulkanTexture : public RenderTexture {
public:
    VkImage image = VK_NULL_HANDLE;
    VkImageView imageView = VK_NULL_HANDLE;
    VkFormat imageFormat = VK_FORMAT_UNDEFINED;
    // The whole-image span of aspects, mip levels and array layers, in the form views and barriers
    // over the full texture take.
    VkImageSubresourceRange imageSubresourceRange{};
    VulkanDevice *device = nullptr;
    VulkanPool *pool = nullptr;
    VulkanAllocation allocation;
    VulkanAllocationInfo allocationInfo;
    // Tracked on the CPU side because Vulkan gives no way to query an image's current layout;
    // starts UNKNOWN.
    RenderTextureLayout textureLayout = RenderTextureLayout::UNKNOWN;
    // As for buffers: the work since the last barrier, any at first.
    mutable RenderBarrierStages barrierStages = RenderBarrierStage::ALL;
    bool ownsImage = false;
    RenderTextureDesc desc;

    // Wraps an image owned elsewhere (swap chain images).
    explicit VulkanTexture(VulkanDevice *device);
    VulkanTexture(VulkanDevice *device, VulkanPool *pool, const RenderTextureDesc &desc);
    ~VulkanTexture() override;
    void fillSubresourceRange();
    VkResult createImageView(VkFormat format);
    void releaseImageView();
    std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc &desc) override;
    void setName(const std::string &name) override;
};

// A view onto part of a texture; like the formatted buffer view it points at its texture without
// owning it.
class VulkanTextureView : public RenderTextureView {
public:
    VkImageView imageView = VK_NULL_HANDLE;
    VulkanTexture *texture = nullptr;
    RenderTextureViewDesc desc;

    VulkanTextureView(VulkanTexture *texture, const RenderTextureViewDesc &desc);
    ~VulkanTextureView() override;
};

class VulkanSampler : public RenderSampler {
public:
    VkSampler sampler = VK_NULL_HANDLE;
    VulkanDevice *device = nullptr;

    VulkanSampler(VulkanDevice *device, const RenderSamplerDesc &desc);
    ~VulkanSampler() override;
};

// Vulkan places an acceleration structure inside an existing buffer, so this object holds only the
// handle and the memory stays with that buffer.
class VulkanAccelerationStructure : public RenderAccelerationStructure {
public:
    VkAccelerationStructureKHR accelerationStructure = VK_NULL_HANDLE;
    VulkanDevice *device = nullptr;
    RenderAccelerationStructureType type = RenderAccelerationStructureType::UNKNOWN;

    VulkanAccelerationStructure(VulkanDevice *device, const RenderAccelerationStructureDesc &desc);
    ~VulkanAccelerationStructure() override;
};

// Puts an allocator pool (see VulkanAllocator::createPool: one memory type with a minimum and
// maximum block count) behind the RenderPool interface.
class VulkanPool : public RenderPool {
public:
    VulkanMemoryPool *pool = nullptr;
    VulkanDevice *device = nullptr;

    VulkanPool(VulkanDevice *device, const RenderPoolDesc &desc);
    ~VulkanPool() override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc &desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc &desc) override;
};

// Keeps the bindings it was built from next to the Vulkan handle, because a VkWriteDescriptorSet
// needs a binding and array element while the set's write methods name a descriptor by a single
// index.
struct VulkanDescriptorSetLayout {
    VkDescriptorSetLayout descriptorSetLayout = VK_NULL_HANDLE;
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    std::vector<uint32_t> descriptorIndexBases;
    std::vector<uint32_t> descriptorBindingIndices;
    VulkanDevice *device = nullptr;

    VulkanDescriptorSetLayout(VulkanDevice *device, const RenderDescriptorSetDesc &desc);
    ~VulkanDescriptorSetLayout();
    // Copying is deleted, so only one object ever holds the handle.
    VulkanDescriptorSetLayout(const VulkanDescriptorSetLayout &) = delete;
    VulkanDescriptorSetLayout &operator=(const VulkanDescriptorSetLayout &) = delete;
};

// Holds its own layout through `setLayout`, so the layout object lives and dies with the set.
class VulkanDescriptorSet : public RenderDescriptorSet {
public:
    VkDescriptorSet descriptorSet = VK_NULL_HANDLE;
    std::unique_ptr<VulkanDescriptorSetLayout> setLayout;
    VkDescriptorPool descriptorPool = VK_NULL_HANDLE;
    VulkanDevice *device = nullptr;

    VulkanDescriptorSet(VulkanDevice *device, const RenderDescriptorSetDesc &desc);
    ~VulkanDescriptorSet() override;
    void setBuffer(uint32_t descriptorIndex, const RenderBuffer *buffer, uint64_t bufferSize,
                   const RenderBufferStructuredView *bufferStructuredView,
                   const RenderBufferFormattedView *bufferFormattedView) override;
    void setTexture(uint32_t descriptorIndex, const RenderTexture *texture, RenderTextureLayout textureLayout,
                    const RenderTextureView *textureView) override;
    void setSampler(uint32_t descriptorIndex, const RenderSampler *sampler) override;
    void setAccelerationStructure(uint32_t descriptorIndex,
                                  const RenderAccelerationStructure *accelerationStructure) override;

    // Static, so a pool can be sized from per-type counts without a set; Vulkan requires sets
    // whose layout has update-after-bind bindings to come from a pool created with the
    // update-after-bind flag, which `updateAfterBind` selects.
    static VkDescriptorPool createDescriptorPool(VulkanDevice *device,
                                                 const std::unordered_map<VkDescriptorType, uint32_t> &typeCounts,
                                                 bool updateAfterBind);

private:
    // Indices past this are outside the allocated descriptors (a boundless range allocates fewer
    // than its upper bound).
    uint32_t writableDescriptorCount = 0;
    // False (and nothing written) for an index past the allocated descriptors.
    bool fillWrite(uint32_t descriptorIndex, VkWriteDescriptorSet &write) const;
};

// ---- Shaders, layouts and pipelines --------------------------------------------------------

class VulkanShader : public RenderShader {
public:
    VkShaderModule shaderModule = VK_NULL_HANDLE;
    // Kept as a string because Vulkan stage create infos hold only a char pointer, which must stay
    // valid until the pipeline is created.
    std::string entryPointName;
    VulkanDevice *device = nullptr;
    RenderShaderFormat format = RenderShaderFormat::UNKNOWN;

    VulkanShader(VulkanDevice *device, const void *data, uint64_t size, const char *entryPointName,
                 RenderShaderFormat format);
    ~VulkanShader() override;
    void setName(const std::string &name) override;
};

// Holds one VulkanDescriptorSetLayout per set next to the push constant ranges; the command list's
// pushConstants takes this layout and a rangeIndex, so the ranges are kept here rather than only
// inside the Vulkan handle.
class VulkanPipelineLayout : public RenderPipelineLayout {
public:
    VkPipelineLayout pipelineLayout = VK_NULL_HANDLE;
    std::vector<VkPushConstantRange> pushConstantRanges;
    std::vector<std::unique_ptr<VulkanDescriptorSetLayout>> descriptorSetLayouts;
    VulkanDevice *device = nullptr;

    VulkanPipelineLayout(VulkanDevice *device, const RenderPipelineLayoutDesc &desc);
    ~VulkanPipelineLayout() override;
};

// Base shared by the compute, graphics and raytracing pipelines; `type` tells them apart for code
// that holds only a RenderPipeline pointer.
class VulkanPipeline : public RenderPipeline {
public:
    VulkanDevice *device = nullptr;
    RenderPipelineType type = RenderPipelineType::UNKNOWN;
    VkPipeline pipeline = VK_NULL_HANDLE;

    VulkanPipeline(VulkanDevice *device, RenderPipelineType type);
    ~VulkanPipeline() override;
    void setName(const std::string &name) const override;
    RenderPipelineProgram getProgram(const std::string &name) const override;
};

class VulkanComputePipeline : public VulkanPipeline {
public:
    VulkanComputePipeline(VulkanDevice *device, const RenderComputePipelineDesc &desc);
};

class VulkanGraphicsPipeline : public VulkanPipeline {
public:
    // Vulkan builds a graphics pipeline against a render pass, and a framebuffer used with the
    // pipeline must have a compatible one.
    VkRenderPass renderPass = VK_NULL_HANDLE;

    VulkanGraphicsPipeline(VulkanDevice *device, const RenderGraphicsPipelineDesc &desc);
    ~VulkanGraphicsPipeline() override;

    // Static, so a pass can be built from formats and sample count alone, with no pipeline object.
    static VkRenderPass createRenderPass(VulkanDevice *device, const VkFormat *renderTargetFormat,
                                         uint32_t renderTargetCount, VkFormat depthTargetFormat,
                                         VkSampleCountFlagBits sampleCount);
};

class VulkanRaytracingPipeline : public VulkanPipeline {
public:
    // Program names to indices, the lookup behind getProgram.
    std::unordered_map<std::string, uint32_t> programIndices;
    uint32_t groupCount = 0;
    uint32_t descriptorSetCount = 0;

    VulkanRaytracingPipeline(VulkanDevice *device, const RenderRaytracingPipelineDesc &desc,
                             const RenderPipeline *previousPipeline);
    RenderPipelineProgram getProgram(const std::string &name) const override;
};

// ---- Framebuffers and queries --------------------------------------------------------------

class VulkanFramebuffer : public RenderFramebuffer {
public:
    // The attachment textures are raw pointers and not owned, so they must outlive the
    // framebuffer; only the depth view is owned here.
    VulkanDevice *device = nullptr;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
    VkRenderPass renderPass = VK_NULL_HANDLE;
    std::vector<const VulkanTexture *> colorAttachments;
    const VulkanTexture *depthAttachment = nullptr;
    std::unique_ptr<VulkanTextureView> depthAttachmentView;
    bool depthAttachmentReadOnly = false;
    uint32_t width = 0;
    uint32_t height = 0;

    VulkanFramebuffer(VulkanDevice *device, const RenderFramebufferDesc &desc);
    ~VulkanFramebuffer() override;
    uint32_t getWidth() const override;
    uint32_t getHeight() const override;
};

class VulkanQueryPool : public RenderQueryPool {
public:
    VulkanDevice *device = nullptr;
    // Host-side values, one uint64_t per query, which getResults hands out as a pointer.
    std::vector<uint64_t> results;
    VkQueryPool queryPool = VK_NULL_HANDLE;

    VulkanQueryPool(VulkanDevice *device, uint32_t queryCount);
    ~VulkanQueryPool() override;
    void queryResults() override;
    const uint64_t *getResults() const override;
    uint32_t getCount() const override;
};

// ---- Command lists, queues and synchronisation ---------------------------------------------

class VulkanCommandFence : public RenderCommandFence {
public:
    VkFence fence = VK_NULL_HANDLE;
    VulkanDevice *device = nullptr;
    // The submission the fence was last given to, until a wait sees it done; serial 0 when none
    // is pending, so a wait on a fence whose submission failed returns instead of hanging.
    RetireQueue::QueueId submittedQueue = 0;
    uint64_t submittedSerial = 0;

    explicit VulkanCommandFence(VulkanDevice *device);
    ~VulkanCommandFence() override;
};

class VulkanCommandSemaphore : public RenderCommandSemaphore {
public:
    // Orders work between submissions and presentation on the GPU only; the CPU cannot wait on it,
    // unlike the fence.
    VkSemaphore semaphore = VK_NULL_HANDLE;
    VulkanDevice *device = nullptr;

    explicit VulkanCommandSemaphore(VulkanDevice *device);
    ~VulkanCommandSemaphore() override;
};

class VulkanPipelineLayout;

// Each list has its own VkCommandPool, because Vulkan requires a pool and its buffers to be used
// by one thread at a time.
class VulkanCommandList : public RenderCommandList {
public:
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    VkCommandPool commandPool = VK_NULL_HANDLE;
    VulkanCommandQueue *commandQueue = nullptr;
    const VulkanFramebuffer *targetFramebuffer = nullptr;
    // Remembered per bind point because Vulkan needs the layout to bind sets and push constants,
    // while set*DescriptorSet and set*PushConstants name only a set or range; the matching
    // set*PipelineLayout call must come first.
    const VulkanPipelineLayout *activeComputePipelineLayout = nullptr;
    const VulkanPipelineLayout *activeGraphicsPipelineLayout = nullptr;
    const VulkanPipelineLayout *activeRaytracingPipelineLayout = nullptr;
    // Vulkan forbids transfer commands, dispatches and ray tracing inside a render pass instance,
    // so a pass still open here must be ended before any of those is recorded.
    VkRenderPass activeRenderPass = VK_NULL_HANDLE;

    explicit VulkanCommandList(VulkanCommandQueue *queue);
    ~VulkanCommandList() override;
    void begin() override;
    void end() override;
    // The source side of each barrier comes from the resource's barrierStages; `stages` names the
    // work the barrier holds back.
    void barriers(RenderBarrierStages stages, const RenderBufferBarrier *bufferBarriers, uint32_t bufferBarriersCount,
                  const RenderTextureBarrier *textureBarriers, uint32_t textureBarriersCount) override;
    void dispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY, uint32_t threadGroupCountZ) override;
    void traceRays(uint32_t width, uint32_t height, uint32_t depth, RenderBufferReference shaderBindingTable,
                   const RenderShaderBindingGroupsInfo &shaderBindingGroupsInfo) override;
    void drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount, uint32_t startVertexLocation,
                       uint32_t startInstanceLocation) override;
    void drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount, uint32_t startIndexLocation,
                              int32_t baseVertexLocation, uint32_t startInstanceLocation) override;
    void setPipeline(const RenderPipeline *pipeline) override;
    void setComputePipelineLayout(const RenderPipelineLayout *pipelineLayout) override;
    void setComputePushConstants(uint32_t rangeIndex, const void *data, uint32_t offset, uint32_t size) override;
    void setComputeDescriptorSet(RenderDescriptorSet *descriptorSet, uint32_t setIndex) override;
    void setGraphicsPipelineLayout(const RenderPipelineLayout *pipelineLayout) override;
    void setGraphicsPushConstants(uint32_t rangeIndex, const void *data, uint32_t offset, uint32_t size) override;
    void setGraphicsDescriptorSet(RenderDescriptorSet *descriptorSet, uint32_t setIndex) override;
    void setGraphicsRootDescriptor(RenderBufferReference bufferReference, uint32_t rootDescriptorIndex) override;
    void setRaytracingPipelineLayout(const RenderPipelineLayout *pipelineLayout) override;
    void setRaytracingPushConstants(uint32_t rangeIndex, const void *data, uint32_t offset, uint32_t size) override;
    void setRaytracingDescriptorSet(RenderDescriptorSet *descriptorSet, uint32_t setIndex) override;
    void setIndexBuffer(const RenderIndexBufferView *view) override;
    void setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView *views, uint32_t viewCount,
                          const RenderInputSlot *inputSlots) override;
    void setViewports(const RenderViewport *viewports, uint32_t count) override;
    void setScissors(const RenderRect *scissorRects, uint32_t count) override;
    void setFramebuffer(const RenderFramebuffer *framebuffer) override;
    void setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) override;
    void clearColor(uint32_t attachmentIndex, RenderColor colorValue, const RenderRect *clearRects,
                    uint32_t clearRectsCount) override;
    void clearDepth(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                    const RenderRect *clearRects, uint32_t clearRectsCount) override;
    void copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer, uint64_t size) override;
    void copyTextureRegion(const RenderTextureCopyLocation &dstLocation, const RenderTextureCopyLocation &srcLocation,
                           uint32_t dstX, uint32_t dstY, uint32_t dstZ, const RenderBox *srcBox) override;
    // Takes const buffers yet still adds the copy to their barrierStages, which is why that field
    // is mutable.
    void copyBuffer(const RenderBuffer *dstBuffer, const RenderBuffer *srcBuffer) override;
    void copyTexture(const RenderTexture *dstTexture, const RenderTexture *srcTexture) override;
    void resolveTexture(const RenderTexture *dstTexture, const RenderTexture *srcTexture) override;
    void resolveTextureRegion(const RenderTexture *dstTexture, uint32_t dstX, uint32_t dstY,
                              const RenderTexture *srcTexture, const RenderRect *srcRect,
                              RenderResolveMode resolveMode) override;
    void buildBottomLevelAS(const RenderAccelerationStructure *dstAccelerationStructure,
                            RenderBufferReference scratchBuffer, const RenderBottomLevelASBuildInfo &buildInfo) override;
    void buildTopLevelAS(const RenderAccelerationStructure *dstAccelerationStructure,
                         RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                         const RenderTopLevelASBuildInfo &buildInfo) override;
    void discardTexture(const RenderTexture *texture) override;
    // Vulkan requires a query to be reset before a timestamp is written into it again.
    void resetQueryPool(const RenderQueryPool *queryPool, uint32_t queryFirstIndex, uint32_t queryCount) override;
    void writeTimestamp(const RenderQueryPool *queryPool, uint32_t queryIndex) override;
    void beginDebugLabel(const std::string &name) override;
    void endDebugLabel() override;

private:
    void beginRenderPass();
    void endRenderPass();
    void bindDescriptorSet(VkPipelineBindPoint bindPoint, const VulkanPipelineLayout *layout,
                           RenderDescriptorSet *descriptorSet, uint32_t setIndex);
    void pushConstants(const VulkanPipelineLayout *layout, VkShaderStageFlags bindPointStages, uint32_t rangeIndex,
                       const void *data, uint32_t offset, uint32_t size);
    // vkCmdClearAttachments records only inside a render pass, so both clears depend on one being
    // open.
    void clearAttachments(const VkClearAttachment &attachment, const RenderRect *clearRects, uint32_t clearRectsCount);
};

// One hardware queue shared by each VulkanCommandQueue in `commandQueues`; Vulkan requires submits
// and presents on one VkQueue to be synchronised externally, hence the mutex. The mutex sits in a
// unique_ptr because std::mutex cannot be moved, and VulkanQueue lives in vectors.
struct VulkanQueue {
    VkQueue queue = VK_NULL_HANDLE;
    std::unique_ptr<std::mutex> mutex;
    std::unordered_set<VulkanCommandQueue *> commandQueues;
};

class VulkanCommandQueue : public RenderCommandQueue {
public:
    VulkanQueue *hardwareQueue = nullptr;
    VulkanDevice *device = nullptr;
    uint32_t familyIndex = 0;
    uint32_t queueIndex = 0;
    std::unordered_set<VulkanSwapChain *> swapChains;
    RenderCommandListType type = RenderCommandListType::UNKNOWN;
    // The id under which this queue's submissions are counted in the device's RetireQueue; a
    // fence's submittedQueue holds such an id.
    RetireQueue::QueueId retireId = 0;

    VulkanCommandQueue(VulkanDevice *device, RenderCommandListType type);
    ~VulkanCommandQueue() override;
    std::unique_ptr<RenderCommandList> createCommandList() override;
    std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc &desc) override;
    // The semaphores order the submission against other queues and presentation on the GPU; the
    // fence is what the CPU can wait on, through waitForCommandFence.
    void executeCommandLists(const RenderCommandList *const *commandLists, uint32_t commandListCount,
                             RenderCommandSemaphore *const *waitSemaphores, uint32_t waitSemaphoreCount,
                             RenderCommandSemaphore *const *signalSemaphores, uint32_t signalSemaphoreCount,
                             RenderCommandFence *signalFence) override;
    void waitForCommandFence(RenderCommandFence *fence) override;
};

// ---- Swap chain ----------------------------------------------------------------------------

class VulkanSwapChain : public RenderSwapChain {
public:
    RenderSwapChainDesc desc;
    VkSwapchainKHR swapChain = VK_NULL_HANDLE;
    VulkanCommandQueue *commandQueue = nullptr;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    uint32_t width = 0;
    uint32_t height = 0;
    VkSwapchainCreateInfoKHR createInfo{};
    VkSurfaceFormatKHR surfaceFormat{};
    VkPresentModeKHR presentMode = VK_PRESENT_MODE_FIFO_KHR;
    // FIFO is the default for both fields because Vulkan requires every surface to support it;
    // `presentMode` may differ from `requestedPresentMode` where the requested mode is not in the
    // supported set.
    VkPresentModeKHR requestedPresentMode = VK_PRESENT_MODE_FIFO_KHR;
    VkCompositeAlphaFlagBitsKHR compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    // Wrappers made with the non-owning VulkanTexture constructor.
    std::vector<std::unique_ptr<VulkanTexture>> textures;
    uint64_t presentCount = 0;
    bool immediateSupported = false;
    bool mailboxSupported = false;

    VulkanSwapChain(VulkanCommandQueue *commandQueue, const RenderSwapChainDesc &desc);
    ~VulkanSwapChain() override;
    bool present(uint32_t textureIndex, RenderCommandSemaphore *const *waitSemaphores,
                 uint32_t waitSemaphoreCount) override;
    void wait() override;
    bool resize() override;
    bool needsResize() const override;
    void setVsyncEnabled(bool vsyncEnabled) override;
    bool isVsyncEnabled() const override;
    uint32_t getWidth() const override;
    uint32_t getHeight() const override;
    RenderTexture *getTexture(uint32_t textureIndex) override;
    uint32_t getTextureCount() const override;
    // The semaphore is signalled once the image can be written; receiving the index alone does not
    // mean the presentation engine is done with it.
    bool acquireTexture(RenderCommandSemaphore *signalSemaphore, uint32_t *textureIndex) override;
    RenderWindow getWindow() const override;
    bool isEmpty() const override;
    uint32_t getRefreshRate() const override;

private:
    void releaseImageViews();
    void destroySwapChain();
};

// ---- Device and interface ------------------------------------------------------------------

class VulkanDevice : public RenderDevice {
public:
    VkDevice device = VK_NULL_HANDLE;
    VulkanInterface *renderInterface = nullptr;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties physicalDeviceProperties{};
    std::unique_ptr<VulkanAllocator> allocator;
    uint32_t queueFamilyIndices[3] = {};
    // Families in the outer vector, queues within a family in the inner one, which
    // VulkanCommandQueue's familyIndex and queueIndex address.
    std::vector<std::vector<VulkanQueue>> queueFamilies;
    RenderDeviceCapabilities capabilities;
    RenderDeviceDescription description;
    // Carries the shader group handle size and the alignments a shader binding table must keep.
    VkPhysicalDeviceRayTracingPipelinePropertiesKHR rtPipelineProperties{};
    VkPhysicalDeviceSampleLocationsPropertiesEXT sampleLocationProperties{};
    std::unique_ptr<RenderBuffer> nullBuffer;
    bool loadStoreOpNoneSupported = false;
    // Whether VK_NULL_HANDLE may be written into descriptors, which Vulkan allows only with the
    // nullDescriptor feature.
    bool nullDescriptorSupported = false;
    // Holds retired objects until the work on every queue that was in flight when they were
    // retired has completed.
    RetireQueue retireQueue;
    // Atomic because a failure can be noted on one thread while another reads getStatus.
    std::atomic<RenderDeviceStatus> status{RenderDeviceStatus::OK};

    VulkanDevice(VulkanInterface *renderInterface, const std::string &preferredDeviceName);
    ~VulkanDevice() override;
    bool isValid() const { return device != VK_NULL_HANDLE; }
    uint32_t queueFamilyIndexFor(RenderCommandListType type) const;
    // Makes the status sticky on the first failure; a loss may still follow a failed submission.
    void noteFailure(VkResult result);
    // Names the object for validation messages and GPU debuggers when debug utils are present.
    void setObjectName(VkObjectType type, uint64_t handle, const std::string &name) const;

    std::unique_ptr<RenderDescriptorSet> createDescriptorSet(const RenderDescriptorSetDesc &desc) override;
    std::unique_ptr<RenderShader> createShader(const void *data, uint64_t size, const char *entryPointName,
                                               RenderShaderFormat format) override;
    std::unique_ptr<RenderSampler> createSampler(const RenderSamplerDesc &desc) override;
    std::unique_ptr<RenderPipeline> createComputePipeline(const RenderComputePipelineDesc &desc) override;
    std::unique_ptr<RenderPipeline> createGraphicsPipeline(const RenderGraphicsPipelineDesc &desc) override;
    std::unique_ptr<RenderPipeline> createRaytracingPipeline(const RenderRaytracingPipelineDesc &desc,
                                                             const RenderPipeline *previousPipeline) override;
    std::unique_ptr<RenderCommandQueue> createCommandQueue(RenderCommandListType type) override;
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc &desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc &desc) override;
    std::unique_ptr<RenderAccelerationStructure> createAccelerationStructure(
        const RenderAccelerationStructureDesc &desc) override;
    std::unique_ptr<RenderPool> createPool(const RenderPoolDesc &desc) override;
    std::unique_ptr<RenderPipelineLayout> createPipelineLayout(const RenderPipelineLayoutDesc &desc) override;
    std::unique_ptr<RenderCommandFence> createCommandFence() override;
    std::unique_ptr<RenderCommandSemaphore> createCommandSemaphore() override;
    std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc &desc) override;
    std::unique_ptr<RenderQueryPool> createQueryPool(uint32_t queryCount) override;
    void setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo &buildInfo, const RenderBottomLevelASMesh *meshes,
                                   uint32_t meshCount, bool preferFastBuild, bool preferFastTrace) override;
    void setTopLevelASBuildInfo(RenderTopLevelASBuildInfo &buildInfo, const RenderTopLevelASInstance *instances,
                                uint32_t instanceCount, bool preferFastBuild, bool preferFastTrace) override;
    void setShaderBindingTableInfo(RenderShaderBindingTableInfo &tableInfo, const RenderShaderBindingGroups &groups,
                                   const RenderPipeline *pipeline, RenderDescriptorSet *const *descriptorSets) override;
    const RenderDeviceCapabilities &getCapabilities() const override;
    const RenderDeviceDescription &getDescription() const override;
    uint32_t getSampleCountsSupported(RenderFormat format) const override;
    bool queryReservedA() const override;
    bool queryReservedB() const override;
    void retire(RetiredObject object) override;
    RenderDeviceStatus getStatus() const override;
};

enum class VulkanMessageSeverity : uint32_t { VERBOSE, INFO, WARNING, ERROR };

// The Khronos validation layer with synchronisation validation, for tests and developer runs.
// Every message of warning severity or above goes to `onMessage` (on whatever thread the driver
// reports it from).
struct VulkanValidation {
    bool enabled = false;
    std::function<void(VulkanMessageSeverity severity, const char *message)> onMessage;
};

class VulkanInterface : public RenderInterface {
public:
    VkInstance instance = VK_NULL_HANDLE;
    VkApplicationInfo appInfo{};
    RenderInterfaceCapabilities capabilities;
    std::vector<std::string> deviceNames;
    // Window-system surfaces: without them the instance still renders offscreen, and only a
    // swap chain fails.
    bool xlibSurfaceSupported = false;
    bool debugUtilsSupported = false;
    VulkanValidation validation;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;

    // The default argument leaves validation off, since `enabled` defaults to false.
    explicit VulkanInterface(const VulkanValidation &validation = {});
    ~VulkanInterface() override;
    bool isValid() const { return instance != VK_NULL_HANDLE; }
    std::unique_ptr<RenderDevice> createDevice(const std::string &preferredDeviceName) override;
    const std::vector<std::string> &getDeviceNames() const override;
    const RenderInterfaceCapabilities &getCapabilities() const override;
};

// As CreateVulkanInterface, with validation; null as well when the validation layer is asked for
// and not installed.
std::unique_ptr<RenderInterface> CreateVulkanInterface(const VulkanValidation &validation);

} // namespace lattice
