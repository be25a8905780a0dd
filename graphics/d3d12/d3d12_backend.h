// The Direct3D 12 back end's classes. Direct3D 12 comes from vkd3d, so adapters are the Vulkan
// physical devices of vkd3d's own instance, and memory comes from committed resources and heaps
// with placed resources.
#pragma once

#include <vkd3d.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "d3d12_rules.h"
#include "lattice/d3d12_backend.h"
#include "lattice/render_interface.h"

namespace lattice {

// Owns one reference to a COM object.
template <typename T>
class ComRef {
public:
    ComRef() = default;
    explicit ComRef(T *object) : object_(object) {}
    ComRef(const ComRef &) = delete;
    ComRef &operator=(const ComRef &) = delete;
    ComRef(ComRef &&other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ComRef &operator=(ComRef &&other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    ~ComRef() { reset(); }

    void reset() {
        if (object_ != nullptr) {
            object_->Release();
            object_ = nullptr;
        }
    }
    T *get() const { return object_; }
    T *operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // For creation calls that write the new object through a void**.
    void **put() {
        reset();
        return reinterpret_cast<void **>(&object_);
    }

private:
    T *object_ = nullptr;
};

// Prints "<call> failed with error code 0x%lX.\n".
void printD3D12Failure(const char *call, HRESULT result);

// The loader entry volk found, which vkd3d uses to reach the driver; null without a Vulkan loader.
PFN_vkGetInstanceProcAddr d3d12VulkanLoaderEntry();

class D3D12Device;

class D3D12Interface : public RenderInterface {
public:
    struct vkd3d_instance *instance = nullptr;
    PFN_vkGetInstanceProcAddr getInstanceProcAddr = nullptr;
    std::vector<VkPhysicalDevice> physicalDevices;
    RenderInterfaceCapabilities capabilities;
    std::vector<std::string> deviceNames;
    bool tearingSupported = false;
    D3D12Validation validation;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;

    explicit D3D12Interface(const D3D12Validation &validation);
    ~D3D12Interface() override;
    bool isValid() const { return instance != nullptr; }
    std::unique_ptr<RenderDevice> createDevice(const std::string &preferredDeviceName) override;
    const std::vector<std::string> &getDeviceNames() const override { return deviceNames; }
    const RenderInterfaceCapabilities &getCapabilities() const override { return capabilities; }
};

// A shader-visible or CPU-only descriptor heap handed out in blocks. Locked, so descriptor sets
// and framebuffers may come and go on any thread.
class D3D12DescriptorHeapAllocator {
public:
    ComRef<ID3D12DescriptorHeap> heap;
    D3D12_CPU_DESCRIPTOR_HANDLE cpuDescriptorHandle{};
    D3D12_GPU_DESCRIPTOR_HANDLE gpuDescriptorHandle{};
    uint32_t descriptorHandleIncrement = 0;

    D3D12DescriptorHeapAllocator(ID3D12Device *device, uint32_t size, D3D12_DESCRIPTOR_HEAP_TYPE type);
    uint32_t allocate(uint32_t count);
    void free(uint32_t offset, uint32_t count);
    D3D12_CPU_DESCRIPTOR_HANDLE getCPUHandleAt(uint32_t index) const;
    D3D12_GPU_DESCRIPTOR_HANDLE getGPUHandleAt(uint32_t index) const;

private:
    std::mutex allocationMutex_;
    DescriptorBlockAllocator blocks_;
};

class D3D12Device;
class D3D12Pool;

class D3D12Buffer : public RenderBuffer {
public:
    ComRef<ID3D12Resource> d3d;
    D3D12_RESOURCE_STATES resourceStates = D3D12_RESOURCE_STATE_COMMON;
    D3D12Device *device = nullptr;
    D3D12Pool *pool = nullptr;
    // The pages of the pool's heap the buffer is placed in, {first, count}; none when committed.
    uint32_t heapIndex = 0;
    uint32_t firstPage = D3D12InvalidSlot;
    uint32_t pageCount = 0;
    RenderBufferDesc desc;

    D3D12Buffer(D3D12Device *device, D3D12Pool *pool, const RenderBufferDesc &desc);
    ~D3D12Buffer() override;
    void *map(uint32_t subresource, const RenderRange *readRange) override;
    void unmap(uint32_t subresource, const RenderRange *writtenRange) override;
    std::unique_ptr<RenderBufferFormattedView> createBufferFormattedView(RenderFormat format) override;
    void setName(const std::string &name) override;
    uint64_t getDeviceAddress() const override;
};

class D3D12Texture : public RenderTexture {
public:
    ComRef<ID3D12Resource> d3d;
    D3D12_RESOURCE_STATES resourceStates = D3D12_RESOURCE_STATE_COMMON;
    RenderTextureLayout layout = RenderTextureLayout::UNKNOWN;
    D3D12Device *device = nullptr;
    D3D12Pool *pool = nullptr;
    // The pool pages it is placed in, as for buffers; none when committed or borrowed.
    uint32_t heapIndex = 0;
    uint32_t firstPage = D3D12InvalidSlot;
    uint32_t pageCount = 0;
    RenderTextureDesc desc;

    D3D12Texture(D3D12Device *device, D3D12Pool *pool, const RenderTextureDesc &desc);
    // A texture over a resource it does not own memory for, such as a swap-chain image.
    D3D12Texture(D3D12Device *device, const RenderTextureDesc &desc, ComRef<ID3D12Resource> resource);
    ~D3D12Texture() override;
    std::unique_ptr<RenderTextureView> createTextureView(const RenderTextureViewDesc &desc) override;
    void setName(const std::string &name) override;
};

// What shader views of a texture use; framebuffers read the description as given.
class D3D12TextureView : public RenderTextureView {
public:
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    D3D12Texture *texture = nullptr;
    RenderTextureViewDesc desc;
    RenderTextureViewDimension dimension = RenderTextureViewDimension::UNKNOWN;
    uint32_t mipLevels = 0;
    uint32_t mipSlice = 0;
    uint32_t arraySize = 0;
    uint32_t arrayIndex = 0;
    uint32_t shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;

    D3D12TextureView(D3D12Texture *texture, const RenderTextureViewDesc &desc);
};

// A sampler is only a description until it is written into a set or baked into a root signature.
class D3D12Sampler : public RenderSampler {
public:
    D3D12_SAMPLER_DESC samplerDesc{};
    D3D12Device *device = nullptr;
    RenderBorderColor borderColor = RenderBorderColor::UNKNOWN;
    RenderShaderVisibility shaderVisibility = RenderShaderVisibility::ALL;

    D3D12Sampler(D3D12Device *device, const RenderSamplerDesc &desc);
};

// Render-target and depth-stencil views taken from the device's CPU-only heaps, returned on
// destruction.
class D3D12Framebuffer : public RenderFramebuffer {
public:
    D3D12Device *device = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<const D3D12Texture *> colorTargets;
    const D3D12Texture *depthTarget = nullptr;
    std::vector<D3D12_CPU_DESCRIPTOR_HANDLE> colorHandles;
    std::vector<uint32_t> colorHandleAllocatorIndices;
    D3D12_CPU_DESCRIPTOR_HANDLE depthHandle{};
    uint32_t depthHandleAllocatorIndex = D3D12InvalidSlot;

    D3D12Framebuffer(D3D12Device *device, const RenderFramebufferDesc &desc);
    ~D3D12Framebuffer() override;
    uint32_t getWidth() const override { return width; }
    uint32_t getHeight() const override { return height; }
};

class D3D12BufferFormattedView : public RenderBufferFormattedView {
public:
    RenderFormat format = RenderFormat::UNKNOWN;
    D3D12Buffer *buffer = nullptr;
};

// Memory for placed resources: heaps of one block size each, handed out in 64 KiB pages, since
// no memory allocator library stands behind this back end.
class D3D12Pool : public RenderPool {
public:
    static constexpr uint64_t PageSize = D3D12_DEFAULT_RESOURCE_PLACEMENT_ALIGNMENT;
    static constexpr uint64_t BlockSize = 64ull << 20;

    struct Block {
        ComRef<ID3D12Heap> heap;
        DescriptorBlockAllocator pages{0};
    };

    D3D12Device *device = nullptr;
    RenderPoolDesc desc;
    D3D12_HEAP_PROPERTIES heapProperties{};
    D3D12_HEAP_FLAGS heapFlags = D3D12_HEAP_FLAG_NONE;
    std::mutex blocksMutex;
    std::vector<std::unique_ptr<Block>> blocks;

    D3D12Pool(D3D12Device *device, const RenderPoolDesc &desc, bool gpuUploadHeapFallback);
    bool isValid() const { return !blocks.empty() || desc.minBlockCount == 0; }
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc &desc) override;
    std::unique_ptr<RenderTexture> createTexture(const RenderTextureDesc &desc) override;

    // Places `size` bytes: {block index, first page, page count}; the first page is invalid when
    // no block has room and no new block may be made.
    struct Placement {
        uint32_t block = 0;
        uint32_t firstPage = D3D12InvalidSlot;
        uint32_t pageCount = 0;
        // The first page the resource itself starts at, past any pages taken for alignment.
        uint32_t alignedPage = D3D12InvalidSlot;
    };
    Placement place(uint64_t size, uint64_t alignment = PageSize);
    void release(const Placement &placement);

private:
    bool addBlock();
};

class D3D12CommandQueue;

class D3D12QueryPool : public RenderQueryPool {
public:
    D3D12Device *device = nullptr;
    ComRef<ID3D12QueryHeap> d3d;
    std::vector<uint64_t> results;
    std::unique_ptr<RenderBuffer> readbackBuffer;

