// The portability-subset feature record is among the provisional extensions.
#define VK_ENABLE_BETA_EXTENSIONS

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "lattice/vulkan_backend.h"
#include "vulkan_convert.h"


namespace lattice {

namespace {

using NameSet = std::unordered_set<std::string>;

// Usable only together with the generic surface extension; xlibSurfaceSupported is set only when
// both were found.
const char *const XlibSurfaceExtension = "VK_KHR_xlib_surface";
// Declared as a const pointer so that its own address can serve as the one-entry layer-name array
// given to vkCreateInstance.
const char *const ValidationLayer = "VK_LAYER_KHRONOS_validation";

// Window surfaces are optional: a machine without them still renders offscreen, and only a swap
// chain reports what is missing.
const NameSet vulkanRequiredInstanceExtensions = {};
const NameSet vulkanOptionalInstanceExtensions = {VK_KHR_SURFACE_EXTENSION_NAME, XlibSurfaceExtension,
                                                  VK_EXT_DEBUG_UTILS_EXTENSION_NAME};
// Checked only on the device already chosen. If that device lacks the extension, creation fails
// rather than falling back to another device.
const NameSet vulkanRequiredDeviceExtensions = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
// Each name here that the chosen device lists is enabled. Whether a capability is reported is
// decided separately from the matching feature structures.
const NameSet vulkanOptionalDeviceExtensions = {
    VK_EXT_DESCRIPTOR_INDEXING_EXTENSION_NAME,
    VK_EXT_SCALAR_BLOCK_LAYOUT_EXTENSION_NAME,
    VK_EXT_ROBUSTNESS_2_EXTENSION_NAME,
    VK_KHR_BUFFER_DEVICE_ADDRESS_EXTENSION_NAME,
    VK_KHR_SAMPLER_MIRROR_CLAMP_TO_EDGE_EXTENSION_NAME,
    VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME,
    VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME,
    VK_KHR_PIPELINE_LIBRARY_EXTENSION_NAME,
    VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME,
    VK_EXT_SAMPLE_LOCATIONS_EXTENSION_NAME,
    VK_EXT_LOAD_STORE_OP_NONE_EXTENSION_NAME,
    VK_KHR_PRESENT_ID_EXTENSION_NAME,
    VK_KHR_PRESENT_WAIT_EXTENSION_NAME,
    VK_GOOGLE_DISPLAY_TIMING_EXTENSION_NAME,
    "VK_KHR_portability_subset",
};

// Splits the available names into the missing required ones and the supported optional ones.
// Prints the missing ones and returns false when any is missing.
bool checkExtensions(const std::vector<VkExtensionProperties> &available, const NameSet &required,
                     const NameSet &optional, NameSet &supportedOptional) {
    // Starts from every required name and erases each one found, so what remains is missing. Found
    // optional names are added to the caller's set, which is not cleared first.
    NameSet missing = required;
    for (const VkExtensionProperties &ext : available) {
        missing.erase(ext.extensionName);
        if (optional.count(ext.extensionName) != 0) {
            supportedOptional.insert(ext.extensionName);
        }
    }
    for (const std::string &name : missing) {
        std::fprintf(stderr, "Missing required extension: %s.\n", name.c_str());
    }
    return missing.empty();
}

// The returned pointers refer to strings inside the two sets, and the vector is reused per thread.
// The result must be used before the next call on this thread and while both sets are alive.
std::vector<const char *> &enabledNames(const NameSet &required, const NameSet &supportedOptional) {
    thread_local std::vector<const char *> names;
    names.clear();
    for (const std::string &name : required) names.push_back(name.c_str());
    for (const std::string &name : supportedOptional) names.push_back(name.c_str());
    return names;
}

// OTHER and any unlisted value map to UNKNOWN.
RenderDeviceType toDeviceType(VkPhysicalDeviceType type) {
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return RenderDeviceType::INTEGRATED;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return RenderDeviceType::DISCRETE;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return RenderDeviceType::VIRTUAL;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return RenderDeviceType::CPU;
    default: return RenderDeviceType::UNKNOWN;
    }
}

// Relies on the Vulkan values OTHER through CPU being consecutive, 0 to 4, so any value outside
// them is rejected.
bool isKnownDeviceType(VkPhysicalDeviceType type) {
    return type >= VK_PHYSICAL_DEVICE_TYPE_OTHER && type <= VK_PHYSICAL_DEVICE_TYPE_CPU;
}

// Standard two-call enumeration: first the count, then the data. The resize keeps only what the
// second call wrote. A null layer lists the extensions of the implementation and of implicit
// layers.
std::vector<VkExtensionProperties> instanceExtensions(const char *layer) {
    uint32_t count = 0;
    vkEnumerateInstanceExtensionProperties(layer, &count, nullptr);
    std::vector<VkExtensionProperties> available(count);
    vkEnumerateInstanceExtensionProperties(layer, &count, available.data());
    available.resize(count);
    return available;
}

bool layerInstalled(const char *name) {
    uint32_t count = 0;
    vkEnumerateInstanceLayerProperties(&count, nullptr);
    std::vector<VkLayerProperties> layers(count);
    vkEnumerateInstanceLayerProperties(&count, layers.data());
    layers.resize(count);
    return std::any_of(layers.begin(), layers.end(),
                       [name](const VkLayerProperties &layer) { return std::strcmp(layer.layerName, name) == 0; });
}

// Maps the highest severity bit present to the layer's own level and passes the text on. A message
// is dropped when it has no text or there is no handler. Returning VK_FALSE lets the call that
// raised the message go on, as the debug utils rules expect of applications.
VkBool32 VKAPI_PTR forwardMessage(VkDebugUtilsMessageSeverityFlagBitsEXT severity, VkDebugUtilsMessageTypeFlagsEXT,
                                  const VkDebugUtilsMessengerCallbackDataEXT *data, void *userData) {
    // userData is the interface's own validation member, set at messenger creation.
    const auto *validation = static_cast<const VulkanValidation *>(userData);
    if (validation->onMessage && data != nullptr && data->pMessage != nullptr) {
        const VulkanMessageSeverity level =
            (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT) != 0 ? VulkanMessageSeverity::ERROR
            : (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT) != 0 ? VulkanMessageSeverity::WARNING
            : (severity & VK_DEBUG_UTILS_MESSAGE_SEVERITY_INFO_BIT_EXT) != 0 ? VulkanMessageSeverity::INFO
                                                                              : VulkanMessageSeverity::VERBOSE;
        validation->onMessage(level, data->pMessage);
    }
    return VK_FALSE;
}

} // namespace

