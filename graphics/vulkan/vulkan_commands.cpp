/*
 * Implements the Vulkan side of the render interface's fences, semaphores, command queues and
 * command lists. A command queue attaches to the least used hardware queue in its family. It
 * submits under that hardware queue's mutex and records a retire serial per submission, which a
 * fence wait later reports as completed. A command list owns its own command pool and one primary
 * buffer. It opens a render pass lazily on the first draw or clear after setFramebuffer, and
 * closes it before barriers, copies, acceleration structure builds and end(). Barriers track each
 * resource's last stages and layout so the next barrier waits on them, and copies add COPY to
 * those stages.
 */
#include "lattice/vulkan_backend.h"
#include "vulkan_convert.h"

namespace lattice {

namespace {

// Unchecked downcasts: the object must have been made by this backend; null stays null.
const VulkanTexture *asTexture(const RenderTexture *texture) { return static_cast<const VulkanTexture *>(texture); }
const VulkanBuffer *asBuffer(const RenderBuffer *buffer) { return static_cast<const VulkanBuffer *>(buffer); }

// Also used for barrier subresource ranges, so copies and transitions agree on the aspect for
// depth and stencil formats.
VkImageAspectFlags copyAspect(const VulkanTexture *texture) {
    return textureAspect(texture->desc.flags, texture->desc.format);
}

// A copy or resolve is a use the next barrier on the resource must wait for.
void noteCopy(const VulkanBuffer *buffer) { buffer->barrierStages |= RenderBarrierStage::COPY; }
void noteCopy(const VulkanTexture *texture) { texture->barrierStages |= RenderBarrierStage::COPY; }

// Converts edge coordinates to offset plus extent. Example: left 10, top 20, right 110, bottom 70
// gives offset (10, 20) and extent 100 x 50.
VkRect2D toRect(const RenderRect &rect) {
    return VkRect2D{{rect.left, rect.top}, {uint32_t(rect.right - rect.left), uint32_t(rect.bottom - rect.top)}};
}

} // namespace

// ---- Fences and semaphores -----------------------------------------------------------------

VulkanCommandFence::VulkanCommandFence(VulkanDevice *device) : device(device) {
    // Created unsignalled; waitForCommandFence skips the wait until a submission has given the
    // fence a serial.
    VkFenceCreateInfo info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    VkResult res = vkCreateFence(device->device, &info, nullptr, &fence);
    if (res != VK_SUCCESS) {
        // A null handle marks failure, so the destructor skips destruction.
        fence = VK_NULL_HANDLE;
        reportVkFailure("vkCreateFence", res);
    }
}

VulkanCommandFence::~VulkanCommandFence() {
    if (fence != VK_NULL_HANDLE) {
        vkDestroyFence(device->device, fence, nullptr);
    }
}

VulkanCommandSemaphore::VulkanCommandSemaphore(VulkanDevice *device) : device(device) {
    VkSemaphoreCreateInfo info{VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    VkResult res = vkCreateSemaphore(device->device, &info, nullptr, &semaphore);
    // On failure the handle is left null, and executeCommandLists would pass that null handle on.
    if (res != VK_SUCCESS) {
        semaphore = VK_NULL_HANDLE;
        reportVkFailure("vkCreateSemaphore", res);
    }
}

VulkanCommandSemaphore::~VulkanCommandSemaphore() {
    if (semaphore != VK_NULL_HANDLE) {
        vkDestroySemaphore(device->device, semaphore, nullptr);
    }
}

// ---- Command queues ------------------------------------------------------------------------

VulkanCommandQueue::VulkanCommandQueue(VulkanDevice *device, RenderCommandListType type)
    : device(device), type(type) {
    // The device maps the list type to a family. A family with no hardware queues leaves
    // hardwareQueue null, and the destructor then skips unregistering.
    familyIndex = device->queueFamilyIndexFor(type);
    std::vector<VulkanQueue> &queues = device->queueFamilies[familyIndex];
    if (queues.empty()) {
        return;
    }
    // Spread command queues over the family's hardware queues by load.
    uint32_t best = 0;
    // Least loaded hardware queue wins, with ties going to the lower index. Example: attached
    // counts {2, 1, 1} pick queue 1.
    for (uint32_t i = 1; i < queues.size(); i++) {
        if (queues[i].commandQueues.size() < queues[best].commandQueues.size()) {
            best = i;
        }
    }
    queueIndex = best;
    hardwareQueue = &queues[best];
    // Vulkan needs external synchronisation per VkQueue, so every command queue on this hardware
    // queue shares one mutex. The first command queue to attach creates it.
    if (!hardwareQueue->mutex) {
        hardwareQueue->mutex = std::make_unique<std::mutex>();
    }
    hardwareQueue->commandQueues.insert(this);
    // Each command queue gets its own retire queue id, so serials count per command queue.
    retireId = device->retireQueue.addQueue();
}

VulkanCommandQueue::~VulkanCommandQueue() {
    if (hardwareQueue != nullptr) {
        hardwareQueue->commandQueues.erase(this);
        device->retireQueue.removeQueue(retireId);
    }
}

// A list whose command buffer could not be allocated is destroyed, and null is returned; the
// constructor has already reported why.
std::unique_ptr<RenderCommandList> VulkanCommandQueue::createCommandList() {
    auto list = std::make_unique<VulkanCommandList>(this);
    if (list->commandBuffer == VK_NULL_HANDLE) {
        return nullptr;
    }
    return list;
}

std::unique_ptr<RenderSwapChain> VulkanCommandQueue::createSwapChain(const RenderSwapChainDesc &desc) {
    // The swap chain constructor only enters itself in swapChains on success, so absence means it
    // failed and it is destroyed here.
    auto swapChain = std::make_unique<VulkanSwapChain>(this, desc);
    if (swapChains.count(swapChain.get()) == 0) {
        return nullptr;
    }
    return swapChain;
}

void VulkanCommandQueue::executeCommandLists(const RenderCommandList *const *commandLists, uint32_t commandListCount,
                                             RenderCommandSemaphore *const *waitSemaphores,
                                             uint32_t waitSemaphoreCount,
                                             RenderCommandSemaphore *const *signalSemaphores,
                                             uint32_t signalSemaphoreCount, RenderCommandFence *signalFence) {
    // thread_local scratch vectors avoid an allocation per submit and are never shared between
    // threads; each call clears them before filling.
    thread_local std::vector<VkCommandBuffer> buffers;
    thread_local std::vector<VkSemaphore> waits;
    thread_local std::vector<VkPipelineStageFlags> waitStages;
    thread_local std::vector<VkSemaphore> signals;
    const RenderDeviceCapabilities &caps = device->capabilities;
    // Every wait semaphore blocks the same stages, derived from the queue type and the device's
    // geometry shader and ray tracing support.
    const VkPipelineStageFlags waitStage = semaphoreWaitStages(type, caps.geometryShader, caps.raytracing);
    buffers.clear();
    waits.clear();
    waitStages.clear();
    signals.clear();
    for (uint32_t i = 0; i < commandListCount; i++) {
        buffers.push_back(static_cast<const VulkanCommandList *>(commandLists[i])->commandBuffer);
    }
    for (uint32_t i = 0; i < waitSemaphoreCount; i++) {
        waits.push_back(static_cast<const VulkanCommandSemaphore *>(waitSemaphores[i])->semaphore);
        waitStages.push_back(waitStage);
    }
    for (uint32_t i = 0; i < signalSemaphoreCount; i++) {
        signals.push_back(static_cast<const VulkanCommandSemaphore *>(signalSemaphores[i])->semaphore);
    }
    // All lists go in one VkSubmitInfo, so they share the same waits and signals.
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    info.commandBufferCount = uint32_t(buffers.size());
    info.pCommandBuffers = buffers.data();
    info.waitSemaphoreCount = uint32_t(waits.size());
    info.pWaitSemaphores = waits.data();
    info.pWaitDstStageMask = waitStages.data();
    info.signalSemaphoreCount = uint32_t(signals.size());
    info.pSignalSemaphores = signals.data();
    auto *fence = static_cast<VulkanCommandFence *>(signalFence);
    VkResult res;
    {
        std::lock_guard lock(*hardwareQueue->mutex);
        res = vkQueueSubmit(hardwareQueue->queue, 1, &info, fence != nullptr ? fence->fence : VK_NULL_HANDLE);
        if (res == VK_SUCCESS) {
            // Under the queue's lock, so that serials follow the order the queue runs them in.
            const uint64_t serial = device->retireQueue.noteSubmission(retireId);
            // The fence remembers which queue and serial it belongs to, so waitForCommandFence can
            // report the right completion.
            if (fence != nullptr) {
                fence->submittedQueue = retireId;
                fence->submittedSerial = serial;
            }
        }
    }
    // On failure the fence is given no new serial, and the device records the error for later
    // status checks.
    if (res != VK_SUCCESS) {
        reportVkFailure("vkQueueSubmit", res);
        device->noteFailure(res);
    }
}

// Blocks without timeout until the fence signals, then resets it for reuse and tells the retire
// queue that the submission is complete.
void VulkanCommandQueue::waitForCommandFence(RenderCommandFence *fence) {
    auto *vkFence = static_cast<VulkanCommandFence *>(fence);
    // A fence whose submission failed would never signal; the device status already says why.
    if (vkFence->submittedSerial == 0) {
        return;
    }
    VkResult res = vkWaitForFences(device->device, 1, &vkFence->fence, VK_TRUE, UINT64_MAX);
    if (res != VK_SUCCESS) {
        reportVkFailure("vkWaitForFences", res);
        device->noteFailure(res);
        return;
    }
    // vkQueueSubmit requires an unsignalled fence, so the fence is reset before it can be passed
    // to the next submission.
    vkResetFences(device->device, 1, &vkFence->fence);
    const uint64_t serial = vkFence->submittedSerial;
    // Cleared before reporting, so a second wait on the same fence returns at once.
    vkFence->submittedSerial = 0;
    device->retireQueue.noteCompleted(vkFence->submittedQueue, serial);
}

// ---- Command lists -------------------------------------------------------------------------

VulkanCommandList::VulkanCommandList(VulkanCommandQueue *queue) : commandQueue(queue) {
    // Each list has its own pool, because command pools need external synchronisation. This lets
    // lists record on different threads, and the reset flag lets begin() reset the single buffer.
    VkDevice device = queue->device->device;
    VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = queue->familyIndex;
    VkResult res = vkCreateCommandPool(device, &poolInfo, nullptr, &commandPool);
    if (res != VK_SUCCESS) {
        commandPool = VK_NULL_HANDLE;
        reportVkFailure("vkCreateCommandPool", res);
        // createCommandList treats a null commandBuffer as failure, so a list without a pool is
        // never handed out.
        return;
    }
    VkCommandBufferAllocateInfo allocateInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    allocateInfo.commandPool = commandPool;
    allocateInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocateInfo.commandBufferCount = 1;
    res = vkAllocateCommandBuffers(device, &allocateInfo, &commandBuffer);
    if (res != VK_SUCCESS) {
        commandBuffer = VK_NULL_HANDLE;
        reportVkFailure("vkAllocateCommandBuffers", res);
    }
}

VulkanCommandList::~VulkanCommandList() {
    VkDevice device = commandQueue->device->device;
    // The buffer goes back to its pool before the pool is destroyed.
    if (commandBuffer != VK_NULL_HANDLE) {
        vkFreeCommandBuffers(device, commandPool, 1, &commandBuffer);
    }
    if (commandPool != VK_NULL_HANDLE) {
        vkDestroyCommandPool(device, commandPool, nullptr);
    }
}

void VulkanCommandList::begin() {
    // Resetting requires that no earlier submission of this list is still running; the caller must
    // have waited on its fence.
    vkResetCommandBuffer(commandBuffer, 0);
    VkCommandBufferBeginInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    // One-time submit means each recording is submitted once, then begin() records afresh.
    info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    VkResult res = vkBeginCommandBuffer(commandBuffer, &info);
    if (res != VK_SUCCESS) {
        reportVkFailure("vkBeginCommandBuffer", res);
    }
}

void VulkanCommandList::end() {
    // A command buffer cannot end inside a render pass, so any open pass is closed first.
    endRenderPass();
    VkResult res = vkEndCommandBuffer(commandBuffer);
    if (res != VK_SUCCESS) {
        reportVkFailure("vkEndCommandBuffer", res);
        return;
    }
    // Bound state is cleared only after a successful end, so the next recording needs
    // setFramebuffer and the layout setters again.
    targetFramebuffer = nullptr;
    activeComputePipelineLayout = nullptr;
    activeGraphicsPipelineLayout = nullptr;
    activeRaytracingPipelineLayout = nullptr;
}

// Opened lazily by draws and clears; does nothing if a pass is already open or no framebuffer is
// set. The render area is always the whole framebuffer.
void VulkanCommandList::beginRenderPass() {
    if (activeRenderPass != VK_NULL_HANDLE || targetFramebuffer == nullptr) {
        return;
    }
    VkRenderPassBeginInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    info.renderPass = targetFramebuffer->renderPass;
    info.framebuffer = targetFramebuffer->framebuffer;
    info.renderArea = {{0, 0}, {targetFramebuffer->width, targetFramebuffer->height}};
    vkCmdBeginRenderPass(commandBuffer, &info, VK_SUBPASS_CONTENTS_INLINE);
    activeRenderPass = targetFramebuffer->renderPass;
}

void VulkanCommandList::endRenderPass() {
    if (activeRenderPass != VK_NULL_HANDLE) {
        vkCmdEndRenderPass(commandBuffer);
        activeRenderPass = VK_NULL_HANDLE;
    }
}

// A full memory barrier, with all reads and writes on both sides. The source stages come from each
// resource's last recorded stages, and the destination stages are the requested ones. Each
// resource then records the requested stages, and each texture its new layout, for the next
// barrier.
void VulkanCommandList::barriers(RenderBarrierStages stages, const RenderBufferBarrier *bufferBarriers,
                                 uint32_t bufferBarriersCount, const RenderTextureBarrier *textureBarriers,
                                 uint32_t textureBarriersCount) {
    // With no barriers the open render pass is left running.
    if (bufferBarriersCount == 0 && textureBarriersCount == 0) {
        return;
    }
    // Barriers are recorded outside the render pass; the next draw or clear reopens it.
    endRenderPass();
    const RenderDeviceCapabilities &caps = commandQueue->device->capabilities;
    auto stagesOf = [&](RenderBarrierStages s) { return toPipelineStages(s, caps.geometryShader, caps.raytracing); };
    // BOTTOM_OF_PIPE keeps the destination mask non-zero even if the requested stages map to none.
    const VkPipelineStageFlags dstStages = stagesOf(stages) | VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT;
    // TOP_OF_PIPE keeps the source mask non-zero when no resource has recorded stages yet.
    VkPipelineStageFlags srcStages = VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT;
    const VkAccessFlags access = VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT;

    thread_local std::vector<VkBufferMemoryBarrier> bufferList;
    thread_local std::vector<VkImageMemoryBarrier> imageList;
    bufferList.clear();
    imageList.clear();
    for (uint32_t i = 0; i < bufferBarriersCount; i++) {
        auto *buffer = static_cast<VulkanBuffer *>(bufferBarriers[i].buffer);
        // Null entries in the array are skipped, not treated as errors.
        if (buffer == nullptr) continue;
        VkBufferMemoryBarrier barrier{VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER};
        barrier.srcAccessMask = access;
        barrier.dstAccessMask = access;
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.buffer = buffer->buffer;
        barrier.offset = 0;
        // Covers the whole buffer, whatever range was actually used.
        barrier.size = buffer->desc.size;
        bufferList.push_back(barrier);
        srcStages |= stagesOf(buffer->barrierStages);
        buffer->barrierStages = stages;
    }
    for (uint32_t i = 0; i < textureBarriersCount; i++) {
        auto *texture = static_cast<VulkanTexture *>(textureBarriers[i].texture);
        if (texture == nullptr) continue;
        VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
        barrier.srcAccessMask = access;
        barrier.dstAccessMask = access;
        // The old layout is the layout recorded by the last barrier, so commands must reach the
        // GPU in the same order barriers were recorded.
        barrier.oldLayout = toVk(texture->textureLayout);
        barrier.newLayout = toVk(textureBarriers[i].layout);
        barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        barrier.image = texture->image;
        barrier.subresourceRange = texture->imageSubresourceRange;
        // The range is copied from the texture, but its aspect comes from copyAspect, so
        // depth-stencil images transition both aspects.
        barrier.subresourceRange.aspectMask = copyAspect(texture);
        imageList.push_back(barrier);
        srcStages |= stagesOf(texture->barrierStages);
        texture->textureLayout = textureBarriers[i].layout;
        texture->barrierStages = stages;
    }
    vkCmdPipelineBarrier(commandBuffer, srcStages, dstStages, 0, 0, nullptr, uint32_t(bufferList.size()),
                         bufferList.data(), uint32_t(imageList.size()), imageList.data());
}

// Records with whatever compute pipeline and sets were bound last; no check is made here.
void VulkanCommandList::dispatch(uint32_t x, uint32_t y, uint32_t z) { vkCmdDispatch(commandBuffer, x, y, z); }

// Builds each region's device address from the shader binding table buffer. A null table records
// nothing.
void VulkanCommandList::traceRays(uint32_t width, uint32_t height, uint32_t depth,
                                  RenderBufferReference shaderBindingTable,
                                  const RenderShaderBindingGroupsInfo &info) {
    if (shaderBindingTable.ref == nullptr) {
        return;
    }
    const uint64_t base = shaderBindingTable.ref->getDeviceAddress() + shaderBindingTable.offset;
    auto region = [&](const RenderShaderBindingGroupInfo &group, bool rayGen) {
        VkStridedDeviceAddressRegionKHR out{};
        // An empty group gives an all-zero region, which tells Vulkan there are no shaders of that
        // kind.
        if (group.size == 0) {
            return out;
        }
        // Example: base 0x10000, group offset 256, stride 64, startIndex 2 gives address 0x10000 +
        // 256 + 128 = 0x10180.
        out.deviceAddress = base + group.offset + uint64_t(group.stride) * group.startIndex;
        out.stride = group.stride;
        // Ray generation uses exactly one record, so its size is one stride.
        out.size = rayGen ? group.stride : group.size;
        return out;
    };
    const VkStridedDeviceAddressRegionKHR rayGen = region(info.rayGen, true);
    const VkStridedDeviceAddressRegionKHR miss = region(info.miss, false);
    const VkStridedDeviceAddressRegionKHR hit = region(info.hitGroup, false);
    const VkStridedDeviceAddressRegionKHR callable = region(info.callable, false);
    vkCmdTraceRaysKHR(commandBuffer, &rayGen, &miss, &hit, &callable, width, height, depth);
}

void VulkanCommandList::drawInstanced(uint32_t vertexCountPerInstance, uint32_t instanceCount,
                                      uint32_t startVertexLocation, uint32_t startInstanceLocation) {
    // Opens the framebuffer's pass if none is open, so consecutive draws share one pass.
    beginRenderPass();
    // Without a framebuffer there is no pass to draw into; the draw is dropped, not recorded.
    if (activeRenderPass == VK_NULL_HANDLE) {
        return;
    }
    vkCmdDraw(commandBuffer, vertexCountPerInstance, instanceCount, startVertexLocation, startInstanceLocation);
}

void VulkanCommandList::drawIndexedInstanced(uint32_t indexCountPerInstance, uint32_t instanceCount,
                                             uint32_t startIndexLocation, int32_t baseVertexLocation,
                                             uint32_t startInstanceLocation) {
    // Same lazy pass handling as drawInstanced: with no framebuffer, nothing is recorded.
    beginRenderPass();
    if (activeRenderPass == VK_NULL_HANDLE) {
        return;
    }
    vkCmdDrawIndexed(commandBuffer, indexCountPerInstance, instanceCount, startIndexLocation, baseVertexLocation,
                     startInstanceLocation);
}

void VulkanCommandList::setPipeline(const RenderPipeline *pipeline) {
    const auto *vkPipeline = static_cast<const VulkanPipeline *>(pipeline);
    // A null pipeline, or one with no VkPipeline, is ignored and leaves the previous binding in
    // place.
    if (vkPipeline == nullptr || vkPipeline->pipeline == VK_NULL_HANDLE) {
        return;
    }
    switch (vkPipeline->type) {
    case RenderPipelineType::COMPUTE:
        vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_COMPUTE, vkPipeline->pipeline);
        break;
    case RenderPipelineType::GRAPHICS:
        vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_GRAPHICS, vkPipeline->pipeline);
        break;
    case RenderPipelineType::RAYTRACING:
        vkCmdBindPipeline(commandBuffer, VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, vkPipeline->pipeline);
        break;
    default:
        break;
    }
}

