/*
 * Implements the ProgramTest helpers, and defining STB_IMAGE_WRITE_IMPLEMENTATION before the
 * include makes this the one file that compiles stb_image_write's functions. SetUp builds the
 * shader library on the test context's device, and each helper records one short command list
 * through ctx.submit, with barriers that leave a resource in the layout the next step needs.
 * Uploads copy a host buffer into a texture that ends in SHADER_READ. Storage images end in
 * GENERAL for compute writes. Readbacks copy into a READBACK buffer and return its bytes through
 * ctx.readBuffer. sameColors and writePng then work on the Float4 images that readFloat4 returns.
 */
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "gpu_fixture.h"

#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>

namespace prism_test {

using namespace lattice;

void ProgramTest::SetUp() {
    VulkanTest::SetUp();
    // If the base set-up failed, this stops before the library is set up against a context that
    // was never completed.
    if (HasFatalFailure()) return;
    library = std::make_unique<Prism::ShaderLibrary>(false, false);
    library->setup(ctx.renderInterface.get(), ctx.device.get());
    RenderMultisampling one;
    library->setupMultisamplingPipelines(ctx.renderInterface.get(), ctx.device.get(), one);
}

void ProgramTest::TearDown() {
    // The library goes first, so the objects it made from ctx.device are released before
    // VulkanTest::TearDown runs.
    library.reset();
    VulkanTest::TearDown();
}

std::unique_ptr<RenderTexture> ProgramTest::uploadTexture(RenderTextureDimension dimension, uint32_t width,
                                                          uint32_t height, RenderFormat format, const void *bytes,
                                                          RenderTextureFlags flags) {
    RenderTextureDesc desc = RenderTextureDesc::Texture2D(width, height, 1, format, flags);
    desc.dimension = dimension;
    auto texture = ctx.device->createTexture(desc);
    // The texels are tightly packed, with no row padding, and the product is taken in 64 bits. For
    // example, 65536 × 65536 × 4 bytes is 2^34, which would wrap in 32 bits.
    const uint64_t size = uint64_t(width) * height * formatBytesPerPixel(format);
    auto upload = ctx.uploadBuffer(bytes, size);
    // Both objects are checked only after both were requested. A null result records a non-fatal
    // failure, so the caller's test keeps running and must check the pointer itself.
    if (texture == nullptr || upload == nullptr) {
        ADD_FAILURE() << "texture upload could not be created";
        return nullptr;
    }
    // COPY_DEST is required before the copy, and SHADER_READ afterwards at the compute and
    // graphics stages, so a later dispatch or draw reads the copied texels. Without these barriers
    // the two would race.
    ctx.submit([&](RenderCommandList &list) {
        const RenderTextureBarrier toDest{texture.get(), RenderTextureLayout::COPY_DEST};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toDest, 1);
        // The footprint's row length is `width` texels, which matches the packed size computed
        // above.
        list.copyTextureRegion(RenderTextureCopyLocation::Subresource(texture.get()),
                               RenderTextureCopyLocation::PlacedFootprint(upload.get(), format, width, height, 1, width));
        const RenderTextureBarrier toRead{texture.get(), RenderTextureLayout::SHADER_READ};
        list.barriers(RenderBarrierStage::COMPUTE | RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
    });
    return texture;
}

std::unique_ptr<RenderTexture> ProgramTest::storageImage(uint32_t width, uint32_t height, RenderFormat format) {
    auto texture = ctx.device->createTexture(RenderTextureDesc::Texture2D(width, height, 1, format,
                                                                          RenderTextureFlag::STORAGE));
    if (texture == nullptr) {
        ADD_FAILURE() << "storage image could not be created";
        return nullptr;
    }
    // Only a layout change is recorded, so the image's contents are not initialised. A test that
    // reads texels it never wrote gets undefined values.
    ctx.submit([&](RenderCommandList &list) {
        const RenderTextureBarrier toGeneral{texture.get(), RenderTextureLayout::GENERAL};
        list.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &toGeneral, 1);
    });
    return texture;
}

std::vector<uint8_t> ProgramTest::readBytes(RenderTexture &texture, RenderFormat format, uint32_t width,
                                            uint32_t height, uint32_t bytesPerTexel) {
    // The size comes from the caller's bytesPerTexel, not from `format`, so the two must agree.
    // readFloat4 passes 16 for R32G32B32A32_FLOAT, so a 4 × 2 image is 128 bytes.
    const uint64_t size = uint64_t(width) * height * bytesPerTexel;
    auto readback = ctx.device->createBuffer(RenderBufferDesc::Make(size, RenderHeapType::READBACK));
    // The texture is left in COPY_SOURCE afterwards, so any later GPU use must transition it
    // again.
    ctx.submit([&](RenderCommandList &list) {
        const RenderTextureBarrier toSource{&texture, RenderTextureLayout::COPY_SOURCE};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
        list.copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(readback.get(), format, width, height, 1, width),
                               RenderTextureCopyLocation::Subresource(&texture));
    });
    return ctx.readBuffer(*readback, size);
}

std::vector<Float4> ProgramTest::readFloat4(RenderTexture &texture, uint32_t width, uint32_t height) {
    const std::vector<uint8_t> bytes = readBytes(texture, RenderFormat::R32G32B32A32_FLOAT, width, height, 16);
    std::vector<Float4> texels(size_t(width) * height);
    // Each Float4 is 16 bytes, so width × height Float4s hold exactly the bytes readBytes was
    // asked for.
    std::memcpy(texels.data(), bytes.data(), bytes.size());
    return texels;
}

