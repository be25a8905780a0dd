// The framebuffer renderer on the recording null device: the texture array's growth, the wide
// screen's arithmetic, pass building and what recording a pass asks of the GPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "null_capabilities.h"
#include "null_device.h"
#include "prism/command_worker.h"
#include "prism/framebuffer_renderer.h"
#include "prism/shader_library.h"
#include "prism/workload.h"

namespace {

using namespace lattice;
using prism_test::indexing;
using Prism::FixedRect;
using Prism::RenderInstruction;

// Builds a renderer on the null device created with the indexing capabilities that the renderer's
// constructor needs (the next test leaves them out). The shader library and its single-sample
// pipelines are set up before the renderer and its workload, and the log is cleared last so that
// every count a test takes starts from its own calls.
struct RendererFixture {
    RendererFixture()
        : log(std::make_shared<NullLog>()), nullInterface(CreateNullInterface(log, indexing())),
          device(nullInterface->createDevice("")),
          worker(device.get(), "Test", RenderCommandListType::DIRECT), library(false, false) {
        library.setup(nullInterface.get(), device.get());
        library.setupMultisamplingPipelines(nullInterface.get(), device.get(), RenderMultisampling());
        renderer = std::make_unique<Prism::FramebufferRenderer>(device.get(), library);
        renderer->prepareWorkload(worker, 0, 1.0f, RenderMultisampling());
        log->clear();
    }
    // The recorded lines from the first that starts with `from`, keeping only the given calls.
    std::vector<std::string> calls(const std::vector<std::string> &kinds) const {
        std::vector<std::string> out;
        for (const std::string &line : log->lines()) {
            for (const std::string &kind : kinds) {
                // rfind at position 0 is a prefix test. The break stops a line that matches two
                // kinds from being added twice, and lines keep the log's order.
                if (line.rfind(kind, 0) == 0) {
                    out.push_back(line);
                    break;
                }
            }
        }
        return out;
    }

