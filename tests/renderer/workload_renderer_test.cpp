// How one output frame prepares its framebuffer pairs, on the recording null device: the debugger's
// pair limit, the halved scale of a framebuffer twice the video's height, and the depth target that
// pairs without a depth image share.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "null_device.h"
#include "prism/command_worker.h"
#include "prism/framebuffer_manager.h"
#include "prism/framebuffer_renderer.h"
#include "prism/queue_shared_state.h"
#include "prism/render_target_manager.h"
#include "prism/shader_library.h"
#include "prism/workload.h"
#include "prism/workload_queue.h"
#include "prism/workload_renderer.h"

namespace {

using namespace lattice;

class SpirvInterface : public RenderInterface {
public:
    SpirvInterface() { capabilities_.shaderFormat = RenderShaderFormat::SPIRV; }
    std::unique_ptr<RenderDevice> createDevice(const std::string &) override { return nullptr; }
    const std::vector<std::string> &getDeviceNames() const override { return names_; }
    const RenderInterfaceCapabilities &getCapabilities() const override { return capabilities_; }

private:
    RenderInterfaceCapabilities capabilities_;
    std::vector<std::string> names_;
};

RenderDeviceCapabilities indexing() {
    RenderDeviceCapabilities capabilities;
    capabilities.descriptorIndexing = true;
    return capabilities;
}

struct DrawnPair {
    uint32_t address;
    uint16_t width;
    uint32_t rows;       // the bottom of what the pair drew
    uint8_t writesDepth; // with its own depth image at address + 0x100000
};

class WorkloadRendererTest : public ::testing::Test {
protected:
    WorkloadRendererTest() {
        library.setup(&spirv, device.get());
        library.setupMultisamplingPipelines(&spirv, device.get(), RenderMultisampling());
        queue.context.device = device.get();
        queue.context.workloadGraphicsWorker = &worker;
        queue.context.sharedState = &shared;
        queue.context.shaderLibrary = &library;
        renderer = std::make_unique<Prism::WorkloadRenderer>(queue);
    }

    // One frame of a workload whose pairs drew the given areas, at the given scale.
    void render(const std::vector<DrawnPair> &pairs, uint32_t videoHeight, float scale, int32_t pairLimit = -1) {
        Prism::Workload &w = queue.slot(0);
        w.reset();
        w.videoWidth = 320;
        w.videoHeight = videoHeight;
        w.debugger.pairLimit = pairLimit;
        for (const DrawnPair &drawn : pairs) {
            w.addFramebufferPair(drawn.address, 0, 3, drawn.width, drawn.address + 0x100000);
            Prism::FramebufferPair &pair = w.lastPair();
            pair.drawnArea = Prism::FixedRect(0, 0, int32_t(drawn.width) << 2, int32_t(drawn.rows) << 2);
            pair.scissorArea = pair.drawnArea;
            pair.writesDepth = drawn.writesDepth;
            pair.drawnDepthArea = drawn.writesDepth ? pair.drawnArea : Prism::FixedRect();
            // Something drawn keeps the next pair from reusing this one.
            pair.drawCallCount = 1;
        }
        parameters.resolutionScale[0] = parameters.resolutionScale[1] = scale;
        parameters.downsampleMultiplier = 4;
        Prism::OutputFrame frame;
        frame.workload = &w;
        frame.slot = 0;
        frame.parameters = &parameters;
        renderer->render(frame);
    }

    const Prism::RenderTarget &colorTarget(uint32_t address, uint32_t width) {
        return shared.renderTargetManager->get({address, width, 3, Prism::RenderTargetColor});
    }