    D3D12QueryPool(D3D12Device *device, uint32_t queryCount);
    void queryResults() override;
    const uint64_t *getResults() const override { return results.data(); }
    uint32_t getCount() const override { return uint32_t(results.size()); }
};

// Ticks of the queue's clock to nanoseconds.
uint64_t timestampToNanoseconds(uint64_t ticks, uint64_t frequency);

class D3D12CommandFence : public RenderCommandFence {
public:
    ComRef<ID3D12Fence> d3d;
    HANDLE fenceEvent = nullptr;
    uint64_t fenceValue = 0;
    // The submission that signals it next, for the retire queue; serial 0 when none is pending.
    RetireQueue::QueueId submittedQueue = 0;
    uint64_t submittedSerial = 0;

    explicit D3D12CommandFence(D3D12Device *device);
    ~D3D12CommandFence() override;
};

// Orders work between queues: a fence with a value counted up per signal.
class D3D12CommandSemaphore : public RenderCommandSemaphore {
public:
    ComRef<ID3D12Fence> d3d;
    uint64_t semaphoreValue = 0;

    explicit D3D12CommandSemaphore(D3D12Device *device);
};

class D3D12PipelineLayout : public RenderPipelineLayout {
public:
    ComRef<ID3D12RootSignature> rootSignature;
    D3D12Device *device = nullptr;
    std::vector<RenderPushConstantRange> pushConstantRanges;
    std::vector<uint32_t> setViewRootIndices;
    std::vector<uint32_t> setSamplerRootIndices;
    std::vector<std::pair<uint32_t, RenderRootDescriptorType>> rootDescriptorIndices;
    uint32_t setCount = 0;
    uint32_t rootCount = 0;
    // The serialised root signature, kept for tools that read it back.
    std::vector<uint8_t> serialized;

