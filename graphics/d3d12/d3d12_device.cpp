// The one file that defines the interface identifiers vkd3d's headers declare.
#define INITGUID
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "d3d12_backend.h"

#include <vkd3d_utils.h>

namespace lattice {

// Prints an HRESULT as 32-bit hex. The cast through uint32_t keeps a negative HRESULT from being
// sign-extended into a wider unsigned long, so 0x887A0007 prints as 0x887A0007 and not as
// 0xFFFFFFFF887A0007.
void printD3D12Failure(const char *call, HRESULT result) {
    std::fprintf(stderr, "%s failed with error code 0x%lX.\n", call, static_cast<unsigned long>(uint32_t(result)));
}

// Used by the ray-tracing entry points at the end of the file; `what` starts the printed sentence,
// so it should be a capitalised noun phrase.
void printNotBuilt(const char *what) {
    std::fprintf(stderr, "%s is not built on the Direct3D 12 back end.\n", what);
}

namespace {

// vkd3d signals events itself only through this hook; vkd3d-utils owns the events.
HRESULT signalEvent(HANDLE event) { return vkd3d_signal_event(event); }

// Called by the Vulkan debug messenger that the interface constructor creates. `user` is the
// pUserData set there, the D3D12Interface itself. Only error-severity messages reach
// validation.onError, and only when a handler is set. Returning VK_FALSE tells Vulkan not to abort
// the call that triggered the message.
VKAPI_ATTR VkBool32 VKAPI_CALL onValidationMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
                                                   VkDebugUtilsMessageTypeFlagsEXT,
                                                   const VkDebugUtilsMessengerCallbackDataEXT *data, void *user) {
    const auto *renderInterface = static_cast<const D3D12Interface *>(user);
    if ((severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) && renderInterface->validation.onError) {
        renderInterface->validation.onError(data->pMessage);
    }
    return VK_FALSE;
}

// Any type not listed, such as VK_PHYSICAL_DEVICE_TYPE_OTHER, maps to UNKNOWN.
RenderDeviceType toDeviceType(VkPhysicalDeviceType type) {
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return RenderDeviceType::INTEGRATED;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return RenderDeviceType::DISCRETE;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return RenderDeviceType::VIRTUAL;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return RenderDeviceType::CPU;
    default: return RenderDeviceType::UNKNOWN;
    }
}

// What an adapter offers, read once per candidate.
struct AdapterInfo {
    VkPhysicalDeviceProperties properties{};
    // Sum of the adapter's device-local heap sizes; it stays 0 for any adapter that is not
    // discrete.
    uint64_t dedicatedVideoMemory = 0;
};

// Looks up both Vulkan entry points through the interface's loader on every call, so the
// interface's instance must already exist. Used both to name adapters at start-up and to rank
// candidates when a device is created.
AdapterInfo readAdapter(const D3D12Interface &renderInterface, VkPhysicalDevice physicalDevice) {
    AdapterInfo info;
    auto getProperties = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(
        renderInterface.getInstanceProcAddr(vkd3d_instance_get_vk_instance(renderInterface.instance),
                                            "vkGetPhysicalDeviceProperties"));
    auto getMemory = reinterpret_cast<PFN_vkGetPhysicalDeviceMemoryProperties>(
        renderInterface.getInstanceProcAddr(vkd3d_instance_get_vk_instance(renderInterface.instance),
                                            "vkGetPhysicalDeviceMemoryProperties"));
    getProperties(physicalDevice, &info.properties);
    // Only a discrete adapter has memory of its own; the others share the system's.
    if (info.properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU) {
        VkPhysicalDeviceMemoryProperties memory{};
        getMemory(physicalDevice, &memory);
        // Adds every device-local heap, so a discrete adapter with device-local heaps of 4 GiB and
        // 1 GiB reports 5 GiB.
        for (uint32_t i = 0; i < memory.memoryHeapCount; i++) {
            if (memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) {
                info.dedicatedVideoMemory += memory.memoryHeaps[i].size;
            }
        }
    }
    return info;
}

} // namespace

