/*
 * Checks the menu's render interface over the null device, wrapped in an observing device that
 * records created pipelines, layouts, shaders and samplers and writes each device call to the
 * NullLog. Each test calls make() first with the sample counts the mock should report, then drives
 * frames through begin_frame, RenderGeometry and end_frame, and asserts on the logged calls. The
 * tests cover pipeline setup, vertex buffer growth, scissoring, texture upload and lookup, the
 * multisampled path with its resolve, and skipping frames when the device refuses to make objects.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <string>
#include <vector>

#include "observing_device.h"
#include "null_device.h"
#include "render/render_impl.h"
#include "ui/render_interface.h"

namespace ui_test {
namespace {

using namespace lattice;

// The null device behind an observing one, reporting chosen sample counts and refusing chosen
// framebuffers and buffers the way a driver refuses: the call returns null.
class MockDevice : public prism_test::ObservingDevice {
public:
    MockDevice(std::unique_ptr<RenderDevice> inner) : ObservingDevice(std::move(inner)) {}
    // Only the swap format reports the chosen counts, and every other format reports single
    // sampling (0x1). This lets a test steer which sample count the interface picks for its
    // target.
    uint32_t getSampleCountsSupported(RenderFormat format) const override {
        return format == RenderFormat::B8G8R8A8_UNORM ? sampleCounts : 0x1;
    }
    std::unique_ptr<RenderFramebuffer> createFramebuffer(const RenderFramebufferDesc &desc) override {
        return refuseFramebuffers ? nullptr : ObservingDevice::createFramebuffer(desc);
    }
    std::unique_ptr<RenderBuffer> createBuffer(const RenderBufferDesc &desc) override {
        // Any buffer larger than the threshold is refused with null. With the default UINT64_MAX,
        // no buffer is ever refused.
        return desc.size > refuseBuffersAbove ? nullptr : ObservingDevice::createBuffer(desc);
    }
    uint32_t sampleCounts = 0x1;
    bool refuseFramebuffers = false;
    uint64_t refuseBuffersAbove = UINT64_MAX;
};

class RenderInterfaceTest : public ::testing::Test {
protected:
    // Builds the whole stack and a 640x480 B8G8R8A8 framebuffer, then creates the menu. The log is
    // cleared last, so counts taken in a test leave out everything done during creation.
    void make(uint32_t sampleCounts) {
        log = std::make_shared<NullLog>();
        api = CreateNullInterface(log);
        device = std::make_unique<MockDevice>(api->createDevice());
        device->sampleCounts = sampleCounts;
        queue = device->createCommandQueue(RenderCommandListType::DIRECT);
        list = queue->createCommandList();
        auto target = device->createTexture(RenderTextureDesc::Texture2D(640, 480, 1, RenderFormat::B8G8R8A8_UNORM,
                                                                         RenderTextureFlag::RENDER_TARGET));
        const RenderTexture *attachments[] = {target.get()};
        RenderFramebufferDesc fb;
        fb.colorAttachments = attachments;
        fb.colorAttachmentsCount = 1;
        framebuffer = device->createFramebuffer(fb);
        swapTarget = std::move(target);
        menu.create(api.get(), device.get());
        impl = menu.impl();
        log->clear();
    }
    // Counts only logged lines that equal the given text exactly, whereas log->count is called
    // with partial lines such as "createTexture".
    size_t count(const std::string &line) {
        auto lines = log->lines();
        return size_t(std::count(lines.begin(), lines.end(), line));
    }
    void quad(Rml::TextureHandle texture, int vertices = 4) {
        // Every vertex sits at (10,10), so nothing visible is drawn, but buffer use and draw calls
        // are still recorded. With the default four vertices, the six indices make two triangles.
        std::vector<Rml::Vertex> v(size_t(vertices), Rml::Vertex{{10, 10}, {255, 255, 255, 255}, {0, 0}});
        int indices[6] = {0, 1, 2, 0, 2, 3};
        impl->RenderGeometry(v.data(), vertices, indices, 6, texture, {0, 0});
    }
    void frame(uint32_t w, uint32_t h, int quads = 0) {
        menu.begin_frame(list.get(), w, h);
        for (int i = 0; i < quads; i++) quad(0);
        menu.end_frame(list.get(), framebuffer.get());
    }

    std::shared_ptr<NullLog> log;
    std::unique_ptr<RenderInterface> api;
    std::unique_ptr<MockDevice> device;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderTexture> swapTarget;
    std::unique_ptr<RenderFramebuffer> framebuffer;
    vurkui::RmlRenderInterface_Prism menu;
    vurkui::RmlRenderInterface_Prism_impl *impl = nullptr;
};

TEST_F(RenderInterfaceTest, CreationBuildsOneSingleSamplePipelineWithTheMenuLayout) {
    make(0x1 | 0x4);
    EXPECT_NE(menu.rml_interface(), nullptr);
    // Although the device also reports four samples here, the interface stays at one sample and
    // builds a single pipeline.
    EXPECT_EQ(impl->sample_count(), 1u);
    ASSERT_EQ(device->graphicsPipelines.size(), 1u);
    const RenderGraphicsPipelineDesc &p = device->graphicsPipelines[0];
    EXPECT_EQ(p.multisampling.sampleCount, 1u);
    EXPECT_EQ(p.renderTargetFormat[0], RenderFormat::B8G8R8A8_UNORM);
    EXPECT_TRUE(p.renderTargetBlend[0].blendEnabled);
    EXPECT_EQ(p.renderTargetBlend[0].srcBlend, RenderBlend::SRC_ALPHA);
    EXPECT_EQ(p.renderTargetBlend[0].dstBlend, RenderBlend::INV_SRC_ALPHA);
    EXPECT_EQ(p.renderTargetBlend[0].srcBlendAlpha, RenderBlend::ONE);
    EXPECT_EQ(p.renderTargetBlend[0].dstBlendAlpha, RenderBlend::INV_SRC_ALPHA);
    EXPECT_EQ(p.inputSlotsCount, 1u);
    // The 20-byte stride is the per-vertex cost behind the buffer figures below: 2000 vertices use
    // 40000 bytes.
    EXPECT_EQ(p.inputSlots[0].stride, 20u);
    ASSERT_EQ(device->layouts.size(), 1u);
    const prism_test::CreatedLayout &layout = device->layouts[0];
    ASSERT_EQ(layout.pushConstants.size(), 1u);
    EXPECT_EQ(layout.pushConstants[0].size, 72u);
    EXPECT_EQ(layout.pushConstants[0].stageFlags, RenderShaderStageFlag::VERTEX);
    using T = RenderDescriptorRangeType;
    EXPECT_EQ(layout.sets, (std::vector<std::vector<std::pair<uint32_t, T>>>{{{1, T::SAMPLER}}, {{2, T::TEXTURE}}}));
    EXPECT_EQ(device->shaderEntries, (std::vector<std::string>{"VSMain", "PSMain"}));
    ASSERT_EQ(device->samplers.size(), 1u);
    EXPECT_EQ(device->samplers[0].addressU, RenderTextureAddressMode::CLAMP);
    EXPECT_EQ(device->samplers[0].maxLOD, FLT_MAX);
    // Initial capacities of the vertex and index buffers in bytes, before any growth.
    EXPECT_EQ(impl->vertex_buffer().capacity, 10240u);
    EXPECT_EQ(impl->index_buffer().capacity, 4096u);

    // One sample: nothing is bound or cleared, no target is made, end_frame only unmaps.
    frame(640, 480, 1);
    EXPECT_EQ(log->count("createTexture 640 480"), 0u);
    EXPECT_EQ(log->count("clearColor"), 0u);
    EXPECT_EQ(log->count("setFramebuffer"), 0u);
    EXPECT_EQ(log->count("resolveTexture"), 0u);
    // The one quad becomes a single indexed draw of six indices. With one sample, nothing is
    // bound, cleared or resolved.
    EXPECT_EQ(count("drawIndexedInstanced 6 1 0 0 0"), 1u);
    EXPECT_EQ(impl->vertex_buffer().mapped, nullptr);
}

TEST_F(RenderInterfaceTest, LargeGeometryGrowsTheVertexBufferByHalf) {
    make(0x1);
    menu.begin_frame(list.get(), 640, 480);
    quad(0, 2000);
    // 40000 bytes do not fit in 10240, so the buffer grows to 40000 plus half again, which is
    // 60000. Growth is sized from the request, not from the old capacity.
    EXPECT_EQ(count("createBuffer 60000 2 1"), 1u);
    EXPECT_EQ(impl->vertex_buffer().capacity, 60000u);
    EXPECT_EQ(impl->vertex_buffer().used, 40000u);
    // The old buffer is kept until the next begin_frame, because draws already recorded in this
    // frame may still read from it.
    EXPECT_EQ(log->count("destroyBuffer 10240"), 0u) << "draws already recorded may read the old buffer";
    quad(0);
    EXPECT_EQ(impl->vertex_buffer().used, 40080u);
    menu.end_frame(list.get(), framebuffer.get());
    menu.begin_frame(list.get(), 640, 480);
    // The next begin_frame frees the replaced buffer and starts filling from zero again.
    EXPECT_EQ(count("destroyBuffer 10240"), 1u);
    EXPECT_EQ(impl->vertex_buffer().used, 0u);
    menu.end_frame(list.get(), framebuffer.get());

    // The first geometry made the reserved white texture through the copy queue.
    EXPECT_TRUE(impl->has_texture(0));
    // Handle 1 has no texture in this run, while the reserved handle 0 has one.
    EXPECT_FALSE(impl->has_texture(1));
}

TEST_F(RenderInterfaceTest, ScissorTakesEffectOnlyWhenEnabled) {
    make(0x1);
    menu.begin_frame(list.get(), 640, 480);
    impl->SetScissorRegion(5, 6, 100, 50);
    quad(0);
    impl->EnableScissorRegion(true);
    quad(0);
    impl->EnableScissorRegion(false);
    quad(0);
    menu.end_frame(list.get(), framebuffer.get());
    // While scissoring is disabled, the draw gets a scissor covering the whole 640x480 frame. Only
    // the quad drawn while it was enabled gets the 100x50 region, and the region set earlier takes
    // effect only when enabling.
    EXPECT_EQ(count("setScissors 1 640 480"), 2u);
    EXPECT_EQ(count("setScissors 1 100 50"), 1u);
}

TEST_F(RenderInterfaceTest, GeneratedTexturesUseAlignedRowsAndAGrowingStagingBuffer) {
    make(0x1);
    std::vector<uint8_t> pixels(100 * 100 * 4, 7);
    Rml::TextureHandle handle = 99;
    // A zero-width image makes no texture. The handle is set to 0 and the next handle stays at 2.
    EXPECT_TRUE(impl->GenerateTexture(handle, pixels.data(), {0, 16}));
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(impl->next_handle(), 2u);
    EXPECT_EQ(log->count("createTexture"), 0u);

    ASSERT_TRUE(impl->GenerateTexture(handle, pixels.data(), {100, 100}));
    EXPECT_EQ(handle, 2u);
    EXPECT_EQ(impl->staging_capacity(), 76800u);
    EXPECT_EQ(count("createBuffer 76800 2 0"), 1u);
    // The upload runs on the copy queue, and the call waits on its fence before returning.
    EXPECT_EQ(count("executeCommandLists 1 0 0 1"), 1u);
    EXPECT_EQ(count("waitForCommandFence"), 1u);

    ASSERT_TRUE(impl->GenerateTexture(handle, pixels.data(), {64, 64}));
    EXPECT_EQ(handle, 3u);
    // A 64x64 image needs far less than the 76800 bytes already held, so no new staging buffer is
    // created.
    EXPECT_EQ(log->count("createBuffer"), 1u) << "the staging buffer is reused";

    // Releasing the reserved handle 0 and the empty handle 1 destroys nothing. Only the 100x100
    // texture behind handle 2 is destroyed.
    impl->ReleaseTexture(0);
    impl->ReleaseTexture(1);
    impl->ReleaseTexture(2);
    EXPECT_FALSE(impl->has_texture(2));
    EXPECT_TRUE(impl->has_texture(3));
    EXPECT_EQ(count("destroyTexture 100x100"), 1u);
}

TEST_F(RenderInterfaceTest, LoadTextureTakesQueuedImagesByName) {
    make(0x1);
    Rml::TextureHandle handle = 0;
    Rml::Vector2i size;
    // A name that was never queued still succeeds, with handle 1 and a 1x1 size.
    ASSERT_TRUE(impl->LoadTexture(handle, size, "never-queued.png"));
    EXPECT_EQ(handle, 1u);
    EXPECT_EQ(size.x, 1);
    EXPECT_EQ(size.y, 1);

    menu.queue_rgba_image("pic", std::vector<uint8_t>(2 * 3 * 4, 9), 2, 3);
    menu.queue_rgba_image("pic", std::vector<uint8_t>(5 * 5 * 4, 9), 5, 5);
    // Loading "pic" after it was queued twice reports the first image's 2x3 size. The 7x7 image
    // queued later does not change the reported width either, even though that load gets the new
    // handle 3.
    ASSERT_TRUE(impl->LoadTexture(handle, size, "pic"));
    EXPECT_EQ(handle, 2u);
    EXPECT_EQ(size.x, 2);
    EXPECT_EQ(size.y, 3);
    menu.queue_rgba_image("pic", std::vector<uint8_t>(7 * 7 * 4, 9), 7, 7);
    ASSERT_TRUE(impl->LoadTexture(handle, size, "pic"));
    EXPECT_EQ(handle, 3u);
    EXPECT_EQ(size.x, 2);

    // Bytes that are no image, and raw records too short for their size, make no texture.
    menu.queue_encoded_image("junk", {1, 2, 3});
    // Four bytes cannot hold 4x4x4 = 64 bytes, so this record is too short for its size.
    menu.queue_rgba_image("short", std::vector<uint8_t>(4), 4, 4);
    handle = 77;
    EXPECT_FALSE(impl->LoadTexture(handle, size, "junk"));
    EXPECT_FALSE(impl->LoadTexture(handle, size, "short"));
    // A failed load leaves the caller's handle untouched and uses up no handle number.
    EXPECT_EQ(handle, 77u);
    EXPECT_EQ(impl->next_handle(), 4u);
}

TEST_F(RenderInterfaceTest, EightSamplesDrawIntoOwnTargetsAndBlendTheResolve) {
    make(0x1 | 0x4 | 0x8);
    // With 0x8 reported, the interface picks eight samples and builds a second, multisampled
    // pipeline next to the single-sample one.
    EXPECT_EQ(impl->sample_count(), 8u);
    ASSERT_EQ(device->graphicsPipelines.size(), 2u);
    EXPECT_EQ(device->graphicsPipelines[1].multisampling.sampleCount, 8u);
    EXPECT_EQ(count("createBuffer 60 2 1"), 0u) << "made before the log was cleared";

    // The first frame makes both targets and the framebuffer; the same size again makes nothing.
    frame(640, 480);
    // The first frame creates two 640x480 textures and one framebuffer for the multisampled path.
    // Every frame, even one without geometry, is cleared, resolved and blended back with a
    // three-vertex draw.
    EXPECT_EQ(count("createTexture 640 480 24 1"), 2u);
    EXPECT_EQ(log->count("createFramebuffer"), 1u);
    EXPECT_EQ(count("clearColor 0 0 0 0 0 0"), 1u);
    EXPECT_EQ(count("resolveTexture"), 1u) << "a frame without geometry is still resolved and blended";
    EXPECT_EQ(count("setFramebuffer 640x480"), 2u);
    EXPECT_EQ(count("drawInstanced 3 1 0 0"), 1u);
    log->clear();
    frame(640, 480, 2);
    EXPECT_EQ(log->count("createTexture 640"), 0u);
    EXPECT_EQ(count("drawIndexedInstanced 6 1 0 0 0"), 2u);
    log->clear();
    // A change of size rebuilds both textures and the framebuffer.
    frame(800, 600);
    EXPECT_EQ(count("createTexture 800 600 24 1"), 2u);
    EXPECT_EQ(log->count("createFramebuffer"), 1u);
}

TEST_F(RenderInterfaceTest, AFrameWhoseTargetsCannotBeMadeIsSkippedAndRetried) {
    make(0x1 | 0x8);
    // While framebuffers are refused, each frame logs one line and records no clear, draw or
    // resolve. Creation is attempted again on every frame, so the frame after the refusal ends
    // draws normally.
    device->refuseFramebuffers = true;
    testing::internal::CaptureStderr();
    frame(640, 480, 1);
    frame(640, 480, 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log->count("drawIndexedInstanced"), 0u);
    EXPECT_EQ(log->count("resolveTexture"), 0u);
    EXPECT_EQ(log->count("clearColor"), 0u);
    EXPECT_EQ(err, std::string("[vurk-ui] menu skipped this frame: the menu's multisampled target could not be made\n") +
                       "[vurk-ui] menu skipped this frame: the menu's multisampled target could not be made\n");
    device->refuseFramebuffers = false;
    log->clear();
    frame(640, 480, 1);
    EXPECT_EQ(log->count("createFramebuffer"), 1u);
    EXPECT_EQ(log->count("drawIndexedInstanced"), 1u);

    // A grown buffer the device refuses: the rest of the frame draws nothing, the next one does.
    device->refuseBuffersAbove = 20000;
    log->clear();
    testing::internal::CaptureStderr();
    menu.begin_frame(list.get(), 640, 480);
    // The 2000-vertex quad needs a 60000-byte buffer, above the 20000 limit, so the frame is
    // dropped with one log line. The quad that follows is dropped as well.
    quad(0, 2000);
    quad(0);
    menu.end_frame(list.get(), framebuffer.get());
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[vurk-ui] menu skipped this frame: a grown vertex buffer could not be made\n");
    EXPECT_EQ(log->count("drawIndexedInstanced"), 0u);
    EXPECT_EQ(log->count("resolveTexture"), 0u);
    // The next frame starts from the original 10240-byte buffer, which is within the limit, so its
    // quad is drawn.
    frame(640, 480, 1);
    EXPECT_EQ(log->count("drawIndexedInstanced"), 1u);
}

} // namespace
} // namespace ui_test