    // Members are initialised in this order, and each one uses only those above it: the interface
    // takes the log, and the worker and library take the device. They are destroyed in reverse, so
    // the renderer goes before the library and device it was built from.
    std::shared_ptr<NullLog> log;
    std::unique_ptr<RenderInterface> nullInterface;
    std::unique_ptr<RenderDevice> device;
    Prism::CommandWorker worker;
    Prism::ShaderLibrary library;
    std::unique_ptr<Prism::FramebufferRenderer> renderer;
};

// This is the fixture's set-up except that CreateNullInterface gets no indexing() argument, and
// the renderer's constructor is expected to throw instead of building.
TEST(FramebufferRenderer, ADeviceWithoutDescriptorIndexingFailsSetUp) {
    auto log = std::make_shared<NullLog>();
    auto nullInterface = CreateNullInterface(log);
    auto device = nullInterface->createDevice("");
    Prism::ShaderLibrary library(false, false);
    EXPECT_THROW(Prism::FramebufferRenderer(device.get(), library), std::runtime_error);
}

// Worked numbers from the expectations: 100 slots give a set of capacity 151. 150 slots still fit,
// so the same set object is kept. 151 slots reach the capacity, and a set of 228 replaces it.
TEST(FramebufferRenderer, TextureArrayGrowsByHalfItsSlots) {
    RendererFixture f;
    Prism::FramebufferRenderer &r = *f.renderer;
    r.textureSlotCount = 100;
    r.updateTextureDescriptors(f.worker, {});
    ASSERT_NE(r.textureSet, nullptr);
    EXPECT_EQ(r.textureSet->capacity, 151u);
    EXPECT_EQ(f.log->count("createDescriptorSet 1 1 151"), 1u);

    const Prism::RasterTextureDescriptorSet *before = r.textureSet.get();
    r.textureSlotCount = 150;
    r.updateTextureDescriptors(f.worker, {});
    EXPECT_EQ(r.textureSet.get(), before);

    f.log->clear();
    r.textureSlotCount = 151;
    r.updateTextureDescriptors(f.worker, {});
    EXPECT_EQ(r.textureSet->capacity, 228u);
    // Every slot of the new set is written again.
    EXPECT_EQ(f.log->count("setTexture"), 151u);
}

// Free slots are popped from the back of the list, 12 before 7. Once the list is empty, the next
// slot is the current count, 20, and the count becomes 21.
TEST(FramebufferRenderer, FreeSlotsAreTakenLastFirstThenNewOnes) {
    RendererFixture f;
    Prism::FramebufferRenderer &r = *f.renderer;
    r.textureSlotCount = 20;
    r.freeSlots = {7, 12};
    EXPECT_EQ(r.allocateTextureSlot(), 12u);
    EXPECT_EQ(r.allocateTextureSlot(), 7u);
    EXPECT_EQ(r.allocateTextureSlot(), 20u);
    EXPECT_EQ(r.textureSlotCount, 21u);
}

// One render-index entry gives uploadBuffers something to copy. The barrier is queued before
// recordUploads, which is expected to issue it in one batch after the dummies' barriers.
TEST(FramebufferRenderer, UploadsWithoutOtherUploadersStillCopyAndMoveTheTextures) {
    RendererFixture f;
    Prism::FramebufferRenderer &r = *f.renderer;
    r.renderIndices.push_back({1, 2, 3, 4, 5});
    r.uploadBuffers(f.worker, {}, {});
    r.textureBarriers.push_back({r.colorDummy.get(), RenderTextureLayout::SHADER_READ});
    f.log->clear();
    r.recordUploads(f.worker, {});
    r.waitForUploads();
    // RenderIndices and FrameParams.
    EXPECT_EQ(f.log->count("copyBufferRegion"), 2u);
    // The two dummies once, then the texture barrier batch.
    EXPECT_EQ(f.log->count("barriers 3 0 1 2"), 2u);
    EXPECT_EQ(f.log->count("barriers 3 0 1 5"), 1u);
    f.log->clear();
    // A second recording issues no texture barrier batch, so the queued barrier is taken by the
    // first recording.
    r.recordUploads(f.worker, {});
    EXPECT_EQ(f.log->count("barriers 3 0 1 5"), 0u);
}

// Only the 320x240 and 320x224 targets widen, by (16/9)/(4/3) = 4/3. 320x200 is 1.6:1 and 320x120
// is 8:3, and both keep a factor of 1.
TEST(FramebufferRenderer, WideningAppliesOnlyNearTheConsoleAspect) {
    struct Case {
        int32_t width, height;
        float k;
    };
    const Case cases[] = {{320, 240, 4.0f / 3.0f}, {320, 224, 4.0f / 3.0f}, {320, 200, 1.0f}, {320, 120, 1.0f}};
    for (const Case &c : cases) {
        // Rectangles are in quarter pixels, so 320x240 is 1280x960.
        const FixedRect e(0, 0, c.width * 4, c.height * 4);
        const float k = Prism::aspectWidening(e, 4.0f / 3.0f, 16.0f / 9.0f);
        EXPECT_FLOAT_EQ(k, c.k) << c.width << "x" << c.height;
        if (c.k > 1.0f) {
            EXPECT_FLOAT_EQ(1.0f / k, 0.75f);
        }
    }
}

// The target is 320x240 in quarter pixels, and edges are measured against the middle at 640. The
// right half's left edge at 600, 40 off, still counts as half, while 700, 60 off, does not. A
// height of 600 is under the 720 that three quarters of 960 gives. A right edge of 1250, 30 short
// of 1280, still counts as full width.
TEST(FramebufferRenderer, HalfViewsAndFullWidth) {
    const FixedRect e(0, 0, 1280, 960);
    struct Case {
        FixedRect r;
        bool half, full;
    };
    const Case cases[] = {
        {FixedRect(0, 0, 640, 960), true, false},    // left half
        {FixedRect(0, 0, 700, 960), false, false},   // 60 from the middle
        {FixedRect(0, 0, 640, 600), false, false},   // under three quarters of the height
        {FixedRect(600, 0, 1280, 960), true, false}, // right half
        {FixedRect(0, 0, 1250, 960), false, true},   // full width within the tolerance
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Prism::coversHalf(c.r, e), c.half) << c.r.ulx << "," << c.r.lrx;
        EXPECT_EQ(Prism::coversFullWidth(c.r, e), c.full) << c.r.ulx << "," << c.r.lrx;
    }
}