// ---- Interface -----------------------------------------------------------------------------

D3D12Interface::D3D12Interface(const D3D12Validation &validation) : validation(validation) {
    // Without a loader entry the constructor returns before any instance is created; the
    // destructor then has nothing to tear down.
    getInstanceProcAddr = d3d12VulkanLoaderEntry();
    if (getInstanceProcAddr == nullptr) {
        std::fprintf(stderr, "No Vulkan loader for vkd3d.\n");
        return;
    }
    // The swap chain needs the surface extensions; a machine without a window system still runs.
    static const char *const optionalExtensions[] = {"VK_KHR_surface", "VK_KHR_xlib_surface"};
    // The surface extensions reach vkd3d through info.next as optional ones; extension_count must
    // match the array's two entries.
    vkd3d_optional_instance_extensions_info optional{};
    optional.type = VKD3D_STRUCTURE_TYPE_OPTIONAL_INSTANCE_EXTENSIONS_INFO;
    optional.extensions = optionalExtensions;
    optional.extension_count = 2;
    static const char *const debugExtensions[] = {"VK_EXT_debug_utils"};
    vkd3d_instance_create_info info{};
    info.type = VKD3D_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.next = &optional;
    // vkd3d needs this hook to signal fence events, which vkd3d-utils creates.
    info.pfn_signal_event = signalEvent;
    info.wchar_size = sizeof(WCHAR);
    info.pfn_vkGetInstanceProcAddr = getInstanceProcAddr;
    // The debug-utils extension is requested as a required instance extension, unlike the optional
    // surface ones, and only when validation is on.
    if (validation.enabled) {
        info.instance_extensions = debugExtensions;
        info.instance_extension_count = 1;
    }
    // On failure `instance` is reset to null, so the destructor skips both the messenger and the
    // instance release.
    HRESULT res = vkd3d_create_instance(&info, &instance);
    if (FAILED(res)) {
        printD3D12Failure("vkd3d_create_instance", res);
        instance = nullptr;
        return;
    }
    const VkInstance vkInstance = vkd3d_instance_get_vk_instance(instance);
    if (validation.enabled) {
        // The messenger lets through only validation messages of error severity. It stores `this`
        // as user data, so the callback can reach validation.onError while the instance lives. The
        // destructor destroys it before releasing the instance.
        auto createMessenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            getInstanceProcAddr(vkInstance, "vkCreateDebugUtilsMessengerEXT"));
        VkDebugUtilsMessengerCreateInfoEXT messengerInfo{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
        messengerInfo.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
        messengerInfo.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT;
        messengerInfo.pfnUserCallback = onValidationMessage;
        messengerInfo.pUserData = this;
        // A missing or failing messenger is only reported; construction goes on without validation
        // callbacks.
        if (createMessenger == nullptr ||
            createMessenger(vkInstance, &messengerInfo, nullptr, &messenger) != VK_SUCCESS) {
            std::fprintf(stderr, "vkCreateDebugUtilsMessengerEXT failed.\n");
        }
    }
    capabilities.shaderFormat = RenderShaderFormat::DXBC;
    auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(
        getInstanceProcAddr(vkInstance, "vkEnumeratePhysicalDevices"));
    // Vulkan's two-call enumeration: the first call gets the count and the second fills the
    // vector. The second resize trims the vector if fewer devices come back, for example 3 counted
    // but 2 written leaves 2 entries.
    uint32_t count = 0;
    // If enumeration fails, physicalDevices stays empty, so every later device creation finds no
    // candidate.
    if (enumerate == nullptr || enumerate(vkInstance, &count, nullptr) != VK_SUCCESS) {
        return;
    }
    physicalDevices.resize(count);
    enumerate(vkInstance, &count, physicalDevices.data());
    physicalDevices.resize(count);
    // A software device stays listed: on a machine without a GPU it is the only one.
    for (VkPhysicalDevice physicalDevice : physicalDevices) {
        // deviceNames is filled in the same order as physicalDevices, one name per entry.
        deviceNames.emplace_back(readAdapter(*this, physicalDevice).properties.deviceName);
    }
}