// Layouts are only remembered here; later push constant and descriptor set calls use them, and
// end() clears them.
void VulkanCommandList::setComputePipelineLayout(const RenderPipelineLayout *pipelineLayout) {
    activeComputePipelineLayout = static_cast<const VulkanPipelineLayout *>(pipelineLayout);
}

void VulkanCommandList::setGraphicsPipelineLayout(const RenderPipelineLayout *pipelineLayout) {
    activeGraphicsPipelineLayout = static_cast<const VulkanPipelineLayout *>(pipelineLayout);
}

void VulkanCommandList::setRaytracingPipelineLayout(const RenderPipelineLayout *pipelineLayout) {
    activeRaytracingPipelineLayout = static_cast<const VulkanPipelineLayout *>(pipelineLayout);
}

// Does nothing without a layout or with an out-of-range index. The range's stages are narrowed to
// the caller's bind point, offset is relative to the range start, and size 0 means the whole
// range. Example: range offset 16, size 32, with offset 0 and size 0 writes 32 bytes at 16.
void VulkanCommandList::pushConstants(const VulkanPipelineLayout *layout, VkShaderStageFlags bindPointStages,
                                      uint32_t rangeIndex, const void *data, uint32_t offset, uint32_t size) {
    if (layout == nullptr || rangeIndex >= layout->pushConstantRanges.size()) {
        return;
    }
    const VkPushConstantRange &range = layout->pushConstantRanges[rangeIndex];
    vkCmdPushConstants(commandBuffer, layout->pipelineLayout, range.stageFlags & bindPointStages,
                       range.offset + offset, size != 0 ? size : range.size, data);
}