TEST(FramebufferRenderer, ScissorEdgesWithAnOriginSnapToTheVerticalScale) {
    const float scale[4] = {2.0f, 2.0f, 0.0f, 0.0f};
    // Edges 0..161 pixels at the left origin (0) with t = 1 and H = 1: right = 322, already even;
    // 161.25 rounds up to 162 pixels, 324 scaled, minus the misalignment 1.
    const lattice::RenderRect r = Prism::scissorRectangle(FixedRect(0, 0, 645, 400), scale, 320, 1.0f, 1.0f, 1, 0, 0);
    EXPECT_EQ(r.left, -1);
    EXPECT_EQ(r.right, 323);
    EXPECT_EQ(r.top, 0);
    // 400 quarter pixels are 100 rows, which the vertical scale of 2 makes 200.
    EXPECT_EQ(r.bottom, 200);
    // No origin: no snap, no misalignment.
    const lattice::RenderRect c =
        Prism::scissorRectangle(FixedRect(0, 0, 645, 400), scale, 320, 1.0f, 1.0f, 1, 0x800, 0x800);
    EXPECT_EQ(c.left, 0);
    EXPECT_EQ(c.right, 324);
    // A null rectangle scissors everything away.
    const lattice::RenderRect n = Prism::scissorRectangle(FixedRect(), scale, 320, 1.0f, 1.0f, 0, 0, 0);
    EXPECT_EQ(n.right - n.left, 0);
}

// One pair of rectangle draws over a 320 x 240 colour and depth target pair.
struct PassFixture : RendererFixture {
    // Both targets are sized to 320x240 before the cache entry ties them to the pass. The pair's
    // scissor covers the whole target. Texture descriptors are updated so that the renderer holds
    // a texture set before any pass is built.
    PassFixture() {
        color = std::make_unique<Prism::RenderTarget>(0x100000, Prism::RenderTargetColor, RenderMultisampling(), false);
        depth = std::make_unique<Prism::RenderTarget>(0x200000, Prism::RenderTargetDepth, RenderMultisampling(), false);
        color->resize(worker, 320, 240);
        depth->resize(worker, 320, 240);
        cache = std::make_unique<Prism::RenderTargetResourceCache>(device.get());
        entry = &cache->get({{0x100000, 320, 2, 1}, {0x200000, 320, 2, 2}, 0}, color.get(), depth.get());
        workload.pairs.resize(1);
        Prism::FramebufferPair &pair = workload.pairs[0];
        pair.colorSize = 2;
        pair.scissorArea = FixedRect(0, 0, 1280, 960);
        workload.pairCount = 1;
        pair.projectionCount = pair.addProjection(0, Prism::Projection::Rectangle) + 1;
        renderer->updateTextureDescriptors(worker, {});
        log->clear();
    }
    // A rectangle of 160x120 pixels in quarter pixels, drawn as two triangles. omL goes into both
    // the call and its render params.
    Prism::DrawCall rectangle(uint32_t omL) {
        Prism::DrawCall call;
        call.rect = FixedRect(0, 0, 640, 480);
        call.scissor = FixedRect(0, 0, 1280, 960);
        call.omL = omL;
        call.renderParams.omL = omL;
        call.triangleCount = 2;
        return call;
    }
    // The raster layout that the shader cache's uber pipelines would give.
    void useLayout() { renderer->rasterPipelineLayout = layout.get(); }
    // The scaled sizes equal the target's, so the pass runs at scale 1. The default budget of
    // UINT32_MAX keeps every draw call these tests add.
    Prism::FramebufferPassDescription description(uint32_t budget = UINT32_MAX) {
        Prism::FramebufferPassDescription d;
        d.worker = &worker;
        d.resources = entry;
        d.workload = &workload;
        d.width = 320;
        d.height = 240;
        d.scaledWidth = 320;
        d.scaledHeight = 240;
        d.drawCallBudget = budget;
        return d;
    }

