// One Direct3D 12 device over vkd3d on the software driver, for the back end's tests. The
// process runs with the Khronos validation layer (and its synchronisation checks) enabled for
// every Vulkan instance, vkd3d's included; its errors fail the test at its end.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "d3d12_backend.h"
#include "vulkan_context.h"

namespace lattice::test {

class D3D12Test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Records with `record` on the direct queue, submits and waits for completion.
    void submit(const std::function<void(RenderCommandList &)> &record);
    std::unique_ptr<RenderBuffer> uploadBuffer(const void *data, uint64_t size);
    // Copies `size` bytes of a buffer in the copy-source state into a readback buffer.
    std::vector<uint8_t> readBuffer(RenderBuffer &buffer, uint64_t size);

    std::shared_ptr<ValidationLog> validation = std::make_shared<ValidationLog>();
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> renderDevice;
    D3D12Device *device = nullptr;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderCommandFence> fence;
};

} // namespace lattice::test