// The messenger belongs to the VkInstance, so it is destroyed before the vkd3d instance loses its
// reference.
D3D12Interface::~D3D12Interface() {
    if (instance == nullptr) {
        return;
    }
    if (messenger != VK_NULL_HANDLE) {
        const VkInstance vkInstance = vkd3d_instance_get_vk_instance(instance);
        auto destroyMessenger = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            getInstanceProcAddr(vkInstance, "vkDestroyDebugUtilsMessengerEXT"));
        destroyMessenger(vkInstance, messenger, nullptr);
    }
    vkd3d_instance_decref(instance);
}

// Returns null when the new device reports itself invalid, so callers never receive a device that
// failed to find an adapter.
std::unique_ptr<RenderDevice> D3D12Interface::createDevice(const std::string &preferredDeviceName) {
    auto device = std::make_unique<D3D12Device>(this, preferredDeviceName);
    if (!device->isValid()) {
        return nullptr;
    }
    return device;
}

std::unique_ptr<RenderInterface> CreateD3D12Interface() { return CreateD3D12Interface(D3D12Validation{}); }

// Returns null if the interface could not finish construction, for example when no loader or
// instance was available.
std::unique_ptr<RenderInterface> CreateD3D12Interface(const D3D12Validation &validation) {
    auto renderInterface = std::make_unique<D3D12Interface>(validation);
    if (!renderInterface->isValid()) {
        return nullptr;
    }
    return renderInterface;
}

// ---- Descriptor heaps ----------------------------------------------------------------------

D3D12DescriptorHeapAllocator::D3D12DescriptorHeapAllocator(ID3D12Device *device, uint32_t size,
                                                           D3D12_DESCRIPTOR_HEAP_TYPE type)
    : blocks_(0) {
    // Only CBV/SRV/UAV and sampler heaps can be shader visible in D3D12; RTV and DSV heaps are
    // CPU-only.
    const bool shaderVisible =
        type == D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV || type == D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER;
    D3D12_DESCRIPTOR_HEAP_DESC desc{};
    desc.Type = type;
    desc.NumDescriptors = size;
    desc.Flags = shaderVisible ? D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE : D3D12_DESCRIPTOR_HEAP_FLAG_NONE;
    // On failure the heap is cleared and the block allocator keeps the zero size it was
    // initialised with.
    HRESULT res = device->CreateDescriptorHeap(&desc, IID_ID3D12DescriptorHeap, heap.put());
    if (FAILED(res)) {
        printD3D12Failure("CreateDescriptorHeap", res);
        heap.reset();
        return;
    }
    cpuDescriptorHandle = heap->GetCPUDescriptorHandleForHeapStart();
    // Only shader-visible heaps get a GPU start handle; for RTV and DSV heaps getGPUHandleAt has
    // no valid base.
    if (shaderVisible) {
        gpuDescriptorHandle = heap->GetGPUDescriptorHandleForHeapStart();
    }
    descriptorHandleIncrement = device->GetDescriptorHandleIncrementSize(type);
    // The block allocator gets the full capacity only once the heap exists. Its offsets are
    // descriptor indices into this heap.
    blocks_ = DescriptorBlockAllocator(size);
}

// The mutex lets several threads allocate and free descriptor ranges concurrently. The returned
// offset is the index to pass to getCPUHandleAt and getGPUHandleAt.
uint32_t D3D12DescriptorHeapAllocator::allocate(uint32_t count) {
    std::lock_guard lock(allocationMutex_);
    return blocks_.allocate(count);
}

// offset and count should describe a range that allocate returned earlier.
void D3D12DescriptorHeapAllocator::free(uint32_t offset, uint32_t count) {
    std::lock_guard lock(allocationMutex_);
    blocks_.free(offset, count);
}

// Handle = heap start + index × increment. With a start of 0x1000, an increment of 32 and index 3
// this gives 0x1060. Widening before the multiply keeps the product from overflowing 32 bits.
D3D12_CPU_DESCRIPTOR_HANDLE D3D12DescriptorHeapAllocator::getCPUHandleAt(uint32_t index) const {
    return {cpuDescriptorHandle.ptr + SIZE_T(index) * descriptorHandleIncrement};
}