void VulkanCommandList::setComputePushConstants(uint32_t rangeIndex, const void *data, uint32_t offset,
                                                uint32_t size) {
    pushConstants(activeComputePipelineLayout, VK_SHADER_STAGE_COMPUTE_BIT, rangeIndex, data, offset, size);
}

void VulkanCommandList::setGraphicsPushConstants(uint32_t rangeIndex, const void *data, uint32_t offset,
                                                 uint32_t size) {
    pushConstants(activeGraphicsPipelineLayout, VK_SHADER_STAGE_ALL_GRAPHICS, rangeIndex, data, offset, size);
}

void VulkanCommandList::setRaytracingPushConstants(uint32_t rangeIndex, const void *data, uint32_t offset,
                                                   uint32_t size) {
    const VkShaderStageFlags rtStages = VK_SHADER_STAGE_RAYGEN_BIT_KHR | VK_SHADER_STAGE_ANY_HIT_BIT_KHR |
                                        VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR | VK_SHADER_STAGE_MISS_BIT_KHR |
                                        VK_SHADER_STAGE_INTERSECTION_BIT_KHR | VK_SHADER_STAGE_CALLABLE_BIT_KHR;
    pushConstants(activeRaytracingPipelineLayout, rtStages, rangeIndex, data, offset, size);
}