    D3D12PipelineLayout(D3D12Device *device, const RenderPipelineLayoutDesc &desc);
};

class D3D12Shader : public RenderShader {
public:
    std::vector<uint8_t> d3d;
    std::string entryPointName;
    D3D12Device *device = nullptr;
    RenderShaderFormat format = RenderShaderFormat::UNKNOWN;

    void setName(const std::string &) override {}
};

class D3D12Pipeline : public RenderPipeline {
public:
    D3D12Device *device = nullptr;
    RenderPipelineType type = RenderPipelineType::UNKNOWN;
    ComRef<ID3D12PipelineState> d3d;

    void setName(const std::string &name) const override;
    RenderPipelineProgram getProgram(const std::string &) const override { return {}; }
};

// What draws take from the pipeline besides its state: the strides of its input slots, the
// topology and the stencil reference.
class D3D12GraphicsPipeline : public D3D12Pipeline {
public:
    std::vector<RenderInputSlot> inputSlots;
    D3D_PRIMITIVE_TOPOLOGY topology = D3D_PRIMITIVE_TOPOLOGY_UNDEFINED;
    uint32_t stencilReference = 0;
};

class D3D12DescriptorSet : public RenderDescriptorSet {
public:
    struct Allocation {
        uint32_t offset = 0;
        uint32_t count = 0;
    };
    D3D12Device *device = nullptr;
    Allocation viewAllocation;
    Allocation samplerAllocation;
    D3D12DescriptorSlots slots;
    // False when a block could not be had: writes are then refused rather than landing in slots
    // another set owns.
    bool allocated = false;

