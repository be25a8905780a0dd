// One Vulkan device with a direct queue, a command list and a fence, for tests that run on the
// software driver. A missing driver fails the test that asked for it, with the reason.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "lattice/render_interface.h"

namespace lattice::test {

struct VulkanContext {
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
};

class VulkanTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    VulkanContext ctx;
};

} // namespace lattice::test