// Binds one set at setIndex with no dynamic offsets. Missing layouts or sets are ignored.
void VulkanCommandList::bindDescriptorSet(VkPipelineBindPoint bindPoint, const VulkanPipelineLayout *layout,
                                          RenderDescriptorSet *descriptorSet, uint32_t setIndex) {
    const auto *set = static_cast<const VulkanDescriptorSet *>(descriptorSet);
    if (layout == nullptr || set == nullptr || set->descriptorSet == VK_NULL_HANDLE) {
        return;
    }
    vkCmdBindDescriptorSets(commandBuffer, bindPoint, layout->pipelineLayout, setIndex, 1, &set->descriptorSet, 0,
                            nullptr);
}

void VulkanCommandList::setComputeDescriptorSet(RenderDescriptorSet *descriptorSet, uint32_t setIndex) {
    bindDescriptorSet(VK_PIPELINE_BIND_POINT_COMPUTE, activeComputePipelineLayout, descriptorSet, setIndex);
}

void VulkanCommandList::setGraphicsDescriptorSet(RenderDescriptorSet *descriptorSet, uint32_t setIndex) {
    bindDescriptorSet(VK_PIPELINE_BIND_POINT_GRAPHICS, activeGraphicsPipelineLayout, descriptorSet, setIndex);
}