    std::unique_ptr<Prism::RenderTarget> color, depth;
    std::unique_ptr<Prism::RenderTargetResourceCache> cache;
    Prism::RenderTargetResources *entry = nullptr;
    Prism::Workload workload;
    std::unique_ptr<RenderPipelineLayout> layout = device->createPipelineLayout(RenderPipelineLayoutDesc());
    // Two distinct pipeline objects let a test give neighbouring instructions different pipelines
    // and count how often a pipeline is set.
    std::unique_ptr<RenderPipeline> pipelines[2] = {device->createGraphicsPipeline(RenderGraphicsPipelineDesc()),
                                                    device->createGraphicsPipeline(RenderGraphicsPipelineDesc())};
};

TEST(FramebufferRenderer, DecalDepthAfterADepthWriteSwitchesToTheReadOnlyFramebuffer) {
    PassFixture f;
    Prism::Projection &projection = f.workload.pairs[0].projections[0];
    projection.addDrawCall(f.rectangle(1u << 5));                 // depth update
    projection.addDrawCall(f.rectangle((3u << 10) | (1u << 4)));  // decal depth
    // The pass is built first. Then the layout is set and every instruction gets the same
    // pipeline, so the framebuffer and descriptor-set changes are the only switches between the
    // two draws.
    f.renderer->buildPass(f.description());
    f.useLayout();
    ASSERT_EQ(f.renderer->passCount, 1u);
    for (RenderInstruction &in : f.renderer->instructions) {
        in.pipeline = f.pipelines[0].get();
    }
    f.log->clear();
    f.renderer->recordPass(f.worker, 0);
    const std::vector<std::string> calls =
        f.calls({"barriers", "setFramebuffer", "setGraphicsDescriptorSet 3", "drawInstanced"});
    const std::vector<std::string> expected = {
        "barriers 1 0 2 3,4",            // colour write, depth write
        "setFramebuffer 320x240",        // the writable framebuffer
        "setGraphicsDescriptorSet 3",    // the set with the depth dummy
        "drawInstanced 6 1 0 0",
        "barriers 1 0 1 5",              // depth read
        "setFramebuffer 320x240",        // the read-only one
        "setGraphicsDescriptorSet 3",    // the set with the real depth image
        "drawInstanced 6 1 0 0",
    };
    EXPECT_EQ(calls, expected);
    // Recording marks both targets as written, because the first draw writes colour and depth.
    EXPECT_TRUE(f.color->written);
    EXPECT_TRUE(f.depth->written);
}

TEST(FramebufferRenderer, EqualDrawsSetPipelineAndScissorOnce) {
    PassFixture f;
    Prism::Projection &projection = f.workload.pairs[0].projections[0];
    projection.addDrawCall(f.rectangle(0));
    projection.addDrawCall(f.rectangle(0));
    Prism::DrawCall other = f.rectangle(0);
    projection.addDrawCall(other);
    f.renderer->buildPass(f.description());
    f.useLayout();
    for (RenderInstruction &in : f.renderer->instructions) {
        in.pipeline = f.pipelines[0].get();
    }
    // Only the third instruction differs, and only in its pipeline. The first two share one
    // setPipeline, scissor and vertex buffers are set once for all three, and push constants are
    // set once per draw.
    f.renderer->instructions[2].pipeline = f.pipelines[1].get();
    f.renderer->recordPass(f.worker, 0);
    EXPECT_EQ(f.log->count("setPipeline"), 2u);
    EXPECT_EQ(f.log->count("setScissors"), 1u);
    EXPECT_EQ(f.log->count("setVertexBuffers"), 1u);
    EXPECT_EQ(f.log->count("setGraphicsPushConstants"), 3u);
}

