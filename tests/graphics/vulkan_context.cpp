#include "vulkan_context.h"

namespace lattice::test {

void VulkanContext::submit(const std::function<void(RenderCommandList &)> &record) {
    list->begin();
    record(*list);
    list->end();
    const RenderCommandList *lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());
}

std::unique_ptr<RenderBuffer> VulkanContext::uploadBuffer(const void *data, uint64_t size, RenderBufferFlags flags) {
    auto buffer = device->createBuffer(RenderBufferDesc::Make(size, RenderHeapType::UPLOAD, flags));
    if (buffer == nullptr) {
        return nullptr;
    }
    void *mapped = buffer->map();
    std::memcpy(mapped, data, size);
    buffer->unmap();
    return buffer;
}

std::vector<uint8_t> VulkanContext::readBuffer(RenderBuffer &buffer, uint64_t size) {
    std::vector<uint8_t> bytes(size);
    const void *mapped = buffer.map();
    std::memcpy(bytes.data(), mapped, size);
    buffer.unmap();
    return bytes;
}

void VulkanTest::SetUp() {
    ctx.renderInterface = CreateVulkanInterface();
    ASSERT_NE(ctx.renderInterface, nullptr)
        << "No Vulkan instance: install Mesa's software Vulkan driver (mesa-vulkan-drivers from backports)";
    ctx.device = ctx.renderInterface->createDevice("");
    ASSERT_NE(ctx.device, nullptr) << "No usable Vulkan device";
    ctx.queue = ctx.device->createCommandQueue(RenderCommandListType::DIRECT);
    ASSERT_NE(ctx.queue, nullptr);
    ctx.list = ctx.queue->createCommandList();
    ASSERT_NE(ctx.list, nullptr);
    ctx.fence = ctx.device->createCommandFence();
    ASSERT_NE(ctx.fence, nullptr);
}

void VulkanTest::TearDown() {
    ctx.fence.reset();
    ctx.list.reset();
    ctx.queue.reset();
    ctx.device.reset();
    ctx.renderInterface.reset();
}

} // namespace lattice::test