    std::shared_ptr<NullLog> log = std::make_shared<NullLog>();
    std::unique_ptr<RenderInterface> nullInterface = CreateNullInterface(log, indexing());
    SpirvInterface spirv;
    std::unique_ptr<RenderDevice> device = nullInterface->createDevice("");
    Prism::CommandWorker worker{device.get(), "Workload Graphics", RenderCommandListType::DIRECT};
    Prism::ShaderLibrary library{false, false};
    Prism::QueueSharedState shared;
    Prism::WorkloadQueue queue;
    Prism::PresentationParameters parameters;
    std::unique_ptr<Prism::WorkloadRenderer> renderer;
};

TEST_F(WorkloadRendererTest, TheDebuggersPairLimitRendersOnlyThePairsUpToIt) {
    const std::vector<DrawnPair> pairs = {{0x100000, 320, 240, 0}, {0x200000, 320, 240, 0}, {0x300000, 320, 240, 0}};
    struct Case {
        int32_t limit;
        uint32_t passes;
    };
    for (const Case c : {Case{0, 1}, Case{1, 2}, Case{-1, 3}, Case{7, 3}}) {
        render(pairs, 240, 1.0f, c.limit);
        EXPECT_EQ(renderer->preparedPairs().size(), c.passes) << "limit " << c.limit;
        EXPECT_EQ(renderer->framebufferRenderer().passCount, c.passes) << "limit " << c.limit;
    }
    EXPECT_EQ(shared.framebufferManager->framebuffers.size(), 3u);

    // A pair that set no scissor keeps the empty rectangle's extreme edges, and still gets a pass.
    queue.slot(0).pairs[0].scissorArea = Prism::FixedRect();
    Prism::OutputFrame frame;
    frame.parameters = &parameters;
    renderer->render(frame);
    EXPECT_EQ(renderer->framebufferRenderer().passCount, 3u);
}

TEST_F(WorkloadRendererTest, AFramebufferTwiceTheVideosHeightRendersAtHalfTheScale) {
    struct Case {
        uint32_t rows;
        uint32_t videoHeight;
        float scale;
        float pairScale;
        uint32_t downsample;
    };
    // 480 rows under a 240-line video at scale 4 render at 2; at 1.5 the scale stays, and a
    // 240-line framebuffer keeps any scale. A video height of 0 counts as 240.
    const Case cases[] = {
        {480, 240, 4.0f, 2.0f, 2}, {480, 240, 1.5f, 1.5f, 4}, {240, 240, 4.0f, 4.0f, 4},
        {360, 0, 2.0f, 1.0f, 2},   {359, 0, 2.0f, 2.0f, 4},
    };
    uint32_t address = 0x100000;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " rows under " << c.videoHeight << " at " << c.scale);
        address += 0x100000;
        render({{address, 320, c.rows, 0}}, c.videoHeight, c.scale);
        ASSERT_EQ(renderer->preparedPairs().size(), 1u);
        const Prism::FramePair &p = renderer->preparedPairs()[0];
        ASSERT_TRUE(p.prepared);
        EXPECT_FLOAT_EQ(p.scale[1], c.pairScale);
        EXPECT_EQ(p.downsampleMultiplier, c.downsample);
        const Prism::RenderTarget &target = colorTarget(address, 320);
        EXPECT_FLOAT_EQ(target.resolutionScale[1], c.pairScale);
        EXPECT_EQ(target.downsampleMultiplier, c.downsample);
        EXPECT_EQ(target.width, uint32_t(320 * c.pairScale + 0.5f));
        EXPECT_EQ(target.height, uint32_t(c.rows * c.pairScale + 0.5f));
    }
}

TEST_F(WorkloadRendererTest, PairsWithoutADepthImageShareOneDepthTargetAsLargeAsTheLargestColourTarget) {
    // A small and a large pair without depth, and one with its own depth image.
    render({{0x100000, 320, 120, 0}, {0x200000, 640, 480, 0}, {0x300000, 320, 240, 1}}, 480, 1.0f);
    const std::vector<Prism::FramePair> &pairs = renderer->preparedPairs();
    ASSERT_EQ(pairs.size(), 3u);
    const Prism::RenderTarget *shared = renderer->sharedDepthTarget();
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(pairs[0].depthTarget, shared);
    EXPECT_EQ(pairs[1].depthTarget, shared);
    EXPECT_NE(pairs[2].depthTarget, shared);
    EXPECT_EQ(pairs[2].depthTarget->kind, uint32_t(Prism::RenderTargetDepth));
    EXPECT_EQ(shared->width, 640u);
    EXPECT_EQ(shared->height, 480u);
    // Every pass has its own colour target and the resource entries the passes drew through.
    EXPECT_EQ(renderer->framebufferRenderer().passCount, 3u);
    EXPECT_EQ(renderer->resourceCache().size(), 3u);
    EXPECT_TRUE(shared->isUsable());
}

TEST_F(WorkloadRendererTest, DroppingTargetsLeavesNothingThatRefersToThem) {
    render({{0x100000, 320, 240, 1}, {0x200000, 320, 240, 0}}, 240, 1.0f);
    ASSERT_NE(renderer->sharedDepthTarget(), nullptr);
    ASSERT_EQ(renderer->resourceCache().size(), 2u);
    {
        std::lock_guard lock(shared.renderTargetMutex);
        renderer->dropTargets();
    }
    EXPECT_TRUE(shared.renderTargetManager->targets.empty());
    EXPECT_EQ(renderer->resourceCache().size(), 0u);
    EXPECT_EQ(renderer->sharedDepthTarget(), nullptr) << "made again at the sample count of the next frame";
    // The next frame makes them again.
    render({{0x100000, 320, 240, 1}, {0x200000, 320, 240, 0}}, 240, 1.0f);
    EXPECT_EQ(renderer->framebufferRenderer().passCount, 2u);
    EXPECT_EQ(colorTarget(0x100000, 320).width, 320u);
    EXPECT_NE(renderer->sharedDepthTarget(), nullptr);
}

} // namespace