void VulkanCommandList::setRaytracingDescriptorSet(RenderDescriptorSet *descriptorSet, uint32_t setIndex) {
    bindDescriptorSet(VK_PIPELINE_BIND_POINT_RAY_TRACING_KHR, activeRaytracingPipelineLayout, descriptorSet,
                      setIndex);
}

// Vulkan has no root descriptors, so nothing is recorded.
void VulkanCommandList::setGraphicsRootDescriptor(RenderBufferReference, uint32_t) {}

void VulkanCommandList::setIndexBuffer(const RenderIndexBufferView *view) {
    if (view == nullptr) {
        return;
    }
    // The view's offset is passed as is, and its format picks 16- or 32-bit indices through
    // toIndexType.
    const VulkanBuffer *buffer = asBuffer(view->buffer.ref);
    vkCmdBindIndexBuffer(commandBuffer, buffer != nullptr ? buffer->buffer : VK_NULL_HANDLE, view->buffer.offset,
                         toIndexType(view->format));
}

// Empty slots get the device's null buffer when null descriptors are unsupported, or
// VK_NULL_HANDLE when they are. The input slot argument is ignored here.
void VulkanCommandList::setVertexBuffers(uint32_t startSlot, const RenderVertexBufferView *views, uint32_t viewCount,
                                         const RenderInputSlot *) {
    if (views == nullptr || viewCount == 0) {
        return;
    }
    thread_local std::vector<VkBuffer> buffers;
    thread_local std::vector<VkDeviceSize> offsets;
    buffers.clear();
    offsets.clear();
    const VulkanDevice *device = commandQueue->device;
    const VulkanBuffer *nullBuffer =
        device->nullDescriptorSupported ? nullptr : asBuffer(device->nullBuffer.get());
    for (uint32_t i = 0; i < viewCount; i++) {
        const VulkanBuffer *buffer = asBuffer(views[i].buffer.ref);
        if (buffer == nullptr) {
            buffers.push_back(nullBuffer != nullptr ? nullBuffer->buffer : VK_NULL_HANDLE);
            offsets.push_back(0);
        } else {
            buffers.push_back(buffer->buffer);
            offsets.push_back(views[i].buffer.offset);
        }
    }
    vkCmdBindVertexBuffers(commandBuffer, startSlot, viewCount, buffers.data(), offsets.data());
}

void VulkanCommandList::setViewports(const RenderViewport *viewports, uint32_t count) {
    // The array is reinterpreted in place, so RenderViewport must match VkViewport's field order
    // as well as this size.
    static_assert(sizeof(RenderViewport) == sizeof(VkViewport));
    vkCmdSetViewport(commandBuffer, 0, count, reinterpret_cast<const VkViewport *>(viewports));
}

// Scissors start at index 0, and each rect is converted from edges to offset and extent.
void VulkanCommandList::setScissors(const RenderRect *scissorRects, uint32_t count) {
    thread_local std::vector<VkRect2D> rects;
    rects.clear();
    for (uint32_t i = 0; i < count; i++) {
        rects.push_back(toRect(scissorRects[i]));
    }
    vkCmdSetScissor(commandBuffer, 0, count, rects.data());
}

// Closes the current pass; the pass for the new framebuffer opens on the next draw or clear, so
// setting null stops drawing.
void VulkanCommandList::setFramebuffer(const RenderFramebuffer *framebuffer) {
    endRenderPass();
    targetFramebuffer = static_cast<const VulkanFramebuffer *>(framebuffer);
}

void VulkanCommandList::setDepthBias(float depthBias, float depthBiasClamp, float slopeScaledDepthBias) {
    vkCmdSetDepthBias(commandBuffer, depthBias, depthBiasClamp, slopeScaledDepthBias);
}