    D3D12DescriptorSet(D3D12Device *device, const RenderDescriptorSetDesc &desc);
    ~D3D12DescriptorSet() override;
    void setBuffer(uint32_t descriptorIndex, const RenderBuffer *buffer, uint64_t bufferSize,
                   const RenderBufferStructuredView *bufferStructuredView,
                   const RenderBufferFormattedView *bufferFormattedView) override;
    void setTexture(uint32_t descriptorIndex, const RenderTexture *texture, RenderTextureLayout textureLayout,
                    const RenderTextureView *textureView) override;
    void setSampler(uint32_t descriptorIndex, const RenderSampler *sampler) override;
    void setAccelerationStructure(uint32_t descriptorIndex, const RenderAccelerationStructure *) override;
};

class D3D12CommandList : public RenderCommandList {
public:
    ComRef<ID3D12GraphicsCommandList> d3d;
    // The same list for sample positions and region resolves.
    ComRef<ID3D12GraphicsCommandList1> d3d1;
    ComRef<ID3D12CommandAllocator> commandAllocator;
    D3D12CommandQueue *queue = nullptr;
    D3D12Device *device = nullptr;
    const D3D12PipelineLayout *activeComputePipelineLayout = nullptr;
    const D3D12PipelineLayout *activeGraphicsPipelineLayout = nullptr;
    bool descriptorHeapsSet = false;
    const D3D12Framebuffer *targetFramebuffer = nullptr;
    bool targetFramebufferSamplePositionsSet = false;
    bool activeSamplePositions = false;

