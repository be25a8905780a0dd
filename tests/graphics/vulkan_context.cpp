/*
 * Gives the Vulkan test fixture its shared plumbing. SetUp builds an interface whose validation
 * callback feeds a shared ValidationLog, then a device, a direct queue, one command list and one
 * fence, asserting on each in turn. Tests record work through submit, which blocks on the fence,
 * and move bytes through mapped buffers. TearDown releases the objects in reverse order of
 * creation and only then drains the log, so errors raised while destroying still fail the test.
 */
#include "vulkan_context.h"

#include <utility>

#include "lattice/vulkan_backend.h"

namespace lattice::test {

// Locked because the driver may call back on a thread other than the test's.
void ValidationLog::add(std::string message) {
    std::lock_guard lock(mutex_);
    errors_.push_back(std::move(message));
}

std::vector<std::string> ValidationLog::take() {
    std::lock_guard lock(mutex_);
    // Swaps in an empty vector under the lock, so each error is handed out by exactly one take.
    return std::exchange(errors_, {});
}

std::unique_ptr<RenderInterface> createValidatedInterface(const std::shared_ptr<ValidationLog> &log) {
    VulkanValidation validation;
    validation.enabled = true;
    // The lambda holds its own copy of the shared_ptr, so the log stays alive for as long as the
    // interface keeps the callback. Only ERROR severity is kept; lower severities are dropped.
    validation.onMessage = [log](VulkanMessageSeverity severity, const char *message) {
        if (severity == VulkanMessageSeverity::ERROR) {
            log->add(message);
        }
    };
    return CreateVulkanInterface(validation);
}

::testing::AssertionResult noValidationErrors(const std::vector<std::string> &errors) {
    if (errors.empty()) {
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult result = ::testing::AssertionFailure();
    result << errors.size() << " validation error(s):";
    for (const std::string &error : errors) {
        result << "\n  " << error;
    }
    return result;
}

void VulkanContext::submit(const std::function<void(RenderCommandList &)> &record) {
    list->begin();
    record(*list);
    list->end();
    const RenderCommandList *lists[] = {list.get()};
    // Submits the one list with no wait or signal semaphores and signals the fence. Waiting on the
    // fence straight away means submit returns only after the GPU has finished.
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());
}

std::unique_ptr<RenderBuffer> VulkanContext::uploadBuffer(const void *data, uint64_t size, RenderBufferFlags flags) {
    // The UPLOAD heap is mapped directly, so no staging copy or command submission is needed. data
    // must hold at least size bytes.
    auto buffer = device->createBuffer(RenderBufferDesc::Make(size, RenderHeapType::UPLOAD, flags));
    if (buffer == nullptr) {
        return nullptr;
    }
    void *mapped = buffer->map();
    std::memcpy(mapped, data, size);
    buffer->unmap();
    return buffer;
}

// buffer must be host-mappable, such as a READBACK buffer, and at least size bytes long. Call it
// only after submit has waited, or the bytes may not be final.
std::vector<uint8_t> VulkanContext::readBuffer(RenderBuffer &buffer, uint64_t size) {
    std::vector<uint8_t> bytes(size);
    const void *mapped = buffer.map();
    std::memcpy(bytes.data(), mapped, size);
    buffer.unmap();
    return bytes;
}

void VulkanTest::SetUp() {
    ctx.renderInterface = createValidatedInterface(ctx.validation);
    ASSERT_NE(ctx.renderInterface, nullptr)
        << "No Vulkan instance with validation: install Mesa's software Vulkan driver (mesa-vulkan-drivers from "
           "backports) and the Khronos validation layer (vulkan-validationlayers)";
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
    // Children go before the device, and the device before the interface that created it.
    ctx.fence.reset();
    ctx.list.reset();
    ctx.queue.reset();
    ctx.device.reset();
    ctx.renderInterface.reset();
    EXPECT_TRUE(noValidationErrors(ctx.takeValidationErrors()));
}

} // namespace lattice::test
