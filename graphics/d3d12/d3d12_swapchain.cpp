// The swap chain, and the only file of the back end that sees volk: vkd3d reaches the driver
// through the loader entry volk found, so both back ends share one loader, and the swap chain
// makes its surface through the same entry.
#include <volk.h>

#include <algorithm>
#include <cstdio>

#include "d3d12_backend.h"
// The surface is made as the Vulkan back end makes its own.
#include "../vulkan/vulkan_window.h"

#include <vkd3d_utils.h>

namespace lattice {

// Returns the loader entry volk found, loading the Vulkan loader through volkInitialize on the
// first call only; later calls see the pointer already set and return it directly. Gives nullptr
// when no loader can be loaded.
PFN_vkGetInstanceProcAddr d3d12VulkanLoaderEntry() {
    if (vkGetInstanceProcAddr == nullptr && volkInitialize() != VK_SUCCESS) {
        return nullptr;
    }
    return vkGetInstanceProcAddr;
}

namespace {

// Only the two out-of-memory results become E_OUTOFMEMORY; every other code becomes E_FAIL,
// including VK_SUCCESS when a caller reports a failure that Vulkan did not flag, such as a swap
// chain with zero images.
HRESULT toHRESULT(VkResult res) {
    return res == VK_ERROR_OUT_OF_HOST_MEMORY || res == VK_ERROR_OUT_OF_DEVICE_MEMORY ? E_OUTOFMEMORY : E_FAIL;
}

// Looks up an instance-level function by name and casts it to the caller's pointer type; a name
// the instance does not provide leaves the entry null.
template <typename T>
void instanceEntry(PFN_vkGetInstanceProcAddr getProcAddr, VkInstance instance, const char *name, T &entry) {
    entry = reinterpret_cast<T>(getProcAddr(instance, name));
}

// The same for device-level functions through vkGetDeviceProcAddr, so the pointers dispatch to the
// device vkd3d created.
template <typename T>
void deviceEntry(PFN_vkGetDeviceProcAddr getProcAddr, VkDevice device, const char *name, T &entry) {
    entry = reinterpret_cast<T>(getProcAddr(device, name));
}

} // namespace

// Builds everything but the Vulkan swap chain itself, which resize makes later. Each failure
// prints a message and returns early, leaving the members set after it at their initial values;
// createSwapChain checks isValid before handing the chain out.
D3D12SwapChain::D3D12SwapChain(D3D12CommandQueue *commandQueue, const RenderSwapChainDesc &desc)
    : desc(desc), commandQueue(commandQueue), nativeFormat(toDXGI(desc.format)) {
    D3D12Device *d3dDevice = commandQueue->device;
    // The instance, physical device and device all come from vkd3d, so the surface and swap chain
    // belong to the same Vulkan objects the Direct3D 12 queue submits to.
    const PFN_vkGetInstanceProcAddr getProcAddr = d3dDevice->renderInterface->getInstanceProcAddr;
    instance = vkd3d_instance_get_vk_instance(d3dDevice->renderInterface->instance);
    physicalDevice = vkd3d_get_vk_physical_device(d3dDevice->d3d.get());
    device = vkd3d_get_vk_device(d3dDevice->d3d.get());
    instanceEntry(getProcAddr, instance, "vkDestroySurfaceKHR", vk.destroySurface);
    instanceEntry(getProcAddr, instance, "vkGetPhysicalDeviceSurfaceSupportKHR", vk.getSurfaceSupport);
    instanceEntry(getProcAddr, instance, "vkGetPhysicalDeviceSurfaceCapabilitiesKHR", vk.getSurfaceCapabilities);
    instanceEntry(getProcAddr, instance, "vkGetPhysicalDeviceSurfaceFormatsKHR", vk.getSurfaceFormats);
    instanceEntry(getProcAddr, instance, "vkGetPhysicalDeviceSurfacePresentModesKHR", vk.getPresentModes);
    // vkGetDeviceProcAddr is itself fetched through the instance entry; if it is missing, every
    // device entry stays null and the check below fails on createSwapchain.
    PFN_vkGetDeviceProcAddr getDeviceProcAddr = nullptr;
    instanceEntry(getProcAddr, instance, "vkGetDeviceProcAddr", getDeviceProcAddr);
    if (getDeviceProcAddr != nullptr) {
        deviceEntry(getDeviceProcAddr, device, "vkCreateSwapchainKHR", vk.createSwapchain);
        deviceEntry(getDeviceProcAddr, device, "vkDestroySwapchainKHR", vk.destroySwapchain);
        deviceEntry(getDeviceProcAddr, device, "vkGetSwapchainImagesKHR", vk.getSwapchainImages);
        deviceEntry(getDeviceProcAddr, device, "vkAcquireNextImageKHR", vk.acquireNextImage);
        deviceEntry(getDeviceProcAddr, device, "vkQueuePresentKHR", vk.queuePresent);
        deviceEntry(getDeviceProcAddr, device, "vkQueueWaitIdle", vk.queueWaitIdle);
        deviceEntry(getDeviceProcAddr, device, "vkCreateFence", vk.createFence);
        deviceEntry(getDeviceProcAddr, device, "vkDestroyFence", vk.destroyFence);
        deviceEntry(getDeviceProcAddr, device, "vkWaitForFences", vk.waitForFences);
        deviceEntry(getDeviceProcAddr, device, "vkResetFences", vk.resetFences);
    }
    // The instance and device were made with the surface and swap-chain extensions when the
    // machine has them; without them there is nothing to present to.
    if (vk.destroySurface == nullptr || vk.createSwapchain == nullptr) {
        std::fprintf(stderr, "Missing required extension: %s.\n",
                     vk.destroySurface == nullptr ? "VK_KHR_surface" : "VK_KHR_swapchain");
        return;
    }
    VkResult res = createWindowSurface(instance, desc.window, &surface);
    if (res != VK_SUCCESS) {
        printD3D12Failure("CreateSwapChainForHwnd", toHRESULT(res));
        return;
    }
    VkBool32 supported = VK_FALSE;
    // The family of the Direct3D 12 queue must be able to present, because present() issues
    // vkQueuePresentKHR on that very Vulkan queue.
    const uint32_t family = vkd3d_get_vk_queue_family_index(commandQueue->d3d.get());
    res = vk.getSurfaceSupport(physicalDevice, family, surface, &supported);
    if (res != VK_SUCCESS || !supported) {
        printD3D12Failure("CreateSwapChainForHwnd", res != VK_SUCCESS ? toHRESULT(res) : E_INVALIDARG);
        return;
    }

    // Two-call enumeration: the count first, then the entries; the resize trims the vector if the
    // second call wrote fewer.
    uint32_t formatCount = 0;
    vk.getSurfaceFormats(physicalDevice, surface, &formatCount, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(formatCount);
    vk.getSurfaceFormats(physicalDevice, surface, &formatCount, formats.data());
    formats.resize(formatCount);
    // Only B8G8R8A8_UNORM and R8G8B8A8_UNORM map to a Vulkan format; any other layer format
    // searches for VK_FORMAT_UNDEFINED among the surface's formats.
    const VkFormat wanted = desc.format == RenderFormat::B8G8R8A8_UNORM   ? VK_FORMAT_B8G8R8A8_UNORM
                            : desc.format == RenderFormat::R8G8B8A8_UNORM ? VK_FORMAT_R8G8B8A8_UNORM
                                                                          : VK_FORMAT_UNDEFINED;
    const auto found = std::find_if(formats.begin(), formats.end(),
                                    [&](const VkSurfaceFormatKHR &format) { return format.format == wanted; });
    if (found == formats.end()) {
        std::fprintf(stderr, "No compatible surface formats were found.\n");
        return;
    }
    // The colour space of the first matching entry is kept with the format and used at every
    // swap-chain creation.
    surfaceFormat = *found;

    uint32_t modeCount = 0;
    vk.getPresentModes(physicalDevice, surface, &modeCount, nullptr);
    std::vector<VkPresentModeKHR> modes(modeCount);
    vk.getPresentModes(physicalDevice, surface, &modeCount, modes.data());
    // Remembered so wantedPresentMode turns vsync off only where the surface offers immediate
    // mode.
    immediateSupported = std::find(modes.begin(), modes.begin() + modeCount, VK_PRESENT_MODE_IMMEDIATE_KHR) !=
                         modes.begin() + modeCount;

    // The Direct3D 12 fence and its event let present() block the CPU until the queue has finished
    // the frame's submitted work.
    HRESULT hr = d3dDevice->d3d->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_ID3D12Fence, presentFence.put());
    presentEvent = SUCCEEDED(hr) ? vkd3d_create_event() : nullptr;
    if (FAILED(hr) || presentEvent == nullptr) {
        printD3D12Failure("CreateFence", FAILED(hr) ? hr : E_FAIL);
        return;
    }
    // Created unsignalled and reused by every acquire: acquireTexture waits on it, then resets it
    // for the next one.
    VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    res = vk.createFence(device, &fenceInfo, nullptr, &acquireFence);
    if (res != VK_SUCCESS) {
        // Kept null so the destructor does not destroy a handle that was never made.
        acquireFence = VK_NULL_HANDLE;
        printD3D12Failure("CreateSwapChainForHwnd", toHRESULT(res));
        return;
    }
    // The back buffers exist from the first resize; until then the chain is empty.
    for (uint32_t i = 0; i < desc.textureCount; i++) {
        RenderTextureDesc textureDesc = RenderTextureDesc::Texture2D(0, 0, 1, desc.format,
                                                                     RenderTextureFlag::RENDER_TARGET);
        textures.push_back(std::make_unique<D3D12Texture>(d3dDevice, textureDesc, ComRef<ID3D12Resource>()));
    }
}

// Order matters: wait for issued presents, drop the resources that wrap swap-chain images, destroy
// the swap chain, then the fence and event, and the surface last because the swap chain was built
// on it.
D3D12SwapChain::~D3D12SwapChain() {
    waitQueueIdle();
    for (auto &texture : textures) {
        texture->d3d.reset();
    }
    destroySwapChain();
    if (acquireFence != VK_NULL_HANDLE) {
        vk.destroyFence(device, acquireFence, nullptr);
    }
    if (presentEvent != nullptr) {
        vkd3d_destroy_event(presentEvent);
    }
    if (surface != VK_NULL_HANDLE) {
        vk.destroySurface(instance, surface, nullptr);
    }
}

// Before the first present nothing has reached the Vulkan queue from here, so there is nothing to
// wait for. Acquiring the queue from vkd3d keeps vkd3d's own submissions off it until the matching
// release.
void D3D12SwapChain::waitQueueIdle() {
    if (!presented) {
        return;
    }
    VkQueue queue = vkd3d_acquire_vk_queue(commandQueue->d3d.get());
    vk.queueWaitIdle(queue);
    vkd3d_release_vk_queue(commandQueue->d3d.get());
}

// Nulls the handle afterwards, so a second call, or the destructor after a failed resize, does
// nothing.
void D3D12SwapChain::destroySwapChain() {
    if (swapChain != VK_NULL_HANDLE) {
        vk.destroySwapchain(device, swapChain, nullptr);
        swapChain = VK_NULL_HANDLE;
    }
}

// Derives the window's current client size from the surface's capabilities, as surfaceClientSize
// computes it.
void D3D12SwapChain::clientSize(uint32_t *clientWidth, uint32_t *clientHeight) const {
    VkSurfaceCapabilitiesKHR capabilities{};
    vk.getSurfaceCapabilities(physicalDevice, surface, &capabilities);
    surfaceClientSize(capabilities, desc.window, clientWidth, clientHeight);
}

// FIFO is the vsync mode and also the fallback whenever the surface lacks immediate mode.
VkPresentModeKHR D3D12SwapChain::wantedPresentMode() const {
    return vsyncEnabled || !immediateSupported ? VK_PRESENT_MODE_FIFO_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
}

// Rebuilds the swap chain at the window's current size and wanted present mode, and rewraps its
// images as Direct3D 12 resources. A zero-area window returns false before anything is torn down.
bool D3D12SwapChain::resize() {
    if (!isValid()) {
        return false;
    }
    VkSurfaceCapabilitiesKHR capabilities{};
    vk.getSurfaceCapabilities(physicalDevice, surface, &capabilities);
    uint32_t clientWidth = 0;
    uint32_t clientHeight = 0;
    surfaceClientSize(capabilities, desc.window, &clientWidth, &clientHeight);
    width = clientWidth;
    height = clientHeight;
    if (width == 0 || height == 0) {
        return false;
    }
    // The old images may still be read by a present; they go only once the queue is idle.
    waitQueueIdle();
    for (auto &texture : textures) {
        texture->d3d.reset();
    }
    VkSwapchainCreateInfoKHR createInfo{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    createInfo.surface = surface;
    // At least the requested count and the surface minimum, capped by the maximum unless that is
    // 0, meaning no limit. Example: asked 2, min 3, max 0 gives 3; asked 4, min 2, max 3 gives 3.
    createInfo.minImageCount = std::max(desc.textureCount, capabilities.minImageCount);
    if (capabilities.maxImageCount > 0) {
        createInfo.minImageCount = std::min(createInfo.minImageCount, capabilities.maxImageCount);
    }
    createInfo.imageFormat = surfaceFormat.format;
    createInfo.imageColorSpace = surfaceFormat.colorSpace;
    // The extent is clamped into the surface's range and becomes the stored width and height; a
    // 1920x1080 client with a 1600x900 maximum yields 1600x900.
    createInfo.imageExtent = {std::clamp(width, capabilities.minImageExtent.width, capabilities.maxImageExtent.width),
                              std::clamp(height, capabilities.minImageExtent.height, capabilities.maxImageExtent.height)};
    createInfo.imageArrayLayers = 1;
    // Besides rendering, the transfer usages let copies write into and read from the back buffers.
    createInfo.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT |
                            VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    createInfo.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    createInfo.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    createInfo.compositeAlpha = (capabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
                                    ? VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR
                                    : VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
    createInfo.presentMode = wantedPresentMode();
    createInfo.clipped = VK_TRUE;
    // The old chain is handed to the driver for reuse, and is destroyed right after the call
    // whether or not creation worked, as Vulkan retires it either way.
    createInfo.oldSwapchain = swapChain;
    VkSwapchainKHR newSwapChain = VK_NULL_HANDLE;
    VkResult res = vk.createSwapchain(device, &createInfo, nullptr, &newSwapChain);
    destroySwapChain();
    if (res != VK_SUCCESS) {
        printD3D12Failure("ResizeBuffers", toHRESULT(res));
        return false;
    }
    swapChain = newSwapChain;
    // The present mode and clamped size are stored so needsResize can compare against them.
    presentMode = createInfo.presentMode;
    width = createInfo.imageExtent.width;
    height = createInfo.imageExtent.height;

    uint32_t imageCount = 0;
    vk.getSwapchainImages(device, swapChain, &imageCount, nullptr);
    std::vector<VkImage> images(imageCount);
    res = vk.getSwapchainImages(device, swapChain, &imageCount, images.data());
    // A chain that reports no images is treated as a failure and dropped.
    if (res != VK_SUCCESS || imageCount == 0) {
        printD3D12Failure("ResizeBuffers", toHRESULT(res));
        destroySwapChain();
        return false;
    }
    // The driver may give more images than asked for; each one needs its texture.
    desc.textureCount = imageCount;
    // Textures are only ever added; when the new chain has fewer images than before, the extra
    // entries keep the empty resource they were reset to above.
    while (textures.size() < imageCount) {
        textures.push_back(std::make_unique<D3D12Texture>(commandQueue->device, RenderTextureDesc{},
                                                          ComRef<ID3D12Resource>()));
    }
    for (uint32_t i = 0; i < imageCount; i++) {
        D3D12Texture &texture = *textures[i];
        texture.desc = RenderTextureDesc::Texture2D(width, height, 1, desc.format, RenderTextureFlag::RENDER_TARGET);
        // The Direct3D 12 description must match the Vulkan image: 2D, one layer, one mip, one
        // sample, render-target use, and the DXGI value of the layer format taken at construction.
        vkd3d_image_resource_create_info info{};
        info.type = VKD3D_STRUCTURE_TYPE_IMAGE_RESOURCE_CREATE_INFO;
        info.vk_image = images[i];
        info.desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
        info.desc.Width = width;
        info.desc.Height = height;
        info.desc.DepthOrArraySize = 1;
        info.desc.MipLevels = 1;
        info.desc.Format = nativeFormat;
        info.desc.SampleDesc.Count = 1;
        info.desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
        // vkd3d brings a new image out of its undefined layout on first use and into the present
        // layout whenever the resource enters the present state.
        info.flags = VKD3D_RESOURCE_INITIAL_STATE_TRANSITION | VKD3D_RESOURCE_PRESENT_STATE_TRANSITION;
        info.present_state = D3D12_RESOURCE_STATE_PRESENT;
        const HRESULT hr = vkd3d_create_image_resource(commandQueue->device->d3d.get(), &info,
                                                       reinterpret_cast<ID3D12Resource **>(texture.d3d.put()));
        if (FAILED(hr)) {
            printD3D12Failure("ResizeBuffers", hr);
            // Every image already wrapped is released before the chain is destroyed, so no
            // resource is left over images that no longer exist.
            for (auto &wrapped : textures) {
                wrapped->d3d.reset();
            }
            destroySwapChain();
            return false;
        }
        // D3D12_RESOURCE_STATE_PRESENT has the same value as COMMON, so the first barrier on a
        // back buffer starts from the present state vkd3d was told about.
        texture.resourceStates = D3D12_RESOURCE_STATE_COMMON;
        texture.layout = RenderTextureLayout::PRESENT;
    }
    return true;
}

// A resize is due when there is no chain yet or since a failed resize, when the client size
// differs from the chain's clamped extent, or when a vsync change alters the wanted mode.
bool D3D12SwapChain::needsResize() const {
    if (swapChain == VK_NULL_HANDLE) {
        return true;
    }
    uint32_t clientWidth = 0;
    uint32_t clientHeight = 0;
    clientSize(&clientWidth, &clientHeight);
    return clientWidth != width || clientHeight != height || wantedPresentMode() != presentMode;
}

RenderTexture *D3D12SwapChain::getTexture(uint32_t textureIndex) {
    // An index past the wrapped images gives nullptr.
    return textureIndex < textures.size() ? textures[textureIndex].get() : nullptr;
}

// The semaphore argument is ignored.
bool D3D12SwapChain::acquireTexture(RenderCommandSemaphore *, uint32_t *textureIndex) {
    if (swapChain == VK_NULL_HANDLE) {
        return false;
    }
    // vkd3d's queue cannot wait on a Vulkan semaphore, so the image is waited for here.
    VkResult res = vk.acquireNextImage(device, swapChain, UINT64_MAX, VK_NULL_HANDLE, acquireFence, textureIndex);
    // VK_SUBOPTIMAL_KHR still hands out a usable image index, so only other results fail.
    if (res != VK_SUCCESS && res != VK_SUBOPTIMAL_KHR) {
        return false;
    }
    // Blocks until the image is actually free, then resets the fence so the next acquire can
    // signal it again.
    vk.waitForFences(device, 1, &acquireFence, VK_TRUE, UINT64_MAX);
    vk.resetFences(device, 1, &acquireFence);
    return true;
}

// The wait semaphores are ignored; the fence wait below takes their place.
bool D3D12SwapChain::present(uint32_t textureIndex, RenderCommandSemaphore *const *, uint32_t) {
    if (swapChain == VK_NULL_HANDLE) {
        return false;
    }
    // The present goes straight to the Vulkan queue, past vkd3d's ordering, so the frame's work
    // must be complete first.
    HRESULT hr = commandQueue->d3d->Signal(presentFence.get(), ++presentFenceValue);
    if (SUCCEEDED(hr)) {
        hr = presentFence->SetEventOnCompletion(presentFenceValue, presentEvent);
    }
    // A nonzero result from vkd3d_wait_event counts as a failed wait.
    if (SUCCEEDED(hr) && vkd3d_wait_event(presentEvent, VKD3D_INFINITE) != 0) {
        hr = E_FAIL;
    }
    if (FAILED(hr)) {
        printD3D12Failure("Present", hr);
        return false;
    }
    VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    info.swapchainCount = 1;
    info.pSwapchains = &swapChain;
    info.pImageIndices = &textureIndex;
    VkQueue queue = vkd3d_acquire_vk_queue(commandQueue->d3d.get());
    const VkResult res = vk.queuePresent(queue, &info);
    vkd3d_release_vk_queue(commandQueue->d3d.get());
    // Set even when the present fails, since the queue may still have received work that
    // waitQueueIdle must let finish.
    presented = true;
    // A suboptimal present still counts as done.
    return res == VK_SUCCESS || res == VK_SUBOPTIMAL_KHR;
}

// Waits for any present already issued on the queue.
void D3D12SwapChain::wait() { waitQueueIdle(); }

// Gives nullptr when any step of the constructor failed, so callers never receive a chain without
// a surface or fences.
std::unique_ptr<RenderSwapChain> D3D12CommandQueue::createSwapChain(const RenderSwapChainDesc &desc) {
    auto swapChain = std::make_unique<D3D12SwapChain>(this, desc);
    if (!swapChain->isValid()) {
        return nullptr;
    }
    return swapChain;
}

} // namespace lattice
