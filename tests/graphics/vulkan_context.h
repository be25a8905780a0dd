// One Vulkan device with a direct queue, a command list and a fence, for tests that run on the
// software driver. A missing driver fails the test that asked for it, with the reason.
//
// Every test runs under the Khronos validation layer with synchronisation validation. Errors it
// reports (hazards included) are collected and fail the test at its end; a test that provokes
// one on purpose takes it with takeValidationErrors() and checks it.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lattice/render_interface.h"

namespace lattice::test {

// The validation layer's errors, from whichever thread the driver reports them.
class ValidationLog {
public:
    void add(std::string message);
    std::vector<std::string> take();

private:
    std::mutex mutex_;
    std::vector<std::string> errors_;
};

struct VulkanContext {
    std::shared_ptr<ValidationLog> validation = std::make_shared<ValidationLog>();
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderCommandFence> fence;

    // Records with `record` between begin and end, submits and waits for completion.
    void submit(const std::function<void(RenderCommandList &)> &record);

    std::unique_ptr<RenderBuffer> uploadBuffer(const void *data, uint64_t size,
                                               RenderBufferFlags flags = RenderBufferFlag::NONE);
    std::vector<uint8_t> readBuffer(RenderBuffer &buffer, uint64_t size);
    std::vector<std::string> takeValidationErrors() { return validation->take(); }
};

// Creates the interface with validation on; null (with the reason as a test failure) without it.
std::unique_ptr<RenderInterface> createValidatedInterface(const std::shared_ptr<ValidationLog> &log);

// Passes when no validation error is left; lists them otherwise.
::testing::AssertionResult noValidationErrors(const std::vector<std::string> &errors);

class VulkanTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    VulkanContext ctx;
};

} // namespace lattice::test