    explicit D3D12CommandList(D3D12CommandQueue *queue);
    // A multisampled depth texture keeps its contents consistent only under the sample positions
    // it was written with, so they are set before work on it and put back after.
    void setSamplePositions(const RenderTexture *texture);
    void resetSamplePositions();
    void begin() override;
    void end() override;
    void barriers(RenderBarrierStages stages, const RenderBufferBarrier *bufferBarriers, uint32_t bufferBarriersCount,
                  const RenderTextureBarrier *textureBarriers, uint32_t textureBarriersCount) override;
    void dispatch(uint32_t threadGroupCountX, uint32_t threadGroupCountY, uint32_t threadGroupCountZ) override;
    void traceRays(uint32_t, uint32_t, uint32_t, RenderBufferReference, const RenderShaderBindingGroupsInfo &) override;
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
    void setRaytracingPipelineLayout(const RenderPipelineLayout *) override;
    void setRaytracingPushConstants(uint32_t, const void *, uint32_t, uint32_t) override;
    void setRaytracingDescriptorSet(RenderDescriptorSet *, uint32_t) override;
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
    void copyBuffer(const RenderBuffer *dstBuffer, const RenderBuffer *srcBuffer) override;
    void copyTexture(const RenderTexture *dstTexture, const RenderTexture *srcTexture) override;
    void resolveTexture(const RenderTexture *dstTexture, const RenderTexture *srcTexture) override;
    void resolveTextureRegion(const RenderTexture *dstTexture, uint32_t dstX, uint32_t dstY,
                              const RenderTexture *srcTexture, const RenderRect *srcRect,
                              RenderResolveMode resolveMode) override;
    void buildBottomLevelAS(const RenderAccelerationStructure *, RenderBufferReference,
                            const RenderBottomLevelASBuildInfo &) override;
    void buildTopLevelAS(const RenderAccelerationStructure *, RenderBufferReference, RenderBufferReference,
                         const RenderTopLevelASBuildInfo &) override;
    void discardTexture(const RenderTexture *texture) override;
    void resetQueryPool(const RenderQueryPool *queryPool, uint32_t queryFirstIndex, uint32_t queryCount) override;
    void writeTimestamp(const RenderQueryPool *queryPool, uint32_t queryIndex) override;
    void beginDebugLabel(const std::string &) override {}
    void endDebugLabel() override {}

private:
    void setDescriptorHeaps();
    void checkFramebufferSamplePositions();
};

// Our own Vulkan swap chain on vkd3d's instance, device and queue, since vkd3d brings no DXGI:
// its images are wrapped as Direct3D 12 resources that vkd3d moves to the present layout, and a
// frame is presented on vkd3d's queue once the work submitted before it is complete.
class D3D12SwapChain : public RenderSwapChain {
public:
    // Entry points fetched for vkd3d's instance and device alone, so the Vulkan back end's loaded
    // functions are left as they are.
    struct Vulkan {
        PFN_vkDestroySurfaceKHR destroySurface = nullptr;
        PFN_vkGetPhysicalDeviceSurfaceSupportKHR getSurfaceSupport = nullptr;
        PFN_vkGetPhysicalDeviceSurfaceCapabilitiesKHR getSurfaceCapabilities = nullptr;
        PFN_vkGetPhysicalDeviceSurfaceFormatsKHR getSurfaceFormats = nullptr;
        PFN_vkGetPhysicalDeviceSurfacePresentModesKHR getPresentModes = nullptr;
        PFN_vkCreateSwapchainKHR createSwapchain = nullptr;
        PFN_vkDestroySwapchainKHR destroySwapchain = nullptr;
        PFN_vkGetSwapchainImagesKHR getSwapchainImages = nullptr;
        PFN_vkAcquireNextImageKHR acquireNextImage = nullptr;
        PFN_vkQueuePresentKHR queuePresent = nullptr;
        PFN_vkQueueWaitIdle queueWaitIdle = nullptr;
        PFN_vkCreateFence createFence = nullptr;
        PFN_vkDestroyFence destroyFence = nullptr;
        PFN_vkWaitForFences waitForFences = nullptr;
        PFN_vkResetFences resetFences = nullptr;
    };

    RenderSwapChainDesc desc;
    D3D12CommandQueue *commandQueue = nullptr;
    std::vector<std::unique_ptr<D3D12Texture>> textures;
    DXGI_FORMAT nativeFormat = DXGI_FORMAT_UNKNOWN;
    uint32_t width = 0;
    uint32_t height = 0;
    bool vsyncEnabled = true;
    Vulkan vk;
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkSwapchainKHR swapChain = VK_NULL_HANDLE;
    VkSurfaceFormatKHR surfaceFormat{};
    VkPresentModeKHR presentMode = VK_PRESENT_MODE_FIFO_KHR;
    bool immediateSupported = false;
    // Signalled by the acquire, so a frame's work starts only once its image is free.
    VkFence acquireFence = VK_NULL_HANDLE;
    // Signalled on the queue after a frame's work; the present waits for it.
    ComRef<ID3D12Fence> presentFence;
    uint64_t presentFenceValue = 0;
    HANDLE presentEvent = nullptr;
    bool presented = false;