// vkCmdClearAttachments only works inside a render pass, so the pass is opened first; without a
// framebuffer nothing happens. With no rects, the whole framebuffer is cleared; layer 0 only, one
// layer each.
void VulkanCommandList::clearAttachments(const VkClearAttachment &attachment, const RenderRect *clearRects,
                                         uint32_t clearRectsCount) {
    if (targetFramebuffer == nullptr) {
        return;
    }
    beginRenderPass();
    thread_local std::vector<VkClearRect> rects;
    rects.clear();
    if (clearRects == nullptr || clearRectsCount == 0) {
        rects.push_back({{{0, 0}, {targetFramebuffer->width, targetFramebuffer->height}}, 0, 1});
    } else {
        for (uint32_t i = 0; i < clearRectsCount; i++) {
            rects.push_back({toRect(clearRects[i]), 0, 1});
        }
    }
    vkCmdClearAttachments(commandBuffer, 1, &attachment, uint32_t(rects.size()), rects.data());
}

void VulkanCommandList::clearColor(uint32_t attachmentIndex, RenderColor colorValue, const RenderRect *clearRects,
                                   uint32_t clearRectsCount) {
    VkClearAttachment attachment{};
    attachment.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    attachment.colorAttachment = attachmentIndex;
    attachment.clearValue.color = {{colorValue.r, colorValue.g, colorValue.b, colorValue.a}};
    clearAttachments(attachment, clearRects, clearRectsCount);
}

void VulkanCommandList::clearDepth(bool clearDepth, bool clearStencil, float depthValue, uint32_t stencilValue,
                                   const RenderRect *clearRects, uint32_t clearRectsCount) {
    VkClearAttachment attachment{};
    if (clearDepth) attachment.aspectMask |= VK_IMAGE_ASPECT_DEPTH_BIT;
    if (clearStencil) attachment.aspectMask |= VK_IMAGE_ASPECT_STENCIL_BIT;
    // Neither aspect requested means nothing to clear.
    if (attachment.aspectMask == 0) {
        return;
    }
    attachment.clearValue.depthStencil = {depthValue, stencilValue};
    clearAttachments(attachment, clearRects, clearRectsCount);
}

// Transfers must be outside a render pass, so any open pass is closed. Copies size bytes between
// the two offsets, then records COPY on both buffers for the next barrier.
void VulkanCommandList::copyBufferRegion(RenderBufferReference dstBuffer, RenderBufferReference srcBuffer,
                                         uint64_t size) {
    endRenderPass();
    VkBufferCopy region{srcBuffer.offset, dstBuffer.offset, size};
    vkCmdCopyBuffer(commandBuffer, asBuffer(srcBuffer.ref)->buffer, asBuffer(dstBuffer.ref)->buffer, 1, &region);
    noteCopy(asBuffer(srcBuffer.ref));
    noteCopy(asBuffer(dstBuffer.ref));
}

void VulkanCommandList::copyBuffer(const RenderBuffer *dstBuffer, const RenderBuffer *srcBuffer) {
    endRenderPass();
    const VulkanBuffer *dst = asBuffer(dstBuffer);
    // The size comes from the destination buffer and both offsets are 0.
    VkBufferCopy region{0, 0, dst->desc.size};
    vkCmdCopyBuffer(commandBuffer, asBuffer(srcBuffer)->buffer, dst->buffer, 1, &region);
    noteCopy(asBuffer(srcBuffer));
    noteCopy(dst);
}

// Handles buffer-to-image, image-to-buffer and, for any other pair, image-to-image copies. Images
// are used in their tracked layouts, so a barrier must have put them in copy layouts first.
void VulkanCommandList::copyTextureRegion(const RenderTextureCopyLocation &dstLocation,
                                          const RenderTextureCopyLocation &srcLocation, uint32_t dstX, uint32_t dstY,
                                          uint32_t dstZ, const RenderBox *srcBox) {
    endRenderPass();
    auto footprintRegion = [](const RenderTextureCopyLocation &footprint, RenderFormat format) {
        VkBufferImageCopy region{};
        const bool blocks = formatIsBlockCompressed(format);
        region.bufferOffset = footprint.placedFootprint.offset;
        // Block-compressed formats store 4x4 texel blocks, so buffer rows and heights are rounded
        // to multiples of 4 texels. Example: width 30 and height 30 become a row length of 32 and
        // an image height of 32, while the copied extent stays 30 x 30.
        region.bufferRowLength = blocks ? uint32_t(alignUp(footprint.placedFootprint.rowWidth, 4))
                                        : footprint.placedFootprint.rowWidth;
        region.bufferImageHeight = blocks ? uint32_t(alignUp(footprint.placedFootprint.height, 4))
                                          : footprint.placedFootprint.height;
        region.imageExtent = {footprint.placedFootprint.width, footprint.placedFootprint.height,
                              footprint.placedFootprint.depth};
        return region;
    };

    if (dstLocation.type == RenderTextureCopyType::SUBRESOURCE &&
        srcLocation.type == RenderTextureCopyType::PLACED_FOOTPRINT) {
        const VulkanTexture *dst = asTexture(dstLocation.texture);
        VkBufferImageCopy region = footprintRegion(srcLocation, dst->desc.format);
        region.imageSubresource = {copyAspect(dst), dstLocation.subresource.mipLevel,
                                   dstLocation.subresource.arrayIndex, 1};
        region.imageOffset = {int32_t(dstX), int32_t(dstY), int32_t(dstZ)};
        vkCmdCopyBufferToImage(commandBuffer, asBuffer(srcLocation.buffer)->buffer, dst->image,
                               toVk(dst->textureLayout), 1, &region);
        noteCopy(asBuffer(srcLocation.buffer));
        noteCopy(dst);
    } else if (dstLocation.type == RenderTextureCopyType::PLACED_FOOTPRINT &&
               srcLocation.type == RenderTextureCopyType::SUBRESOURCE) {
        const VulkanTexture *src = asTexture(srcLocation.texture);
        VkBufferImageCopy region = footprintRegion(dstLocation, src->desc.format);
        region.imageSubresource = {copyAspect(src), srcLocation.subresource.mipLevel,
                                   srcLocation.subresource.arrayIndex, 1};
        // Only the box's corner is used; the extent comes from the footprint.
        if (srcBox != nullptr) {
            region.imageOffset = {int32_t(srcBox->left), int32_t(srcBox->top), int32_t(srcBox->front)};
        }
        vkCmdCopyImageToBuffer(commandBuffer, src->image, toVk(src->textureLayout),
                               asBuffer(dstLocation.buffer)->buffer, 1, &region);
        noteCopy(src);
        noteCopy(asBuffer(dstLocation.buffer));
    } else {
        const VulkanTexture *dst = asTexture(dstLocation.texture);
        const VulkanTexture *src = asTexture(srcLocation.texture);
        VkImageCopy region{};
        region.srcSubresource = {copyAspect(src), srcLocation.subresource.mipLevel, srcLocation.subresource.arrayIndex,
                                 1};
        region.dstSubresource = {copyAspect(dst), dstLocation.subresource.mipLevel, dstLocation.subresource.arrayIndex,
                                 1};
        region.dstOffset = {int32_t(dstX), int32_t(dstY), int32_t(dstZ)};
        if (srcBox != nullptr) {
            region.srcOffset = {int32_t(srcBox->left), int32_t(srcBox->top), int32_t(srcBox->front)};
            region.extent = {srcBox->right - srcBox->left, srcBox->bottom - srcBox->top, srcBox->back - srcBox->front};
        } else {
            // Without a box, the source's full base size is copied, whatever mip level is named.
            region.extent = {src->desc.width, src->desc.height, src->desc.depth};
        }
        vkCmdCopyImage(commandBuffer, src->image, toVk(src->textureLayout), dst->image, toVk(dst->textureLayout), 1,
                       &region);
        noteCopy(src);
        noteCopy(dst);
    }
}

