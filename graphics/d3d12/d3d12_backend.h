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
