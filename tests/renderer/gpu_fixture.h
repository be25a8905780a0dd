// The built-in programs on the software Vulkan driver: one device with the shader library set up,
// and helpers that upload inputs, run a record and read its output back.
//
// Every test runs under the Khronos validation layer with synchronisation validation, through the
// graphics tests' context; whatever it reports as an error fails the test.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "prism/shader_library.h"
#include "vulkan_context.h"

namespace prism_test {

using Float4 = std::array<float, 4>;

class ProgramTest : public lattice::test::VulkanTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A texture of the given size and format whose contents come from `bytes`, left in SHADER_READ.
    std::unique_ptr<lattice::RenderTexture> uploadTexture(lattice::RenderTextureDimension dimension, uint32_t width,
                                                          uint32_t height, lattice::RenderFormat format,
                                                          const void *bytes, lattice::RenderTextureFlags flags = 0);
    // A writable R32G32B32A32_FLOAT image, left in GENERAL.
    std::unique_ptr<lattice::RenderTexture> storageImage(uint32_t width, uint32_t height,
                                                         lattice::RenderFormat format = lattice::RenderFormat::R32G32B32A32_FLOAT);
    // The texels of a 2D texture of 16 bytes a texel, read back after the GPU is done.
    std::vector<Float4> readFloat4(lattice::RenderTexture &texture, uint32_t width, uint32_t height);
    std::vector<uint8_t> readBytes(lattice::RenderTexture &texture, lattice::RenderFormat format, uint32_t width,
                                   uint32_t height, uint32_t bytesPerTexel);
    // A device-local buffer, and its bytes copied out after the work so far.
    std::unique_ptr<lattice::RenderBuffer> deviceBuffer(uint64_t size, lattice::RenderBufferFlags flags);
    std::vector<uint8_t> readDeviceBuffer(lattice::RenderBuffer &buffer, uint64_t size);
    // Binds a compute record with one or two sets and its push constants, dispatches groups.
    void dispatch(const Prism::BuiltinPipeline &record, std::vector<lattice::RenderDescriptorSet *> sets,
                  const void *constants, uint32_t groupsX, uint32_t groupsY, uint32_t groupsZ = 1);
    // Draws a graphics record's full-screen triangle into the framebuffer with `area` as viewport
    // and scissor; the attachments are already in COLOR_WRITE (and DEPTH_WRITE).
    void draw(const Prism::BuiltinPipeline &record, lattice::RenderDescriptorSet *set, const void *constants,
              const lattice::RenderFramebuffer &framebuffer, const lattice::RenderRect &area);

    std::unique_ptr<Prism::ShaderLibrary> library;
};

// Compares float colours channel by channel within `tolerance`; names the first texel that differs.
::testing::AssertionResult sameColors(const std::vector<Float4> &gpu, const std::vector<Float4> &cpu, uint32_t width,
                                      float tolerance = 1e-6f);

// Writes an RGBA8 PNG of the float image into the test output folder; returns its path.
std::string writePng(const std::string &name, const std::vector<Float4> &pixels, uint32_t width, uint32_t height);

} // namespace prism_test