TEST(FramebufferRenderer, AFillOverTheWholeTargetClearsWithoutARectangle) {
    struct Case {
        int32_t right;
        std::string clear;
    };
    // 320 pixels wide, then one pixel less.
    const Case cases[] = {{1280, "clearColor 0 1 0 0 1 0"}, {1276, "clearColor 0 1 0 0 1 1"}};
    // 1280 covers the 320-pixel target and 1276 stops one pixel short. Only the last field of the
    // recorded clearColor line differs between the two.
    for (const Case &c : cases) {
        PassFixture f;
        Prism::DrawCall fill = f.rectangle(0);
        fill.omH = 3u << 20;
        fill.fillColor = 0xF801F801; // red in 5551
        fill.rect = FixedRect(0, 0, c.right, 960);
        f.workload.pairs[0].projections[0].addDrawCall(fill);
        f.renderer->buildPass(f.description());
        // A fill over the target becomes a single Fill instruction, not a rectangle draw.
        ASSERT_EQ(f.renderer->instructions.size(), 1u);
        EXPECT_EQ(f.renderer->instructions[0].type, RenderInstruction::Fill);
        f.renderer->recordPass(f.worker, 0);
        EXPECT_EQ(f.calls({"clearColor"}), std::vector<std::string>{c.clear});
    }
}

TEST(FramebufferRenderer, TheBudgetCountsDrawCallsAcrossProjections) {
    // Eight equal draws are split over two projections. A budget of 5 takes the four of the first
    // projection and one of the second into a single group. A budget of 0 builds no instruction,
    // no index and no group.
    for (uint32_t budget : {0u, 5u}) {
        PassFixture f;
        Prism::FramebufferPair &pair = f.workload.pairs[0];
        for (int i = 0; i < 4; i++) {
            pair.projections[0].addDrawCall(f.rectangle(0));
        }
        pair.projectionCount = pair.addProjection(1, Prism::Projection::Rectangle) + 1;
        for (int i = 0; i < 4; i++) {
            pair.projections[1].addDrawCall(f.rectangle(0));
        }
        f.renderer->prepareWorkload(f.worker, 0, 1.0f, RenderMultisampling());
        f.renderer->buildPass(f.description(budget));
        EXPECT_EQ(f.renderer->instructions.size(), budget);
        EXPECT_EQ(f.renderer->renderIndices.size(), budget);
        EXPECT_EQ(f.renderer->passes[0].groups.size(), budget == 0 ? 0u : 1u);
    }
}

TEST(FramebufferRenderer, WithoutAColourTargetOnlyTheDepthFillsRun) {
    PassFixture f;
    // The entry is replaced before description() reads it, so the pass has a depth target and no
    // colour target.
    f.entry = &f.cache->get({{}, {0x200000, 320, 2, 2}, 0}, nullptr, f.depth.get());
    Prism::DrawCall fill = f.rectangle(0);
    fill.omH = 3u << 20;
    fill.fillColor = 0xFFFC; // the console's farthest depth
    f.workload.pairs[0].projections[0].addDrawCall(fill);
    f.workload.pairs[0].projections[0].addDrawCall(f.rectangle(1u << 5));
    f.renderer->buildPass(f.description());
    f.useLayout();
    for (RenderInstruction &in : f.renderer->instructions) {
        in.pipeline = f.pipelines[0].get();
    }
    f.renderer->recordPass(f.worker, 0);
    EXPECT_EQ(f.log->count("clearDepth 1 0"), 1u);
    EXPECT_EQ(f.log->count("clearColor"), 0u);
    // The depth-update rectangle records no draw and binds no descriptor set. Only the fill
    // reaches the GPU, as a depth clear.
    EXPECT_EQ(f.log->count("drawInstanced"), 0u);
    EXPECT_EQ(f.log->count("setGraphicsDescriptorSet"), 0u);
}

TEST(FramebufferRenderer, APassWithAnUnusableTargetRecordsNothing) {
    PassFixture f;
    f.workload.pairs[0].projections[0].addDrawCall(f.rectangle(0));
    f.renderer->buildPass(f.description());
    // The failure is set after the pass is built, and the log is cleared just before recording, so
    // any call that recordPass made would appear in the log.
    f.color->failed = true;
    f.log->clear();
    f.renderer->recordPass(f.worker, 0);
    EXPECT_EQ(f.log->lines().size(), 0u);
}

} // namespace