// Copies every mip of the destination, array layer 0 only, with each extent halved per level and
// clamped to 1. Example: 100 x 60 at mip 3 gives 12 x 7.
void VulkanCommandList::copyTexture(const RenderTexture *dstTexture, const RenderTexture *srcTexture) {
    endRenderPass();
    const VulkanTexture *dst = asTexture(dstTexture);
    const VulkanTexture *src = asTexture(srcTexture);
    thread_local std::vector<VkImageCopy> regions;
    regions.clear();
    for (uint32_t mip = 0; mip < dst->desc.mipLevels; mip++) {
        VkImageCopy region{};
        region.srcSubresource = {copyAspect(src), mip, 0, 1};
        region.dstSubresource = {copyAspect(dst), mip, 0, 1};
        region.extent = {std::max(dst->desc.width >> mip, 1u), std::max(dst->desc.height >> mip, 1u),
                         std::max(dst->desc.depth >> mip, 1u)};
        regions.push_back(region);
    }
    vkCmdCopyImage(commandBuffer, src->image, toVk(src->textureLayout), dst->image, toVk(dst->textureLayout),
                   uint32_t(regions.size()), regions.data());
    noteCopy(src);
    noteCopy(dst);
}

void VulkanCommandList::resolveTexture(const RenderTexture *dstTexture, const RenderTexture *srcTexture) {
    resolveTextureRegion(dstTexture, 0, 0, srcTexture, nullptr, RenderResolveMode::AVERAGE);
}

// The resolve mode is ignored; vkCmdResolveImage always averages. Only the colour aspect, array
// layer 0 and each destination mip are resolved. Example: a source rect of left 8, top 8, right
// 72, bottom 40 gives offset (8, 8) and extent 64 x 32 x depth.
void VulkanCommandList::resolveTextureRegion(const RenderTexture *dstTexture, uint32_t dstX, uint32_t dstY,
                                             const RenderTexture *srcTexture, const RenderRect *srcRect,
                                             RenderResolveMode) {
    endRenderPass();
    const VulkanTexture *dst = asTexture(dstTexture);
    const VulkanTexture *src = asTexture(srcTexture);
    thread_local std::vector<VkImageResolve> regions;
    regions.clear();
    for (uint32_t mip = 0; mip < dst->desc.mipLevels; mip++) {
        VkImageResolve region{};
        region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, mip, 0, 1};
        region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, mip, 0, 1};
        region.dstOffset = {int32_t(dstX), int32_t(dstY), 0};
        if (srcRect != nullptr) {
            region.srcOffset = {srcRect->left, srcRect->top, 0};
            region.extent = {uint32_t(srcRect->right - srcRect->left), uint32_t(srcRect->bottom - srcRect->top),
                             dst->desc.depth};
        } else {
            region.extent = {dst->desc.width, dst->desc.height, dst->desc.depth};
        }
        regions.push_back(region);
    }
    vkCmdResolveImage(commandBuffer, src->image, toVk(src->textureLayout), dst->image, toVk(dst->textureLayout),
                      uint32_t(regions.size()), regions.data());
    noteCopy(src);
    noteCopy(dst);
}

