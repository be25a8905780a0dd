/*
 * Test fixture for the D3D12 backend running through vkd3d on Vulkan. SetUp runs only when the
 * Khronos validation layer is active, then creates the interface, device, direct queue, one
 * command list and a fence. submit records through a callback, executes the work and waits on the
 * fence, so uploadBuffer and readBuffer complete before they return. TearDown releases the objects
 * and then expects that the validation log holds no errors.
 */
#include "d3d12_context.h"

#include <cstring>
#include <vector>

namespace lattice::test {
namespace {

// True only when the Vulkan loader lists the layer and VK_INSTANCE_LAYERS names it; a missing
// loader gives false.
bool validationLayerActive() {
    const PFN_vkGetInstanceProcAddr getProcAddr = d3d12VulkanLoaderEntry();
    if (getProcAddr == nullptr) {
        return false;
    }
    auto enumerate = reinterpret_cast<PFN_vkEnumerateInstanceLayerProperties>(
        getProcAddr(VK_NULL_HANDLE, "vkEnumerateInstanceLayerProperties"));
    uint32_t count = 0;
    // The usual two calls: the first gets the count, the second fills the array.
    enumerate(&count, nullptr);
    std::vector<VkLayerProperties> layers(count);
    enumerate(&count, layers.data());
    const char *enabled = std::getenv("VK_INSTANCE_LAYERS");
    for (const VkLayerProperties &layer : layers) {
        if (std::strcmp(layer.layerName, "VK_LAYER_KHRONOS_validation") == 0) {
            // strstr matches a substring, so a list of several layers also passes.
            return enabled != nullptr && std::strstr(enabled, "VK_LAYER_KHRONOS_validation") != nullptr;
        }
    }
    return false;
}

} // namespace

void D3D12Test::SetUp() {
    ASSERT_TRUE(validationLayerActive())
        << "the Khronos validation layer must be installed and named in VK_INSTANCE_LAYERS";
    D3D12Validation options;
    options.enabled = true;
    // The lambda copies the validation log pointer, so backend errors reach the log that TearDown
    // checks.
    options.onError = [log = validation](const char *message) { log->add(message); };
    renderInterface = CreateD3D12Interface(options);
    ASSERT_NE(renderInterface, nullptr) << "vkd3d could not create its Vulkan instance";
    renderDevice = renderInterface->createDevice();
    ASSERT_NE(renderDevice, nullptr) << "vkd3d could not create a device on the software driver";
    // The cast relies on the device coming from CreateD3D12Interface.
    device = static_cast<D3D12Device *>(renderDevice.get());
    queue = device->createCommandQueue(RenderCommandListType::DIRECT);
    ASSERT_NE(queue, nullptr);
    list = queue->createCommandList();
    fence = device->createCommandFence();
    ASSERT_NE(list, nullptr);
    ASSERT_NE(fence, nullptr);
}

void D3D12Test::submit(const std::function<void(RenderCommandList &)> &record) {
    list->begin();
    record(*list);
    list->end();
    const RenderCommandList *lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    // Waiting here means the single list and fence can be reused by the next submit.
    queue->waitForCommandFence(fence.get());
}

std::unique_ptr<RenderBuffer> D3D12Test::uploadBuffer(const void *data, uint64_t size) {
    auto buffer = device->createBuffer(RenderBufferDesc::Make(size, RenderHeapType::UPLOAD));
    if (buffer == nullptr) {
        return nullptr;
    }
    std::memcpy(buffer->map(), data, size);
    buffer->unmap();
    return buffer;
}

std::vector<uint8_t> D3D12Test::readBuffer(RenderBuffer &buffer, uint64_t size) {
    auto readback = device->createBuffer(RenderBufferDesc::Make(size, RenderHeapType::READBACK));
    if (readback == nullptr) {
        return {};
    }
    submit([&](RenderCommandList &commands) { commands.copyBufferRegion({readback.get(), 0}, {&buffer, 0}, size); });
    std::vector<uint8_t> bytes(size);
    const RenderRange range{0, size};
    // Mapping is done only after submit returns, so the copy has already finished.
    std::memcpy(bytes.data(), readback->map(0, &range), size);
    readback->unmap();
    return bytes;
}

void D3D12Test::TearDown() {
    // Objects are released before the log is taken, so errors raised while destroying them are
    // counted too.
    fence.reset();
    list.reset();
    queue.reset();
    renderDevice.reset();
    renderInterface.reset();
    EXPECT_TRUE(noValidationErrors(validation->take()));
}

} // namespace lattice::test
