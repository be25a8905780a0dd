/*
 * Wraps a window's Vulkan surface in a swap chain whose images are handed out as textures that do
 * not own their images, and builds single-subpass render passes with framebuffers and timestamp
 * query pools on the same device. The constructor only checks the surface and picks alpha mode,
 * image count, format and present modes; no VkSwapchainKHR exists until resize() runs, which is
 * also what needsResize() asks for first. A frame then goes acquireTexture(), rendering,
 * present(), and optionally wait() to bound how many presents are in flight. The swap chain state
 * shared by these calls is swapChain, width/height, presentMode and presentCount.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "lattice/vulkan_backend.h"
#include "vulkan_convert.h"
#include "vulkan_window.h"

namespace lattice {

// Each failed check prints or reports the error and returns early, so the object ends up without a
// swap chain and is added to commandQueue->swapChains only when every check passes. A surface
// created before a later failure is still destroyed by the destructor.
VulkanSwapChain::VulkanSwapChain(VulkanCommandQueue *commandQueue, const RenderSwapChainDesc &desc)
    : desc(desc), commandQueue(commandQueue) {
    VulkanDevice *device = commandQueue->device;
    if (!device->renderInterface->xlibSurfaceSupported) {
        std::fprintf(stderr, "Missing required extension: %s.\n", "VK_KHR_xlib_surface");
        return;
    }
    // On failure createWindowSurface leaves surface as VK_NULL_HANDLE, which is what resize() and
    // the destructor test for.
    VkResult res = createWindowSurface(device->renderInterface->instance, desc.window, &surface);
    if (res != VK_SUCCESS) {
        reportVkFailure("vkCreateXlibSurfaceKHR", res);
        return;
    }

    VkBool32 supported = VK_FALSE;
    // Support is asked for this command queue's family, because present() submits through that
    // queue.
    res = vkGetPhysicalDeviceSurfaceSupportKHR(device->physicalDevice, commandQueue->familyIndex, surface, &supported);
    if (res != VK_SUCCESS) {
        reportVkFailure("vkGetPhysicalDeviceSurfaceSupportKHR", res);
        return;
    }
    if (!supported) {
        std::fprintf(stderr, "Command queue does not support present.\n");
        return;
    }

    VkSurfaceCapabilitiesKHR surfaceCapabilities{};
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physicalDevice, surface, &surfaceCapabilities);
    // Opaque composition is preferred; inherit is the only fallback accepted.
    if (surfaceCapabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR) {
        compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    } else if (surfaceCapabilities.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR) {
        compositeAlpha = VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR;
    } else {
        std::fprintf(stderr, "No known supported alpha compositing mode\n");
        return;
    }

    // The result goes into this->desc; the parameter desc still holds the caller's count and is
    // what later lines read for format.
    this->desc.textureCount = clampSwapChainTextureCount(desc.textureCount, surfaceCapabilities.minImageCount,
                                                         surfaceCapabilities.maxImageCount);

    uint32_t formatCount = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(device->physicalDevice, surface, &formatCount, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(formatCount);
    vkGetPhysicalDeviceSurfaceFormatsKHR(device->physicalDevice, surface, &formatCount, formats.data());
    // The second query may report fewer entries than the first, so the vector is trimmed to the
    // count it returned.
    formats.resize(formatCount);

    uint32_t modeCount = 0;
    vkGetPhysicalDeviceSurfacePresentModesKHR(device->physicalDevice, surface, &modeCount, nullptr);
    std::vector<VkPresentModeKHR> modes(modeCount);
    vkGetPhysicalDeviceSurfacePresentModesKHR(device->physicalDevice, surface, &modeCount, modes.data());
    modes.resize(modeCount);
    // These flags decide what setVsyncEnabled() may request.
    for (VkPresentModeKHR mode : modes) {
        immediateSupported |= mode == VK_PRESENT_MODE_IMMEDIATE_KHR;
        mailboxSupported |= mode == VK_PRESENT_MODE_MAILBOX_KHR;
    }

    // Only an exact format match is accepted; the colour space is taken from the matching surface
    // entry.
    const VkFormat wanted = toVk(desc.format);
    bool found = false;
    for (const VkSurfaceFormatKHR &format : formats) {
        if (format.format == wanted) {
            surfaceFormat = format;
            found = true;
            break;
        }
    }
    if (!found) {
        std::fprintf(stderr, "No compatible surface formats were found.\n");
        return;
    }

    // Starts with FIFO requested, so the first resize() creates a vsynced swap chain.
    setVsyncEnabled(true);
    commandQueue->swapChains.insert(this);
}

// Order matters: views of the swap chain images go first, then the swap chain, then the surface it
// was built on.
VulkanSwapChain::~VulkanSwapChain() {
    releaseImageViews();
    destroySwapChain();
    if (surface != VK_NULL_HANDLE) {
        vkDestroySurfaceKHR(commandQueue->device->renderInterface->instance, surface, nullptr);
    }
    commandQueue->swapChains.erase(this);
    textures.clear();
}

// Only the views are released; the VkImages belong to the swap chain, which is why resize() marks
// them ownsImage = false.
void VulkanSwapChain::releaseImageViews() {
    for (auto &texture : textures) {
        texture->releaseImageView();
    }
}

// Resets the handle, so a second call, or one after a failed resize(), does nothing.
void VulkanSwapChain::destroySwapChain() {
    if (swapChain != VK_NULL_HANDLE) {
        vkDestroySwapchainKHR(commandQueue->device->device, swapChain, nullptr);
        swapChain = VK_NULL_HANDLE;
    }
}

// Returns false without touching width/height when there is no surface or the window shows no
// area. Otherwise it builds a new swap chain from the old one. On a failure after creation the
// swap chain is destroyed, leaving swapChain null so needsResize() reports true again.
bool VulkanSwapChain::resize() {
    if (surface == VK_NULL_HANDLE) {
        return false;
    }
    VulkanDevice *device = commandQueue->device;
    VkSurfaceCapabilitiesKHR surfaceCapabilities{};
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(device->physicalDevice, surface, &surfaceCapabilities);
    uint32_t clientWidth = 0;
    uint32_t clientHeight = 0;
    // surfaceClientSize uses the window's size when the surface reports the special extent
    // 0xFFFFFFFF, otherwise the surface's current extent.
    surfaceClientSize(surfaceCapabilities, desc.window, &clientWidth, &clientHeight);
    if (clientWidth == 0 || clientHeight == 0) {
        return false;
    }
    width = clientWidth;
    height = clientHeight;
    // Views of the old images must be released before the old swap chain is destroyed after the
    // new one is created.
    releaseImageViews();

    // Example: a client width of 5000 with a maximum extent of 4096 gives width 4096; the textures
    // are described with the clamped size.
    width = std::clamp(width, surfaceCapabilities.minImageExtent.width, surfaceCapabilities.maxImageExtent.width);
    height = std::clamp(height, surfaceCapabilities.minImageExtent.height, surfaceCapabilities.maxImageExtent.height);

    VkSwapchainKHR oldSwapChain = swapChain;
    createInfo = VkSwapchainCreateInfoKHR{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    createInfo.surface = surface;
    createInfo.minImageCount = desc.textureCount;
    createInfo.imageFormat = surfaceFormat.format;
    createInfo.imageColorSpace = surfaceFormat.colorSpace;
    createInfo.imageExtent = {width, height};
    createInfo.imageArrayLayers = 1;
    // The images can be render targets, sampled and written by transfers.
    createInfo.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_SAMPLED_BIT |
                            VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    createInfo.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    createInfo.preTransform = VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR;
    createInfo.compositeAlpha = compositeAlpha;
    createInfo.presentMode = requestedPresentMode;
    createInfo.clipped = VK_TRUE;
    // Passing the old swap chain lets the driver hand over its resources; if creation fails the
    // old one is left in place and still usable.
    createInfo.oldSwapchain = oldSwapChain;
    VkSwapchainKHR newSwapChain = VK_NULL_HANDLE;
    VkResult res = vkCreateSwapchainKHR(device->device, &createInfo, nullptr, &newSwapChain);
    if (res != VK_SUCCESS) {
        reportVkFailure("vkCreateSwapchainKHR", res);
        return false;
    }
    // presentMode is recorded only after a successful creation, so needsResize() keeps reporting a
    // pending mode change otherwise.
    presentMode = requestedPresentMode;
    destroySwapChain();
    swapChain = newSwapChain;

    uint32_t imageCount = 0;
    vkGetSwapchainImagesKHR(device->device, swapChain, &imageCount, nullptr);
    // Fewer images than the requested minimum counts as failure; more is accepted and becomes the
    // new textureCount.
    if (imageCount < desc.textureCount) {
        destroySwapChain();
        std::fprintf(stderr, "Image count differs from the texture count.\n");
        return false;
    }
    desc.textureCount = imageCount;
    std::vector<VkImage> images(imageCount);
    res = vkGetSwapchainImagesKHR(device->device, swapChain, &imageCount, images.data());
    if (res != VK_SUCCESS) {
        reportVkFailure("vkGetSwapchainImagesKHR", res);
        destroySwapChain();
        return false;
    }

    // Existing texture objects are reused and only the count is grown or shrunk, so a texture at a
    // kept index stays the same object across resizes.
    while (textures.size() < imageCount) {
        textures.push_back(std::make_unique<VulkanTexture>(device));
    }
    textures.resize(imageCount);
    for (uint32_t i = 0; i < imageCount; i++) {
        VulkanTexture &texture = *textures[i];
        texture.image = images[i];
        texture.ownsImage = false;
        texture.desc = RenderTextureDesc::Texture2D(width, height, 1, desc.format, RenderTextureFlag::RENDER_TARGET);
        texture.imageFormat = surfaceFormat.format;
        // The layout is UNKNOWN because presentation leaves the image contents undefined to the
        // next user.
        texture.textureLayout = RenderTextureLayout::UNKNOWN;
        // Last used by the presentation engine, which any stage of the first barrier may follow.
        texture.barrierStages = RenderBarrierStage::ALL;
        texture.fillSubresourceRange();
        if (texture.createImageView(surfaceFormat.format) != VK_SUCCESS) {
            destroySwapChain();
            return false;
        }
    }
    return true;
}

// True when there is no swap chain, the window's drawable size differs from the stored size, or a
// different present mode was requested since the last resize().
bool VulkanSwapChain::needsResize() const {
    if (swapChain == VK_NULL_HANDLE) {
        return true;
    }
    VkSurfaceCapabilitiesKHR surfaceCapabilities{};
    vkGetPhysicalDeviceSurfaceCapabilitiesKHR(commandQueue->device->physicalDevice, surface, &surfaceCapabilities);
    uint32_t clientWidth = 0;
    uint32_t clientHeight = 0;
    surfaceClientSize(surfaceCapabilities, desc.window, &clientWidth, &clientHeight);
    if (clientWidth != width || clientHeight != height) {
        return true;
    }
    return requestedPresentMode != presentMode;
}

// Only FIFO or IMMEDIATE is ever requested; disabling vsync falls back to FIFO when IMMEDIATE was
// not among the surface's modes. Takes effect at the next resize().
void VulkanSwapChain::setVsyncEnabled(bool vsyncEnabled) {
    requestedPresentMode =
        (vsyncEnabled || !immediateSupported) ? VK_PRESENT_MODE_FIFO_KHR : VK_PRESENT_MODE_IMMEDIATE_KHR;
}

// Reports the mode in use, not the requested one, so after setVsyncEnabled(false) this stays true
// until resize() succeeds.
bool VulkanSwapChain::isVsyncEnabled() const {
    return presentMode == VK_PRESENT_MODE_FIFO_KHR || presentMode == VK_PRESENT_MODE_MAILBOX_KHR;
}

uint32_t VulkanSwapChain::getWidth() const { return width; }

uint32_t VulkanSwapChain::getHeight() const { return height; }

// Returns null for an index past the textures made by the last resize(), including before the
// first one.
RenderTexture *VulkanSwapChain::getTexture(uint32_t textureIndex) {
    return textureIndex < textures.size() ? textures[textureIndex].get() : nullptr;
}

uint32_t VulkanSwapChain::getTextureCount() const { return desc.textureCount; }

RenderWindow VulkanSwapChain::getWindow() const { return desc.window; }

bool VulkanSwapChain::isEmpty() const { return swapChain == VK_NULL_HANDLE || width == 0 || height == 0; }

// The UINT64_MAX timeout waits until an image is free, and only the semaphore (or none) is
// signalled, never a fence. SUBOPTIMAL still yields a usable index, so it counts as success.
bool VulkanSwapChain::acquireTexture(RenderCommandSemaphore *signalSemaphore, uint32_t *textureIndex) {
    if (swapChain == VK_NULL_HANDLE) {
        return false;
    }
    VkSemaphore semaphore =
        signalSemaphore != nullptr ? static_cast<VulkanCommandSemaphore *>(signalSemaphore)->semaphore : VK_NULL_HANDLE;
    VkResult res = vkAcquireNextImageKHR(commandQueue->device->device, swapChain, UINT64_MAX, semaphore,
                                         VK_NULL_HANDLE, textureIndex);
    return res == VK_SUCCESS || res == VK_SUBOPTIMAL_KHR;
}

bool VulkanSwapChain::present(uint32_t textureIndex, RenderCommandSemaphore *const *waitSemaphores,
                              uint32_t waitSemaphoreCount) {
    if (swapChain == VK_NULL_HANDLE) {
        return false;
    }
    // The thread_local vector reuses its allocation from one present to the next on the same
    // thread; clearing it first drops the previous call's handles.
    thread_local std::vector<VkSemaphore> waits;
    waits.clear();
    for (uint32_t i = 0; i < waitSemaphoreCount; i++) {
        waits.push_back(static_cast<VulkanCommandSemaphore *>(waitSemaphores[i])->semaphore);
    }
    VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    info.waitSemaphoreCount = uint32_t(waits.size());
    info.pWaitSemaphores = waits.data();
    info.swapchainCount = 1;
    info.pSwapchains = &swapChain;
    info.pImageIndices = &textureIndex;
    // presentCount grows only when a present id is attached, so ids run 1, 2, 3, … and wait() can
    // refer to them.
    VkPresentIdKHR presentId{VK_STRUCTURE_TYPE_PRESENT_ID_KHR};
    uint64_t id = 0;
    // A present id on a device without present wait would be an unknown structure to the driver.
    if (desc.presentWaitEnabled && commandQueue->device->capabilities.presentWait) {
        id = ++presentCount;
        presentId.swapchainCount = 1;
        presentId.pPresentIds = &id;
        info.pNext = &presentId;
    }
    VkResult res;
    {
        // The hardware queue's mutex serialises this present with other use of the same VkQueue.
        std::lock_guard lock(*commandQueue->hardwareQueue->mutex);
        res = vkQueuePresentKHR(commandQueue->hardwareQueue->queue, &info);
    }
    // Only a lost device is passed to the device's failure handling; other errors just return
    // false.
    if (res == VK_ERROR_DEVICE_LOST) {
        commandQueue->device->noteFailure(res);
    }
    // SUBOPTIMAL still presented the image, so it counts as success.
    return res == VK_SUCCESS || res == VK_SUBOPTIMAL_KHR;
}

// Blocks until all but latency - 1 presents have been shown. Example: maxFrameLatency 2 and
// presentCount 5 waits for id 4, for at most 100000000 ns (100 ms). Nothing is waited for until
// presentCount reaches the latency.
void VulkanSwapChain::wait() {
    const uint64_t latency = desc.maxFrameLatency;
    if (swapChain == VK_NULL_HANDLE || latency == 0 || presentCount < latency || vkWaitForPresentKHR == nullptr) {
        return;
    }
    vkWaitForPresentKHR(commandQueue->device->device, swapChain, presentCount - (latency - 1), 100000000ull);
}

// Returns 0 and reports a failure when there is no swap chain, the timing function is not loaded,
// the query fails or the duration is zero.
uint32_t VulkanSwapChain::getRefreshRate() const {
    VkRefreshCycleDurationGOOGLE duration{};
    if (swapChain == VK_NULL_HANDLE || vkGetRefreshCycleDurationGOOGLE == nullptr) {
        reportVkFailure("vkGetRefreshCycleDurationGOOGLE", VK_ERROR_EXTENSION_NOT_PRESENT);
        return 0;
    }
    VkResult res = vkGetRefreshCycleDurationGOOGLE(commandQueue->device->device, swapChain, &duration);
    if (res != VK_SUCCESS || duration.refreshDuration == 0) {
        reportVkFailure("vkGetRefreshCycleDurationGOOGLE", res);
        return 0;
    }
    // refreshDuration is in nanoseconds; example: 16666667 ns gives 1e9 / 16666667 ≈ 59.99,
    // rounded to 60.
    return uint32_t(std::llround(1e9 / double(duration.refreshDuration)));
}

// ---- Framebuffers --------------------------------------------------------------------------

VulkanFramebuffer::VulkanFramebuffer(VulkanDevice *device, const RenderFramebufferDesc &desc)
    : device(device), depthAttachmentReadOnly(desc.depthAttachmentReadOnly) {
    // Scratch vectors reused per thread; the create calls below read their data pointers only
    // inside this constructor.
    thread_local std::vector<VkAttachmentDescription> attachments;
    thread_local std::vector<VkAttachmentReference> colorReferences;
    thread_local std::vector<VkImageView> imageViews;
    attachments.clear();
    colorReferences.clear();
    imageViews.clear();

    // A given view takes precedence over the plain texture and supplies its own format; without
    // one the texture's default view and format are used.
    for (uint32_t i = 0; i < desc.colorAttachmentsCount; i++) {
        const VulkanTextureView *view = nullptr;
        if (desc.colorAttachmentViews != nullptr && desc.colorAttachmentViews[i] != nullptr) {
            view = static_cast<const VulkanTextureView *>(desc.colorAttachmentViews[i]);
        }
        const VulkanTexture *texture =
            view != nullptr ? view->texture : static_cast<const VulkanTexture *>(desc.colorAttachments[i]);
        const VkFormat format = view != nullptr ? toVk(view->desc.format) : texture->imageFormat;
        imageViews.push_back(view != nullptr ? view->imageView : texture->imageView);
        colorAttachments.push_back(texture);
        // The framebuffer takes its size from the first colour attachment.
        if (i == 0) {
            width = texture->desc.width;
            height = texture->desc.height;
        }
        VkAttachmentDescription attachment{};
        attachment.format = format;
        // A sample count of 0 is treated as 1.
        attachment.samples = VkSampleCountFlagBits(std::max(texture->desc.multisampling.sampleCount, 1u));
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // The pass keeps every colour attachment in COLOR_ATTACHMENT_OPTIMAL from start to end, so
        // callers must have the images in that layout before the pass and find them there after.
        attachment.initialLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        attachment.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
        colorReferences.push_back({i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
        attachments.push_back(attachment);
    }

    VkAttachmentReference depthReference{};
    const bool hasDepth = desc.depthAttachment != nullptr || desc.depthAttachmentView != nullptr;
    if (hasDepth) {
        const auto *view = static_cast<const VulkanTextureView *>(desc.depthAttachmentView);
        depthAttachment = view != nullptr ? view->texture : static_cast<const VulkanTexture *>(desc.depthAttachment);
        RenderTextureViewDesc viewDesc;
        VkImageView imageView = VK_NULL_HANDLE;
        if (view != nullptr) {
            viewDesc = view->desc;
            imageView = view->imageView;
        } else {
            viewDesc.format = depthAttachment->desc.format;
            viewDesc.dimension = RenderTextureViewDimension(depthAttachment->desc.dimension);
            viewDesc.mipLevels = depthAttachment->desc.mipLevels;
            viewDesc.arraySize = depthAttachment->desc.arraySize;
            imageView = depthAttachment->imageView;
        }
        // For the combined depth-stencil format a new view is always made from viewDesc and owned
        // by this framebuffer, replacing the given view.
        if (viewDesc.format == RenderFormat::D32_FLOAT_S8_UINT) {
            depthAttachmentView =
                std::make_unique<VulkanTextureView>(const_cast<VulkanTexture *>(depthAttachment), viewDesc);
            imageView = depthAttachmentView->imageView;
        }
        // With no colour attachments the size comes from the depth attachment.
        if (desc.colorAttachmentsCount == 0) {
            width = depthAttachment->desc.width;
            height = depthAttachment->desc.height;
        }
        const VkImageLayout layout = desc.depthAttachmentReadOnly ? VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL
                                                                  : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
        // With a read-only depth attachment and NONE load/store ops supported, the pass neither
        // loads nor stores it; otherwise it loads and stores as usual.
        const bool none = desc.depthAttachmentReadOnly && device->loadStoreOpNoneSupported;
        VkAttachmentDescription attachment{};
        attachment.format = toVk(viewDesc.format);
        attachment.samples = VkSampleCountFlagBits(std::max(depthAttachment->desc.multisampling.sampleCount, 1u));
        attachment.loadOp = none ? VK_ATTACHMENT_LOAD_OP_NONE_EXT : VK_ATTACHMENT_LOAD_OP_LOAD;
        attachment.storeOp = none ? VK_ATTACHMENT_STORE_OP_NONE_EXT : VK_ATTACHMENT_STORE_OP_STORE;
        attachment.stencilLoadOp = attachment.loadOp;
        attachment.stencilStoreOp = attachment.storeOp;
        attachment.initialLayout = layout;
        attachment.finalLayout = layout;
        // The depth attachment's index follows all colour attachments, matching the order in which
        // its view is appended to imageViews.
        depthReference = {uint32_t(attachments.size()), layout};
        attachments.push_back(attachment);
        imageViews.push_back(imageView);
    }

    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = uint32_t(colorReferences.size());
    subpass.pColorAttachments = colorReferences.data();
    subpass.pDepthStencilAttachment = hasDepth ? &depthReference : nullptr;
    VkRenderPassCreateInfo passInfo{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    passInfo.attachmentCount = uint32_t(attachments.size());
    passInfo.pAttachments = attachments.data();
    passInfo.subpassCount = 1;
    passInfo.pSubpasses = &subpass;
    // On failure both renderPass and framebuffer stay null and the framebuffer is not attempted.
    VkResult res = vkCreateRenderPass(device->device, &passInfo, nullptr, &renderPass);
    if (res != VK_SUCCESS) {
        renderPass = VK_NULL_HANDLE;
        reportVkFailure("vkCreateRenderPass", res);
        return;
    }

    VkFramebufferCreateInfo info{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    info.renderPass = renderPass;
    info.attachmentCount = uint32_t(imageViews.size());
    info.pAttachments = imageViews.data();
    info.width = width;
    info.height = height;
    info.layers = 1;
    res = vkCreateFramebuffer(device->device, &info, nullptr, &framebuffer);
    if (res != VK_SUCCESS) {
        framebuffer = VK_NULL_HANDLE;
        reportVkFailure("vkCreateFramebuffer", res);
    }
}

// Each handle is destroyed only if its creation succeeded.
VulkanFramebuffer::~VulkanFramebuffer() {
    if (framebuffer != VK_NULL_HANDLE) {
        vkDestroyFramebuffer(device->device, framebuffer, nullptr);
    }
    if (renderPass != VK_NULL_HANDLE) {
        vkDestroyRenderPass(device->device, renderPass, nullptr);
    }
    depthAttachmentView.reset();
}

uint32_t VulkanFramebuffer::getWidth() const { return width; }

uint32_t VulkanFramebuffer::getHeight() const { return height; }

// ---- Query pools ---------------------------------------------------------------------------

VulkanQueryPool::VulkanQueryPool(VulkanDevice *device, uint32_t queryCount) : device(device) {
    // The pool holds only timestamp queries.
    VkQueryPoolCreateInfo info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
    info.queryType = VK_QUERY_TYPE_TIMESTAMP;
    info.queryCount = queryCount;
    VkResult res = vkCreateQueryPool(device->device, &info, nullptr, &queryPool);
    if (res != VK_SUCCESS) {
        queryPool = VK_NULL_HANDLE;
        reportVkFailure("vkCreateQueryPool", res);
        return;
    }
    // results is sized only on success, so a failed pool reports getCount() == 0.
    results.assign(queryCount, 0);
}

VulkanQueryPool::~VulkanQueryPool() {
    if (queryPool != VK_NULL_HANDLE) {
        vkDestroyQueryPool(device->device, queryPool, nullptr);
    }
}

// Without a wait flag, queries whose results are not ready make the call return VK_NOT_READY. That
// is reported, and the previous results are left untouched.
void VulkanQueryPool::queryResults() {
    thread_local std::vector<uint64_t> ticks;
    ticks.assign(results.size(), 0);
    VkResult res = vkGetQueryPoolResults(device->device, queryPool, 0, uint32_t(results.size()),
                                         ticks.size() * sizeof(uint64_t), ticks.data(), sizeof(uint64_t),
                                         VK_QUERY_RESULT_64_BIT);
    if (res != VK_SUCCESS) {
        reportVkFailure("vkGetQueryPoolResults", res);
        return;
    }
    // timestampPeriod is the number of nanoseconds per tick, used to convert each raw 64-bit tick
    // count.
    const float period = device->physicalDeviceProperties.limits.timestampPeriod;
    for (size_t i = 0; i < results.size(); i++) {
        results[i] = timestampToNanoseconds(ticks[i], period);
    }
}

// Points at getCount() values in nanoseconds, refreshed only by queryResults().
const uint64_t *VulkanQueryPool::getResults() const { return results.data(); }

uint32_t VulkanQueryPool::getCount() const { return uint32_t(results.size()); }

} // namespace lattice
