// One Direct3D 12 device over vkd3d on the software driver, for the back end's tests. The
// process runs with the Khronos validation layer (and its synchronisation checks) enabled for
// every Vulkan instance, vkd3d's included; its errors fail the test at its end.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "d3d12_backend.h"
#include "vulkan_context.h"

namespace lattice::test {

class D3D12Test : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::shared_ptr<ValidationLog> validation = std::make_shared<ValidationLog>();
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> renderDevice;
    D3D12Device *device = nullptr;
};

} // namespace lattice::test