D3D12_GPU_DESCRIPTOR_HANDLE D3D12DescriptorHeapAllocator::getGPUHandleAt(uint32_t index) const {
    return {gpuDescriptorHandle.ptr + UINT64(index) * descriptorHandleIncrement};
}

// ---- Device --------------------------------------------------------------------------------

D3D12Device::D3D12Device(D3D12Interface *renderInterface, const std::string &preferredDeviceName)
    : renderInterface(renderInterface) {
    // VK_KHR_swapchain is optional, so a device can still be created where presentation is
    // unavailable.
    static const char *const optionalDeviceExtensions[] = {"VK_KHR_swapchain"};
    vkd3d_optional_device_extensions_info optional{};
    optional.type = VKD3D_STRUCTURE_TYPE_OPTIONAL_DEVICE_EXTENSIONS_INFO;
    optional.extensions = optionalDeviceExtensions;
    optional.extension_count = 1;
    uint64_t chosenMemory = 0;
    // For each physical device a full vkd3d device is created to test it. Candidates that are not
    // kept are released at the end of their iteration.
    for (VkPhysicalDevice physicalDevice : renderInterface->physicalDevices) {
        vkd3d_device_create_info info{};
        info.type = VKD3D_STRUCTURE_TYPE_DEVICE_CREATE_INFO;
        info.next = &optional;
        info.minimum_feature_level = D3D_FEATURE_LEVEL_11_0;
        info.instance = renderInterface->instance;
        info.vk_physical_device = physicalDevice;
        ComRef<ID3D12Device> candidate;
        if (FAILED(vkd3d_create_device(&info, IID_ID3D12Device, candidate.put()))) {
            continue;
        }
        // The query asks for shader model 6.0. E_INVALIDARG is tolerated and treated as 6.0 below;
        // any other failure drops the candidate.
        D3D12_FEATURE_DATA_SHADER_MODEL shaderModelData{D3D_SHADER_MODEL_6_0};
        const HRESULT shaderModelResult =
            candidate->CheckFeatureSupport(D3D12_FEATURE_SHADER_MODEL, &shaderModelData, sizeof(shaderModelData));
        if (FAILED(shaderModelResult) && shaderModelResult != E_INVALIDARG) {
            continue;
        }
        // These feature reads may fail. Each success flag records whether its struct can be
        // trusted, and unread structs stay zeroed.
        D3D12_FEATURE_DATA_D3D12_OPTIONS2 options2{};
        const bool options2Read =
            SUCCEEDED(candidate->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS2, &options2, sizeof(options2)));
        D3D12_FEATURE_DATA_D3D12_OPTIONS5 options5{};
        const bool options5Read =
            SUCCEEDED(candidate->CheckFeatureSupport(D3D12_FEATURE_D3D12_OPTIONS5, &options5, sizeof(options5)));
        D3D12_FEATURE_DATA_ARCHITECTURE architecture{};
        const bool architectureRead = SUCCEEDED(
            candidate->CheckFeatureSupport(D3D12_FEATURE_ARCHITECTURE, &architecture, sizeof(architecture)));
        const AdapterInfo adapterInfo = readAdapter(*renderInterface, physicalDevice);
        const std::string name = adapterInfo.properties.deviceName;
        const bool preferred = name == preferredDeviceName;
        // The first working candidate is always taken. A later one replaces it only if it has
        // strictly more dedicated memory or its name matches the preferred one. With adapters of
        // 0, 8 GiB and 4 GiB the 8 GiB one wins, and ties keep the earlier adapter. If the 4 GiB
        // one is preferred, it is taken and the loop stops.
        if (d3d && adapterInfo.dedicatedVideoMemory <= chosenMemory && !preferred) {
            continue;
        }
        // Everything from here to the end of the loop body is rewritten on each replacement, so
        // capabilities and description always describe the final pick.
        d3d = std::move(candidate);
        adapter = physicalDevice;
        chosenMemory = adapterInfo.dedicatedVideoMemory;
        shaderModel = SUCCEEDED(shaderModelResult) ? uint32_t(shaderModelData.HighestShaderModel)
                                                   : uint32_t(D3D_SHADER_MODEL_6_0);
        // Ray tracing is not built on this back end, whatever the device reports.
        capabilities.raytracing = false;
        capabilities.raytracingStateUpdate = false;
        (void)options5Read;
        // vkd3d's sample positions are a stub that ignores the positions, so they count only
        // when the device says it has them.
        capabilities.sampleLocations = options2Read && options2.ProgrammableSamplePositionsTier > 0;
        // On a UMA device the GPU-upload heap is reported as available and emulated through the
        // custom upload pool created below.
        capabilities.uma = architectureRead && architecture.UMA;
        capabilities.gpuUploadHeap = capabilities.uma;
        gpuUploadHeapFallback = capabilities.uma;
        capabilities.geometryShader = true;
        capabilities.displayTiming = false;
        capabilities.triangleFan = false;
        capabilities.dynamicDepthBias = false;
        description.name = name;
        description.type = toDeviceType(adapterInfo.properties.deviceType);
        description.vendor = adapterInfo.properties.vendorID;
        description.driverVersion = adapterInfo.properties.driverVersion;
        description.dedicatedVideoMemory = adapterInfo.dedicatedVideoMemory;
        if (preferred) {
            break;
        }
    }
    // With no candidate the constructor stops before creating heaps or queues, leaving d3d empty.
    if (!d3d) {
        std::fprintf(stderr, "Unable to create a D3D12 device with the required features.\n");
        return;
    }
    // These capabilities are set for whichever device was chosen, without querying it.
    capabilities.descriptorIndexing = true;
    capabilities.scalarBlockLayout = true;
    capabilities.bufferDeviceAddress = true;
    capabilities.samplerMirrorClampToEdge = true;
    capabilities.presentWait = true;
    capabilities.maxTextureSize = 16384;
    // Integrated and other non-discrete adapters report 0 dedicated memory from readAdapter, so
    // preferHDR is always false for them.
    capabilities.preferHDR = description.dedicatedVideoMemory > 0x20000000ull;

    // Fixed capacities: 65536 views, 1024 samplers, and 16384 each of render-target and
    // depth-stencil descriptors.
    viewHeapAllocator =
        std::make_unique<D3D12DescriptorHeapAllocator>(d3d.get(), 65536, D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
    samplerHeapAllocator =
        std::make_unique<D3D12DescriptorHeapAllocator>(d3d.get(), 1024, D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
    colorTargetHeapAllocator =
        std::make_unique<D3D12DescriptorHeapAllocator>(d3d.get(), 16384, D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
    depthTargetHeapAllocator =
        std::make_unique<D3D12DescriptorHeapAllocator>(d3d.get(), 16384, D3D12_DESCRIPTOR_HEAP_TYPE_DSV);

    // Only UMA devices get the custom GPU-upload pool, and it is built after the descriptor heaps
    // exist.
    if (gpuUploadHeapFallback) {
        RenderPoolDesc poolDesc;
        poolDesc.heapType = RenderHeapType::GPU_UPLOAD;
        customUploadPool = std::make_unique<D3D12Pool>(this, poolDesc, true);
    }

    // This temporary direct queue exists only to read the timestamp frequency and is released when
    // the constructor returns.
    D3D12_COMMAND_QUEUE_DESC queueDesc{};
    queueDesc.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
    ComRef<ID3D12CommandQueue> queue;
    HRESULT res = d3d->CreateCommandQueue(&queueDesc, IID_ID3D12CommandQueue, queue.put());
    if (SUCCEEDED(res)) {
        res = queue->GetTimestampFrequency(&timestampFrequency);
    }
    if (FAILED(res)) {
        std::fprintf(stderr, "GetTimestampFrequency failed with error code 0x%lX. Timestamps will be inaccurate.\n",
                     static_cast<unsigned long>(uint32_t(res)));
        // With a frequency of 1 the value stays nonzero, but converted timestamps are wrong, as
        // the message says.
        timestampFrequency = 1;
    }
}

// Retired objects are released before the custom upload pool is reset. The remaining members are
// then destroyed in reverse declaration order.
D3D12Device::~D3D12Device() {
    // What was retired may still be in use until the device is idle; the queues wait on their
    // own destruction, so nothing is in flight here.
    retireQueue.releaseAll();
    customUploadPool.reset();
}

// Tests sample counts 1, 2, 4, up to 64, one per bit 0 to 6. Bit i is set when 2^i samples have at
// least one quality level, so support for 1, 2, 4 and 8 samples returns 0b1111 = 15.
uint32_t D3D12Device::getSampleCountsSupported(RenderFormat format) const {
    uint32_t counts = 0;
    for (uint32_t bit = 0; bit < 7; bit++) {
        D3D12_FEATURE_DATA_MULTISAMPLE_QUALITY_LEVELS levels{};
        levels.Format = toDXGI(format);
        levels.SampleCount = 1u << bit;
        if (SUCCEEDED(d3d->CheckFeatureSupport(D3D12_FEATURE_MULTISAMPLE_QUALITY_LEVELS, &levels, sizeof(levels))) &&
            levels.NumQualityLevels > 0) {
            counts |= 1u << bit;
        }
    }
    return counts;
}

// The retire queue holds the object until it is released later, or at the latest by releaseAll in
// the destructor.
void D3D12Device::retire(RetiredObject object) { retireQueue.retire(std::move(object)); }

RenderDeviceStatus D3D12Device::getStatus() const { return status.load(); }

// A removed or reset device maps to DEVICE_LOST, and any other failure maps to SUBMIT_FAILED.
void D3D12Device::noteFailure(HRESULT result) {
    // DXGI's device-reset code, which vkd3d's headers do not name.
    constexpr HRESULT deviceResetError = HRESULT(0x887A0007);
    const RenderDeviceStatus failure = (result == DXGI_ERROR_DEVICE_REMOVED || result == deviceResetError)
                                           ? RenderDeviceStatus::DEVICE_LOST
                                           : RenderDeviceStatus::SUBMIT_FAILED;
    RenderDeviceStatus current = status.load();
    // The loop only ever raises the status. compare_exchange_weak reloads `current` when it fails,
    // so the loop retries until the store succeeds or it sees a value already at or above
    // `failure`. It never lowers a status set by another thread.
    while (current < failure && !status.compare_exchange_weak(current, failure)) {
    }
}

} // namespace lattice

// ---- Not built on vkd3d ----------------------------------------------------------------------

namespace lattice {

// Ray tracing is not built here; capabilities.raytracing is always false. This and the next
// function print a notice and return null.
std::unique_ptr<RenderPipeline> D3D12Device::createRaytracingPipeline(const RenderRaytracingPipelineDesc &,
                                                                      const RenderPipeline *) {
    printNotBuilt("A ray-tracing pipeline");
    return nullptr;
}

std::unique_ptr<RenderAccelerationStructure> D3D12Device::createAccelerationStructure(
    const RenderAccelerationStructureDesc &) {
    printNotBuilt("An acceleration structure");
    return nullptr;
}

// This and the two setters below print a notice and leave their output structure unchanged.
void D3D12Device::setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo &, const RenderBottomLevelASMesh *, uint32_t,
                                            bool, bool) {
    printNotBuilt("Acceleration-structure build information");
}

void D3D12Device::setTopLevelASBuildInfo(RenderTopLevelASBuildInfo &, const RenderTopLevelASInstance *, uint32_t, bool,
                                         bool) {
    printNotBuilt("Acceleration-structure build information");
}

void D3D12Device::setShaderBindingTableInfo(RenderShaderBindingTableInfo &, const RenderShaderBindingGroups &,
                                            const RenderPipeline *, RenderDescriptorSet *const *) {
    printNotBuilt("A shader binding table");
}

} // namespace lattice