void VulkanCommandList::buildBottomLevelAS(const RenderAccelerationStructure *dstAccelerationStructure,
                                           RenderBufferReference scratchBuffer,
                                           const RenderBottomLevelASBuildInfo &buildInfo) {
    const auto *dst = static_cast<const VulkanAccelerationStructure *>(dstAccelerationStructure);
    const size_t geometryBytes = sizeof(VkAccelerationStructureGeometryKHR) * buildInfo.meshCount;
    // buildData holds meshCount geometry structs followed by meshCount uint32 primitive counts.
    // Shorter data, or a null target, records nothing. Example: meshCount 2 needs 2 geometry
    // structs plus 8 bytes.
    if (dst == nullptr || buildInfo.buildData.size() < geometryBytes + sizeof(uint32_t) * buildInfo.meshCount) {
        return;
    }
    endRenderPass();
    const auto *geometries = reinterpret_cast<const VkAccelerationStructureGeometryKHR *>(buildInfo.buildData.data());
    const auto *counts = reinterpret_cast<const uint32_t *>(buildInfo.buildData.data() + geometryBytes);
    thread_local std::vector<VkAccelerationStructureBuildRangeInfoKHR> ranges;
    ranges.clear();
    for (uint32_t i = 0; i < buildInfo.meshCount; i++) {
        // Offsets and first vertex are zero; where each geometry's data lives comes from the
        // addresses in its geometry struct.
        ranges.push_back({counts[i], 0, 0, 0});
    }
    VkAccelerationStructureBuildGeometryInfoKHR info{VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
    info.type = VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR;
    info.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    if (buildInfo.preferFastBuild) info.flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR;
    if (buildInfo.preferFastTrace) info.flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
    info.dstAccelerationStructure = dst->accelerationStructure;
    info.geometryCount = buildInfo.meshCount;
    info.pGeometries = geometries;
    // Scratch space is addressed through the buffer's device address plus the reference offset.
    info.scratchData.deviceAddress = scratchBuffer.ref->getDeviceAddress() + scratchBuffer.offset;
    // The API takes one range array pointer per build info, and this call has one build.
    const VkAccelerationStructureBuildRangeInfoKHR *rangePointer = ranges.data();
    vkCmdBuildAccelerationStructuresKHR(commandBuffer, 1, &info, &rangePointer);
}

void VulkanCommandList::buildTopLevelAS(const RenderAccelerationStructure *dstAccelerationStructure,
                                        RenderBufferReference scratchBuffer, RenderBufferReference instancesBuffer,
                                        const RenderTopLevelASBuildInfo &buildInfo) {
    const auto *dst = static_cast<const VulkanAccelerationStructure *>(dstAccelerationStructure);
    if (dst == nullptr) {
        return;
    }
    endRenderPass();
    // A top-level build has one instance geometry, read as a packed array (not pointers) at the
    // instances buffer's address.
    VkAccelerationStructureGeometryKHR geometry{VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_KHR};
    geometry.geometryType = VK_GEOMETRY_TYPE_INSTANCES_KHR;
    geometry.geometry.instances.sType = VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_GEOMETRY_INSTANCES_DATA_KHR;
    geometry.geometry.instances.arrayOfPointers = VK_FALSE;
    geometry.geometry.instances.data.deviceAddress = instancesBuffer.ref->getDeviceAddress() + instancesBuffer.offset;
    VkAccelerationStructureBuildGeometryInfoKHR info{VK_STRUCTURE_TYPE_ACCELERATION_STRUCTURE_BUILD_GEOMETRY_INFO_KHR};
    info.type = VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR;
    info.mode = VK_BUILD_ACCELERATION_STRUCTURE_MODE_BUILD_KHR;
    if (buildInfo.preferFastBuild) info.flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_BUILD_BIT_KHR;
    if (buildInfo.preferFastTrace) info.flags |= VK_BUILD_ACCELERATION_STRUCTURE_PREFER_FAST_TRACE_BIT_KHR;
    info.dstAccelerationStructure = dst->accelerationStructure;
    info.geometryCount = 1;
    info.pGeometries = &geometry;
    info.scratchData.deviceAddress = scratchBuffer.ref->getDeviceAddress() + scratchBuffer.offset;
    // The primitive count of an instance geometry is the number of instances to read.
    VkAccelerationStructureBuildRangeInfoKHR range{buildInfo.instanceCount, 0, 0, 0};
    const VkAccelerationStructureBuildRangeInfoKHR *rangePointer = &range;
    vkCmdBuildAccelerationStructuresKHR(commandBuffer, 1, &info, &rangePointer);
}

// Nothing is recorded; Vulkan has no direct equivalent, so the call is accepted and ignored.
void VulkanCommandList::discardTexture(const RenderTexture *) {}

void VulkanCommandList::resetQueryPool(const RenderQueryPool *queryPool, uint32_t queryFirstIndex,
                                       uint32_t queryCount) {
    vkCmdResetQueryPool(commandBuffer, static_cast<const VulkanQueryPool *>(queryPool)->queryPool, queryFirstIndex,
                        queryCount);
}

void VulkanCommandList::writeTimestamp(const RenderQueryPool *queryPool, uint32_t queryIndex) {
    // BOTTOM_OF_PIPE writes the timestamp once all earlier commands have finished.
    vkCmdWriteTimestamp(commandBuffer, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
                        static_cast<const VulkanQueryPool *>(queryPool)->queryPool, queryIndex);
}

void VulkanCommandList::beginDebugLabel(const std::string &name) {
    // Labels need both debug utils support and a loaded function pointer; otherwise they are
    // skipped silently.
    if (!commandQueue->device->renderInterface->debugUtilsSupported || vkCmdBeginDebugUtilsLabelEXT == nullptr) {
        return;
    }
    VkDebugUtilsLabelEXT label{VK_STRUCTURE_TYPE_DEBUG_UTILS_LABEL_EXT};
    label.pLabelName = name.c_str();
    vkCmdBeginDebugUtilsLabelEXT(commandBuffer, &label);
}

void VulkanCommandList::endDebugLabel() {
    // Checks the same conditions as beginDebugLabel, so begin and end calls stay paired.
    if (!commandQueue->device->renderInterface->debugUtilsSupported || vkCmdEndDebugUtilsLabelEXT == nullptr) {
        return;
    }
    vkCmdEndDebugUtilsLabelEXT(commandBuffer);
}

} // namespace lattice