// ---- Interface -----------------------------------------------------------------------------

VulkanInterface::VulkanInterface(const VulkanValidation &validationWanted) : validation(validationWanted) {
    appInfo.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    appInfo.pApplicationName = "lattice";
    appInfo.applicationVersion = VK_MAKE_VERSION(1, 0, 0);
    appInfo.pEngineName = "lattice";
    appInfo.engineVersion = VK_MAKE_VERSION(1, 0, 0);
    appInfo.apiVersion = VK_API_VERSION_1_2;

    // volk must locate the loader before any Vulkan call; on failure the constructor returns
    // before any instance is made.
    VkResult res = volkInitialize();
    if (res != VK_SUCCESS) {
        std::fprintf(stderr, "volkInitialize failed with error code 0x%X.\n", static_cast<uint32_t>(res));
        return;
    }

    std::vector<VkExtensionProperties> available = instanceExtensions(nullptr);
    if (validation.enabled) {
        // If validation was asked for but the layer cannot be loaded, interface creation stops
        // rather than running without validation.
        if (!layerInstalled(ValidationLayer)) {
            std::fprintf(stderr, "Validation layer %s is not installed.\n", ValidationLayer);
            return;
        }
        // The layer brings debug utils itself where the loader's drivers do not.
        const std::vector<VkExtensionProperties> layerExtensions = instanceExtensions(ValidationLayer);
        // Names may now repeat. checkExtensions works on sets, so repeats do no harm.
        available.insert(available.end(), layerExtensions.begin(), layerExtensions.end());
    }

    NameSet supportedOptional;
    if (!checkExtensions(available, vulkanRequiredInstanceExtensions, vulkanOptionalInstanceExtensions,
                         supportedOptional)) {
        std::fprintf(stderr, "Unable to create instance. Required extensions are missing.\n");
        return;
    }
    xlibSurfaceSupported =
        supportedOptional.count(VK_KHR_SURFACE_EXTENSION_NAME) != 0 && supportedOptional.count(XlibSurfaceExtension) != 0;
    debugUtilsSupported = supportedOptional.count(VK_EXT_DEBUG_UTILS_EXTENSION_NAME) != 0;

    // The name pointers stay valid until the next enabledNames call on this thread;
    // vkCreateInstance below reads them before that.
    const std::vector<const char *> &names = enabledNames(vulkanRequiredInstanceExtensions, supportedOptional);
    VkInstanceCreateInfo createInfo{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    createInfo.pApplicationInfo = &appInfo;
    createInfo.enabledExtensionCount = uint32_t(names.size());
    createInfo.ppEnabledExtensionNames = names.data();

    // Synchronisation validation is off by default in the layer; hazards are what it is for here.
    const VkValidationFeatureEnableEXT enables[] = {VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT};
    VkValidationFeaturesEXT features{VK_STRUCTURE_TYPE_VALIDATION_FEATURES_EXT};
    features.enabledValidationFeatureCount = 1;
    features.pEnabledValidationFeatures = enables;
    VkDebugUtilsMessengerCreateInfoEXT messengerInfo{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    // Only warnings and errors reach forwardMessage through this messenger setup.
    messengerInfo.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    messengerInfo.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    messengerInfo.pfnUserCallback = forwardMessage;
    // The callback reads the onMessage handler through this pointer. The messenger must therefore
    // be gone before the interface, and the destructor destroys it before the instance.
    messengerInfo.pUserData = &validation;
    const bool withMessenger = validation.enabled && debugUtilsSupported;
    if (validation.enabled) {
        createInfo.enabledLayerCount = 1;
        createInfo.ppEnabledLayerNames = &ValidationLayer;
        // Chaining the messenger info into instance creation also reports messages from
        // vkCreateInstance and vkDestroyInstance themselves, when the separate messenger does not
        // exist yet or is already gone.
        features.pNext = withMessenger ? &messengerInfo : nullptr;
        createInfo.pNext = &features;
    }

    res = vkCreateInstance(&createInfo, nullptr, &instance);
    if (res != VK_SUCCESS) {
        instance = VK_NULL_HANDLE;
        reportVkFailure("vkCreateInstance", res);
        return;
    }

    // Loads the instance-level entry points. Every instance call after this, including messenger
    // creation and device enumeration, goes through them.
    volkLoadInstance(instance);
    capabilities.shaderFormat = RenderShaderFormat::SPIRV;
    if (withMessenger) {
        // A messenger that cannot be made is reported, and the instance stays usable.
        res = vkCreateDebugUtilsMessengerEXT(instance, &messengerInfo, nullptr, &messenger);
        if (res != VK_SUCCESS) {
            messenger = VK_NULL_HANDLE;
            reportVkFailure("vkCreateDebugUtilsMessengerEXT", res);
        }
    }

    uint32_t deviceCount = 0;
    vkEnumeratePhysicalDevices(instance, &deviceCount, nullptr);
    std::vector<VkPhysicalDevice> devices(deviceCount);
    vkEnumeratePhysicalDevices(instance, &deviceCount, devices.data());
    // Only devices with a listed Vulkan device type are named; others are left out of deviceNames.
    for (uint32_t i = 0; i < deviceCount; i++) {
        VkPhysicalDeviceProperties properties{};
        vkGetPhysicalDeviceProperties(devices[i], &properties);
        if (isKnownDeviceType(properties.deviceType)) {
            deviceNames.emplace_back(properties.deviceName);
        }
    }
}

// The messenger belongs to the instance, so it is destroyed first.
VulkanInterface::~VulkanInterface() {
    if (messenger != VK_NULL_HANDLE) {
        vkDestroyDebugUtilsMessengerEXT(instance, messenger, nullptr);
    }
    if (instance != VK_NULL_HANDLE) {
        vkDestroyInstance(instance, nullptr);
    }
}

// Callers get null instead of an unusable device; dropping it runs the device destructor, which
// frees whatever was made.
std::unique_ptr<RenderDevice> VulkanInterface::createDevice(const std::string &preferredDeviceName) {
    auto device = std::make_unique<VulkanDevice>(this, preferredDeviceName);
    if (!device->isValid()) {
        return nullptr;
    }
    return device;
}

const std::vector<std::string> &VulkanInterface::getDeviceNames() const { return deviceNames; }

const RenderInterfaceCapabilities &VulkanInterface::getCapabilities() const { return capabilities; }

// Uses a default-constructed validation setting.
std::unique_ptr<RenderInterface> CreateVulkanInterface() { return CreateVulkanInterface(VulkanValidation{}); }

std::unique_ptr<RenderInterface> CreateVulkanInterface(const VulkanValidation &validation) {
    auto renderInterface = std::make_unique<VulkanInterface>(validation);
    if (!renderInterface->isValid()) {
        return nullptr;
    }
    return renderInterface;
}

// ---- Device --------------------------------------------------------------------------------

VulkanDevice::VulkanDevice(VulkanInterface *renderInterface, const std::string &preferredDeviceName)
    : renderInterface(renderInterface) {
    // The device list is enumerated again here, so the chosen index refers to this fresh list and
    // not to deviceNames, which leaves out unknown types.
    VkInstance instance = renderInterface->instance;
    uint32_t deviceCount = 0;
    vkEnumeratePhysicalDevices(instance, &deviceCount, nullptr);
    std::vector<VkPhysicalDevice> devices(deviceCount);
    vkEnumeratePhysicalDevices(instance, &deviceCount, devices.data());
    devices.resize(deviceCount);
    if (devices.empty()) {
        std::fprintf(stderr, "Unable to find devices that support Vulkan.\n");
        return;
    }

    std::vector<VulkanDeviceCandidate> candidates;
    // Properties are kept for each device so that the chosen index can fill the description
    // without another query.
    std::vector<VkPhysicalDeviceProperties> allProperties(devices.size());
    for (size_t i = 0; i < devices.size(); i++) {
        vkGetPhysicalDeviceProperties(devices[i], &allProperties[i]);
        candidates.push_back({allProperties[i].deviceName, allProperties[i].deviceType});
    }
    // -1 from the selection rule means no candidate qualified.
    const int chosen = choosePhysicalDevice(candidates, preferredDeviceName);
    if (chosen < 0) {
        std::fprintf(stderr, "Unable to find a device with the required features.\n");
        return;
    }
    physicalDevice = devices[chosen];
    description.name = allProperties[chosen].deviceName;
    description.type = toDeviceType(allProperties[chosen].deviceType);
    description.vendor = allProperties[chosen].vendorID;
    description.driverVersion = allProperties[chosen].driverVersion;

    uint32_t extensionCount = 0;
    vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &extensionCount, nullptr);
    std::vector<VkExtensionProperties> available(extensionCount);
    vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &extensionCount, available.data());
    available.resize(extensionCount);
    NameSet supported;
    if (!checkExtensions(available, vulkanRequiredDeviceExtensions, vulkanOptionalDeviceExtensions, supported)) {
        std::fprintf(stderr, "Unable to create device. Required extensions are missing.\n");
        return;
    }
    // Answers only for optional names the device supports.
    auto has = [&](const char *name) { return supported.count(name) != 0; };

    // Kept for its limits, which are read later for sample counts and the maximum texture size.
    vkGetPhysicalDeviceProperties(physicalDevice, &physicalDeviceProperties);

    // Query every optional feature structure the supported extensions offer.
    VkPhysicalDeviceDescriptorIndexingFeatures indexingFeatures{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES};
    VkPhysicalDeviceScalarBlockLayoutFeatures scalarFeatures{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SCALAR_BLOCK_LAYOUT_FEATURES};
    VkPhysicalDevicePresentIdFeaturesKHR presentIdFeatures{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR};
    VkPhysicalDevicePresentWaitFeaturesKHR presentWaitFeatures{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR};
    VkPhysicalDeviceRobustness2FeaturesEXT robustnessFeatures{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT};
    VkPhysicalDeviceBufferDeviceAddressFeatures addressFeatures{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES};
    VkPhysicalDevicePortabilitySubsetFeaturesKHR portabilityFeatures{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PORTABILITY_SUBSET_FEATURES_KHR};
    VkPhysicalDeviceRayTracingPipelineFeaturesKHR rtPipelineFeatures{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR};
    VkPhysicalDeviceAccelerationStructureFeaturesKHR asFeatures{
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR};

    const bool presentSupported = has(VK_KHR_PRESENT_ID_EXTENSION_NAME) && has(VK_KHR_PRESENT_WAIT_EXTENSION_NAME);
    const bool rtSupported =
        has(VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME) && has(VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME);

    void *queryChain = nullptr;
    // Prepends a structure: its pNext takes the old head, and it becomes the new head. The same
    // structures are chained twice, first for the query and then for creation. Re-chaining
    // overwrites each pNext, so the second chain starts from null and reaches only the structures
    // chained again.
    auto chain = [](void *&head, auto &feature) {
        feature.pNext = head;
        head = &feature;
    };
    if (has(VK_EXT_DESCRIPTOR_INDEXING_EXTENSION_NAME)) chain(queryChain, indexingFeatures);
    if (has(VK_EXT_SCALAR_BLOCK_LAYOUT_EXTENSION_NAME)) chain(queryChain, scalarFeatures);
    if (presentSupported) {
        chain(queryChain, presentIdFeatures);
        chain(queryChain, presentWaitFeatures);
    }
    if (has(VK_EXT_ROBUSTNESS_2_EXTENSION_NAME)) chain(queryChain, robustnessFeatures);
    if (has(VK_KHR_BUFFER_DEVICE_ADDRESS_EXTENSION_NAME)) chain(queryChain, addressFeatures);
    if (has("VK_KHR_portability_subset")) chain(queryChain, portabilityFeatures);
    if (rtSupported) {
        chain(queryChain, rtPipelineFeatures);
        chain(queryChain, asFeatures);
    }
    VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    features.pNext = queryChain;
    // Fills the core feature set and every structure on the query chain in one call.
    vkGetPhysicalDeviceFeatures2(physicalDevice, &features);

    if (rtSupported) {
        rtPipelineProperties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_PROPERTIES_KHR;
        VkPhysicalDeviceProperties2 properties{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
        properties.pNext = &rtPipelineProperties;
        vkGetPhysicalDeviceProperties2(physicalDevice, &properties);
        // Leaves the stored properties without a chain pointer.
        rtPipelineProperties.pNext = nullptr;
    }
    if (has(VK_EXT_SAMPLE_LOCATIONS_EXTENSION_NAME)) {
        sampleLocationProperties.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLE_LOCATIONS_PROPERTIES_EXT;
        VkPhysicalDeviceProperties2 properties{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
        properties.pNext = &sampleLocationProperties;
        vkGetPhysicalDeviceProperties2(physicalDevice, &properties);
        sampleLocationProperties.pNext = nullptr;
    }

    // Only structures whose key features are present join the creation chain, with every value
    // the device reported in them.
    void *enableChain = nullptr;
    // Ray tracing is enabled only when the pipeline and acceleration-structure features are both
    // present; if either is missing, both are left off.
    const bool rtEnabled = rtSupported && rtPipelineFeatures.rayTracingPipeline && asFeatures.accelerationStructure;
    if (rtEnabled) {
        chain(enableChain, rtPipelineFeatures);
        chain(enableChain, asFeatures);
    }
    // These three features support the partially bound, variable-count last binding that
    // VulkanDescriptorSetLayout creates for a boundless range.
    const bool indexingEnabled = has(VK_EXT_DESCRIPTOR_INDEXING_EXTENSION_NAME) &&
                                 indexingFeatures.descriptorBindingPartiallyBound &&
                                 indexingFeatures.descriptorBindingVariableDescriptorCount &&
                                 indexingFeatures.runtimeDescriptorArray;
    if (indexingEnabled) chain(enableChain, indexingFeatures);
    const bool scalarEnabled = has(VK_EXT_SCALAR_BLOCK_LAYOUT_EXTENSION_NAME) && scalarFeatures.scalarBlockLayout;
    if (scalarEnabled) chain(enableChain, scalarFeatures);
    const bool presentWaitEnabled = presentSupported && presentIdFeatures.presentId && presentWaitFeatures.presentWait;
    if (presentWaitEnabled) {
        chain(enableChain, presentIdFeatures);
        chain(enableChain, presentWaitFeatures);
    }
    // This member also decides whether the 16-byte buffer at the end of the constructor is made.
    nullDescriptorSupported = has(VK_EXT_ROBUSTNESS_2_EXTENSION_NAME) && robustnessFeatures.nullDescriptor;
    if (nullDescriptorSupported) chain(enableChain, robustnessFeatures);
    const bool addressEnabled = has(VK_KHR_BUFFER_DEVICE_ADDRESS_EXTENSION_NAME) && addressFeatures.bufferDeviceAddress;
    if (addressEnabled) chain(enableChain, addressFeatures);
    // A device that lists the portability subset must have it enabled. Its feature record is
    // therefore chained whenever the extension is present, holding the values the device reported.
    if (has("VK_KHR_portability_subset")) chain(enableChain, portabilityFeatures);

    uint32_t familyCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, nullptr);
    std::vector<VkQueueFamilyProperties> families(familyCount);
    vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, families.data());
    families.resize(familyCount);
    // picks holds the DIRECT, COMPUTE and COPY families in that order; the same family may appear
    // more than once.
    const std::array<uint32_t, 3> picks = chooseQueueFamilies(families);
    std::copy(picks.begin(), picks.end(), queueFamilyIndices);

    // One entry per family, so queueFamilies can be indexed by family number; families that were
    // not picked stay empty.
    queueFamilies.resize(families.size());
    // Four priorities cover the largest number of queues requested from one family.
    static const float priorities[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    std::vector<VkDeviceQueueCreateInfo> queueInfos;
    // Walking the families instead of the picks gives each family a single create info, even when
    // it was picked twice. Device creation requires each family to appear only once.
    for (uint32_t family = 0; family < families.size(); family++) {
        if (std::find(picks.begin(), picks.end(), family) == picks.end()) {
            continue;
        }
        VkDeviceQueueCreateInfo info{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
        info.queueFamilyIndex = family;
        // Example: a family with 16 queues gets 4, and a family with 1 queue gets 1.
        info.queueCount = std::min(families[family].queueCount, 4u);
        info.pQueuePriorities = priorities;
        queueInfos.push_back(info);
        queueFamilies[family].resize(info.queueCount);
    }

    // Every supported optional extension is enabled, including those whose features were not
    // chained, such as ray tracing when its features are absent.
    const std::vector<const char *> &names = enabledNames(vulkanRequiredDeviceExtensions, supported);
    VkDeviceCreateInfo createInfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    createInfo.pNext = enableChain;
    createInfo.queueCreateInfoCount = uint32_t(queueInfos.size());
    createInfo.pQueueCreateInfos = queueInfos.data();
    createInfo.enabledExtensionCount = uint32_t(names.size());
    createInfo.ppEnabledExtensionNames = names.data();
    // Every core feature the device reported is enabled as is. The extension structures travel on
    // enableChain and not on features.pNext.
    createInfo.pEnabledFeatures = &features.features;
    VkResult res = vkCreateDevice(physicalDevice, &createInfo, nullptr, &device);
    if (res != VK_SUCCESS) {
        device = VK_NULL_HANDLE;
        reportVkFailure("vkCreateDevice", res);
        return;
    }

    // The inner loop skips the empty entries of families that were not picked.
    for (uint32_t family = 0; family < queueFamilies.size(); family++) {
        for (uint32_t i = 0; i < queueFamilies[family].size(); i++) {
            vkGetDeviceQueue(device, family, i, &queueFamilies[family][i].queue);
        }
    }

    // Needs the created device handle, so it is made after vkCreateDevice.
    allocator = std::make_unique<VulkanAllocator>(physicalDevice, device, addressEnabled);

    const VkPhysicalDeviceMemoryProperties &memory = allocator->memoryProperties();
    bool umaCandidate = false;
    // dedicatedVideoMemory ends as the size of the largest device-local heap, not the sum. For
    // example, device-local heaps of 8 GiB and 256 MiB give 8 GiB.
    for (uint32_t i = 0; i < memory.memoryHeapCount; i++) {
        if (memory.memoryHeaps[i].flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) {
            description.dedicatedVideoMemory = std::max(description.dedicatedVideoMemory, memory.memoryHeaps[i].size);
        }
    }
    // Host writes reach GPU_UPLOAD memory without flushes only when it is coherent too.
    const VkMemoryPropertyFlags umaFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT |
                                           VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    // A single memory type with all three flags is enough.
    for (uint32_t i = 0; i < memory.memoryTypeCount; i++) {
        if ((memory.memoryTypes[i].propertyFlags & umaFlags) == umaFlags) {
            umaCandidate = true;
        }
    }

    capabilities.geometryShader = features.features.geometryShader;
    capabilities.raytracing = rtEnabled;
    capabilities.raytracingStateUpdate = false;
    // The sample counts are read from the device only when the sample locations extension is
    // present.
    capabilities.sampleLocations = sampleLocationProperties.sampleLocationSampleCounts != 0;
    capabilities.descriptorIndexing = indexingEnabled;
    capabilities.scalarBlockLayout = scalarEnabled;
    capabilities.bufferDeviceAddress = addressEnabled;
    capabilities.samplerMirrorClampToEdge = has(VK_KHR_SAMPLER_MIRROR_CLAMP_TO_EDGE_EXTENSION_NAME);
    capabilities.presentWait = presentWaitEnabled;
    capabilities.displayTiming = has(VK_GOOGLE_DISPLAY_TIMING_EXTENSION_NAME);
    capabilities.maxTextureSize = physicalDeviceProperties.limits.maxImageDimension2D;
    // 0x20000000 bytes is 512 MiB; more dedicated memory than that sets preferHDR.
    capabilities.preferHDR = description.dedicatedVideoMemory > 0x20000000ull;
    capabilities.triangleFan = true;
    capabilities.dynamicDepthBias = true;
    // Memory that is device-local, host-visible and coherent counts as unified only on an
    // integrated device. The upload heap capability follows the same answer.
    capabilities.uma = umaCandidate && description.type == RenderDeviceType::INTEGRATED;
    capabilities.gpuUploadHeap = capabilities.uma;

    loadStoreOpNoneSupported = has(VK_EXT_LOAD_STORE_OP_NONE_EXTENSION_NAME);

    // Without null descriptors, the device keeps a 16-byte vertex buffer of its own.
    if (!nullDescriptorSupported) {
        nullBuffer = createBuffer(RenderBufferDesc::Make(16, RenderHeapType::DEFAULT, RenderBufferFlag::VERTEX));
    }
}

VulkanDevice::~VulkanDevice() {
    if (device != VK_NULL_HANDLE) {
        // What was retired may still be in use until the device is idle.
        vkDeviceWaitIdle(device);
    }
    // Retired objects, the 16-byte buffer and the allocator all hold device resources, so they are
    // released before vkDestroyDevice.
    retireQueue.releaseAll();
    nullBuffer.reset();
    allocator.reset();
    if (device != VK_NULL_HANDLE) {
        vkDestroyDevice(device, nullptr);
    }
}

// Indices follow the order that chooseQueueFamilies returns; any type other than COMPUTE or COPY
// uses the DIRECT family.
uint32_t VulkanDevice::queueFamilyIndexFor(RenderCommandListType type) const {
    switch (type) {
    case RenderCommandListType::COMPUTE: return queueFamilyIndices[1];
    case RenderCommandListType::COPY: return queueFamilyIndices[2];
    default: return queueFamilyIndices[0];
    }
}

// A factory hands out an object only when its API handle exists, so the caller learns of the
// failure at once and cannot bind a half-made object later.
template <typename Base, typename T>
static std::unique_ptr<Base> madeOrNull(std::unique_ptr<T> object, bool valid) {
    // Returning null destroys the object here, so its destructor releases whatever handles it did
    // create.
    if (!valid) {
        return nullptr;
    }
    return object;
}

std::unique_ptr<RenderDescriptorSet> VulkanDevice::createDescriptorSet(const RenderDescriptorSetDesc &desc) {
    auto set = std::make_unique<VulkanDescriptorSet>(this, desc);
    const bool valid = set->descriptorSet != VK_NULL_HANDLE;
    // The set counts as made only once its descriptor set is allocated. A failed layout or pool
    // also leaves it unallocated, because the set's constructor stops early.
    return madeOrNull<RenderDescriptorSet>(std::move(set), valid);
}

std::unique_ptr<RenderShader> VulkanDevice::createShader(const void *data, uint64_t size, const char *entryPointName,
                                                         RenderShaderFormat format) {
    auto shader = std::make_unique<VulkanShader>(this, data, size, entryPointName, format);
    const bool valid = shader->shaderModule != VK_NULL_HANDLE;
    return madeOrNull<RenderShader>(std::move(shader), valid);
}

std::unique_ptr<RenderSampler> VulkanDevice::createSampler(const RenderSamplerDesc &desc) {
    auto sampler = std::make_unique<VulkanSampler>(this, desc);
    const bool valid = sampler->sampler != VK_NULL_HANDLE;
    return madeOrNull<RenderSampler>(std::move(sampler), valid);
}

std::unique_ptr<RenderPipeline> VulkanDevice::createComputePipeline(const RenderComputePipelineDesc &desc) {
    auto pipeline = std::make_unique<VulkanComputePipeline>(this, desc);
    const bool valid = pipeline->pipeline != VK_NULL_HANDLE;
    return madeOrNull<RenderPipeline>(std::move(pipeline), valid);
}

std::unique_ptr<RenderPipeline> VulkanDevice::createGraphicsPipeline(const RenderGraphicsPipelineDesc &desc) {
    auto pipeline = std::make_unique<VulkanGraphicsPipeline>(this, desc);
    const bool valid = pipeline->pipeline != VK_NULL_HANDLE;
    return madeOrNull<RenderPipeline>(std::move(pipeline), valid);
}

std::unique_ptr<RenderPipeline> VulkanDevice::createRaytracingPipeline(const RenderRaytracingPipelineDesc &desc,
                                                                       const RenderPipeline *previousPipeline) {
    auto pipeline = std::make_unique<VulkanRaytracingPipeline>(this, desc, previousPipeline);
    const bool valid = pipeline->pipeline != VK_NULL_HANDLE;
    return madeOrNull<RenderPipeline>(std::move(pipeline), valid);
}

std::unique_ptr<RenderCommandQueue> VulkanDevice::createCommandQueue(RenderCommandListType type) {
    auto queue = std::make_unique<VulkanCommandQueue>(this, type);
    const bool valid = queue->hardwareQueue != nullptr;
    return madeOrNull<RenderCommandQueue>(std::move(queue), valid);
}

std::unique_ptr<RenderBuffer> VulkanDevice::createBuffer(const RenderBufferDesc &desc) {
    auto buffer = std::make_unique<VulkanBuffer>(this, nullptr, desc);
    const bool valid = buffer->buffer != VK_NULL_HANDLE;
    return madeOrNull<RenderBuffer>(std::move(buffer), valid);
}

std::unique_ptr<RenderTexture> VulkanDevice::createTexture(const RenderTextureDesc &desc) {
    auto texture = std::make_unique<VulkanTexture>(this, nullptr, desc);
    // A texture counts as made only with both its image and its default view.
    const bool valid = texture->image != VK_NULL_HANDLE && texture->imageView != VK_NULL_HANDLE;
    return madeOrNull<RenderTexture>(std::move(texture), valid);
}

std::unique_ptr<RenderAccelerationStructure> VulkanDevice::createAccelerationStructure(
    const RenderAccelerationStructureDesc &desc) {
    auto structure = std::make_unique<VulkanAccelerationStructure>(this, desc);
    const bool valid = structure->accelerationStructure != VK_NULL_HANDLE;
    return madeOrNull<RenderAccelerationStructure>(std::move(structure), valid);
}

std::unique_ptr<RenderPool> VulkanDevice::createPool(const RenderPoolDesc &desc) {
    auto pool = std::make_unique<VulkanPool>(this, desc);
    const bool valid = pool->pool != nullptr;
    return madeOrNull<RenderPool>(std::move(pool), valid);
}

std::unique_ptr<RenderPipelineLayout> VulkanDevice::createPipelineLayout(const RenderPipelineLayoutDesc &desc) {
    auto layout = std::make_unique<VulkanPipelineLayout>(this, desc);
    const bool valid = layout->pipelineLayout != VK_NULL_HANDLE;
    return madeOrNull<RenderPipelineLayout>(std::move(layout), valid);
}

std::unique_ptr<RenderCommandFence> VulkanDevice::createCommandFence() {
    auto fence = std::make_unique<VulkanCommandFence>(this);
    const bool valid = fence->fence != VK_NULL_HANDLE;
    return madeOrNull<RenderCommandFence>(std::move(fence), valid);
}

std::unique_ptr<RenderCommandSemaphore> VulkanDevice::createCommandSemaphore() {
    auto semaphore = std::make_unique<VulkanCommandSemaphore>(this);
    const bool valid = semaphore->semaphore != VK_NULL_HANDLE;
    return madeOrNull<RenderCommandSemaphore>(std::move(semaphore), valid);
}

std::unique_ptr<RenderFramebuffer> VulkanDevice::createFramebuffer(const RenderFramebufferDesc &desc) {
    auto framebuffer = std::make_unique<VulkanFramebuffer>(this, desc);
    const bool valid = framebuffer->framebuffer != VK_NULL_HANDLE;
    return madeOrNull<RenderFramebuffer>(std::move(framebuffer), valid);
}

std::unique_ptr<RenderQueryPool> VulkanDevice::createQueryPool(uint32_t queryCount) {
    auto pool = std::make_unique<VulkanQueryPool>(this, queryCount);
    const bool valid = pool->queryPool != VK_NULL_HANDLE;
    return madeOrNull<RenderQueryPool>(std::move(pool), valid);
}

const RenderDeviceCapabilities &VulkanDevice::getCapabilities() const { return capabilities; }

const RenderDeviceDescription &VulkanDevice::getDescription() const { return description; }

uint32_t VulkanDevice::getSampleCountsSupported(RenderFormat format) const {
    // The three depth formats use the depth sample-count limit, and every other format uses the
    // colour limit. The result is a bit mask of the supported sample counts.
    if (format == RenderFormat::D32_FLOAT || format == RenderFormat::D32_FLOAT_S8_UINT ||
        format == RenderFormat::D16_UNORM) {
        return physicalDeviceProperties.limits.framebufferDepthSampleCounts;
    }
    return physicalDeviceProperties.limits.framebufferColorSampleCounts;
}

bool VulkanDevice::queryReservedA() const { return false; }

bool VulkanDevice::queryReservedB() const { return false; }

// Retired objects are released in the destructor, after the device has gone idle.
void VulkanDevice::retire(RetiredObject object) { retireQueue.retire(std::move(object)); }

RenderDeviceStatus VulkanDevice::getStatus() const { return status.load(); }

void VulkanDevice::noteFailure(VkResult result) {
    // Device loss is told apart; every other failing result counts as a failed submission.
    const RenderDeviceStatus failure = result == VK_ERROR_DEVICE_LOST ? RenderDeviceStatus::DEVICE_LOST
                                                                      : RenderDeviceStatus::SUBMIT_FAILED;
    RenderDeviceStatus current = status.load();
    // The status only moves to a later enum value; if it already holds the same value or a later
    // one, nothing changes. compare_exchange_weak reloads current when it fails, so the loop
    // retries until the swap succeeds or the stored status is no longer below failure.
    while (current < failure && !status.compare_exchange_weak(current, failure)) {
    }
}

void VulkanDevice::setObjectName(VkObjectType type, uint64_t handle, const std::string &name) const {
    // Naming is skipped when debug utils were not enabled, when the entry point was not loaded, or
    // when the handle is null, so callers can name objects without checking first.
    if (!renderInterface->debugUtilsSupported || vkSetDebugUtilsObjectNameEXT == nullptr || handle == 0) {
        return;
    }
    VkDebugUtilsObjectNameInfoEXT info{VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT};
    info.objectType = type;
    info.objectHandle = handle;
    info.pObjectName = name.c_str();
    vkSetDebugUtilsObjectNameEXT(device, &info);
}

} // namespace lattice