    D3D12SwapChain(D3D12CommandQueue *commandQueue, const RenderSwapChainDesc &desc);
    ~D3D12SwapChain() override;
    bool isValid() const { return surface != VK_NULL_HANDLE && acquireFence != VK_NULL_HANDLE; }
    bool present(uint32_t textureIndex, RenderCommandSemaphore *const *waitSemaphores,
                 uint32_t waitSemaphoreCount) override;
    void wait() override;
    bool resize() override;
    bool needsResize() const override;
    void setVsyncEnabled(bool enabled) override { vsyncEnabled = enabled; }
    bool isVsyncEnabled() const override { return vsyncEnabled; }
    uint32_t getWidth() const override { return width; }
    uint32_t getHeight() const override { return height; }
    RenderTexture *getTexture(uint32_t textureIndex) override;
    uint32_t getTextureCount() const override { return desc.textureCount; }
    bool acquireTexture(RenderCommandSemaphore *signalSemaphore, uint32_t *textureIndex) override;
    RenderWindow getWindow() const override { return desc.window; }
    bool isEmpty() const override { return swapChain == VK_NULL_HANDLE || width == 0 || height == 0; }
    uint32_t getRefreshRate() const override { return 0; }

private:
    void clientSize(uint32_t *clientWidth, uint32_t *clientHeight) const;
    VkPresentModeKHR wantedPresentMode() const;
    void waitQueueIdle();
    void destroySwapChain();
};

class D3D12CommandQueue : public RenderCommandQueue {
public:
    ComRef<ID3D12CommandQueue> d3d;
    D3D12Device *device = nullptr;
    RenderCommandListType type = RenderCommandListType::UNKNOWN;
    RetireQueue::QueueId retireId = 0;
    std::mutex submitMutex;

    D3D12CommandQueue(D3D12Device *device, RenderCommandListType type);
    ~D3D12CommandQueue() override;
    std::unique_ptr<RenderCommandList> createCommandList() override;
    std::unique_ptr<RenderSwapChain> createSwapChain(const RenderSwapChainDesc &desc) override;
    void executeCommandLists(const RenderCommandList *const *commandLists, uint32_t commandListCount,
                             RenderCommandSemaphore *const *waitSemaphores, uint32_t waitSemaphoreCount,
                             RenderCommandSemaphore *const *signalSemaphores, uint32_t signalSemaphoreCount,
                             RenderCommandFence *signalFence) override;
    void waitForCommandFence(RenderCommandFence *fence) override;
};

class D3D12Device : public RenderDevice {
public:
    ComRef<ID3D12Device> d3d;
    D3D12Interface *renderInterface = nullptr;
    VkPhysicalDevice adapter = VK_NULL_HANDLE;
    uint32_t shaderModel = 0;
    std::unique_ptr<D3D12DescriptorHeapAllocator> viewHeapAllocator;
    std::unique_ptr<D3D12DescriptorHeapAllocator> samplerHeapAllocator;
    std::unique_ptr<D3D12DescriptorHeapAllocator> colorTargetHeapAllocator;
    std::unique_ptr<D3D12DescriptorHeapAllocator> depthTargetHeapAllocator;
    RenderDeviceCapabilities capabilities;
    RenderDeviceDescription description;
    std::unique_ptr<D3D12Pool> customUploadPool;
    uint64_t timestampFrequency = 1;
    bool gpuUploadHeapFallback = false;
    RetireQueue retireQueue;
    std::atomic<RenderDeviceStatus> status{RenderDeviceStatus::OK};

    D3D12Device(D3D12Interface *renderInterface, const std::string &preferredDeviceName);
    ~D3D12Device() override;
    bool isValid() const { return bool(d3d); }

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
    const RenderDeviceCapabilities &getCapabilities() const override { return capabilities; }
    const RenderDeviceDescription &getDescription() const override { return description; }
    uint32_t getSampleCountsSupported(RenderFormat format) const override;
    bool queryReservedA() const override { return false; }
    bool queryReservedB() const override { return false; }
    void retire(RetiredObject object) override;
    RenderDeviceStatus getStatus() const override;
    // Failures only ever make the status worse: a loss may follow a failed submission.
    void noteFailure(HRESULT result);
};

// What this back end does not build answers with nothing and says so once per call.
void printNotBuilt(const char *what);

} // namespace lattice