std::unique_ptr<RenderBuffer> ProgramTest::deviceBuffer(uint64_t size, RenderBufferFlags flags) {
    auto buffer = ctx.device->createBuffer(RenderBufferDesc::Make(size, RenderHeapType::DEFAULT, flags));
    // The null buffer is still returned, so callers must check it before recording with it.
    if (buffer == nullptr) ADD_FAILURE() << "device buffer could not be created";
    return buffer;
}

std::vector<uint8_t> ProgramTest::readDeviceBuffer(RenderBuffer &buffer, uint64_t size) {
    auto readback = ctx.device->createBuffer(RenderBufferDesc::Make(size, RenderHeapType::READBACK));
    ctx.submit([&](RenderCommandList &list) {
        const RenderBufferBarrier barrier{&buffer, RenderBufferAccessBit::READ};
        list.barriers(RenderBarrierStage::COPY, &barrier, 1, nullptr, 0);
        // The copy starts at offset 0 in both buffers and covers `size` bytes, so `size` must not
        // exceed the device buffer.
        list.copyBufferRegion({readback.get(), 0}, {&buffer, 0}, size);
    });
    return ctx.readBuffer(*readback, size);
}

void ProgramTest::dispatch(const Prism::BuiltinPipeline &record, std::vector<RenderDescriptorSet *> sets,
                           const void *constants, uint32_t groupsX, uint32_t groupsY, uint32_t groupsZ) {
    // A fatal assertion in a helper returns only from the helper. The calling test goes on unless
    // it checks HasFatalFailure.
    ASSERT_TRUE(record.ready());
    ctx.submit([&](RenderCommandList &list) {
        list.setPipeline(record.pipeline.get());
        list.setComputePipelineLayout(record.pipelineLayout.get());
        // Set i is bound to slot i, so the order of `sets` must follow the set numbers in the
        // record's layout.
        for (uint32_t i = 0; i < sets.size(); i++) list.setComputeDescriptorSet(sets[i], i);
        // Push constants are written from offset 0; a null pointer skips them.
        if (constants != nullptr) list.setComputePushConstants(0, constants);
        list.dispatch(groupsX, groupsY, groupsZ);
    });
}

void ProgramTest::draw(const Prism::BuiltinPipeline &record, RenderDescriptorSet *set, const void *constants,
                       const RenderFramebuffer &framebuffer, const RenderRect &area) {
    ASSERT_TRUE(record.ready());
    ctx.submit([&](RenderCommandList &list) {
        list.setFramebuffer(&framebuffer);
        list.setPipeline(record.pipeline.get());
        list.setGraphicsPipelineLayout(record.pipelineLayout.get());
        if (set != nullptr) list.setGraphicsDescriptorSet(set, 0);
        if (constants != nullptr) list.setGraphicsPushConstants(0, constants);
        // The viewport covers the same rectangle as the scissor. An area of left 0, top 0, right
        // 64, bottom 32 gives a 64 × 32 viewport at the origin, with depth 0 to 1.
        const RenderViewport viewport{float(area.left), float(area.top), float(area.right - area.left),
                                      float(area.bottom - area.top), 0, 1};
        list.setViewports(&viewport, 1);
        list.setScissors(&area, 1);
        // Three vertices and one instance are drawn with no vertex buffer bound, so positions come
        // from the shader alone.
        list.drawInstanced(3, 1, 0, 0);
    });
}

::testing::AssertionResult sameColors(const std::vector<Float4> &gpu, const std::vector<Float4> &cpu, uint32_t width,
                                      float tolerance) {
    // A size mismatch fails before any texel is compared.
    if (gpu.size() != cpu.size()) return ::testing::AssertionFailure() << "sizes differ";
    for (size_t i = 0; i < gpu.size(); i++) {
        for (int c = 0; c < 4; c++) {
            // The comparison is negated rather than written with >, so a NaN in either image also
            // counts as a difference. Texel index 10 in a width-4 image is reported as (2, 2).
            if (!(std::fabs(gpu[i][c] - cpu[i][c]) <= tolerance)) {
                return ::testing::AssertionFailure()
                       << "texel (" << i % width << ", " << i / width << ") channel " << c << ": GPU " << gpu[i][c]
                       << ", model " << cpu[i][c];
            }
        }
    }
    return ::testing::AssertionSuccess();
}

std::string writePng(const std::string &name, const std::vector<Float4> &pixels, uint32_t width, uint32_t height) {
    // The byte buffer is sized from width and height, but the loop runs over pixels.size(), so
    // callers must pass exactly width × height pixels.
    std::vector<uint8_t> bytes(size_t(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); i++) {
        for (int c = 0; c < 4; c++) {
            // Channels are clamped to [0, 1], then scaled and rounded. For example, 0.5 gives
            // 127.5, which rounds to 128; -0.2 gives 0; 1.3 gives 255.
            bytes[i * 4 + c] = uint8_t(std::lround(std::clamp(pixels[i][c], 0.0f, 1.0f) * 255.0f));
        }
    }
    const std::string path = std::string(PRISM_TEST_OUTPUT_DIR) + "/" + name;
    // stbi_write_png returns 0 on failure. The stride is 4 bytes per pixel per row, and the path
    // is returned even when the write failed.
    if (stbi_write_png(path.c_str(), int(width), int(height), 4, bytes.data(), int(width) * 4) == 0) {
        ADD_FAILURE() << "could not write " << path;
    }
    return path;
}

} // namespace prism_test
