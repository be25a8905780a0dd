// Render targets, their manager and framebuffer cache, on the recording null device: what each
// operation creates and records.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "null_device.h"
#include "prism/command_worker.h"
#include "prism/render_target.h"
#include "prism/render_target_manager.h"
#include "prism/shader_library.h"

namespace {

using namespace lattice;
using Prism::RenderTarget;
using Prism::RenderTargetKey;

// Only the sample count is set; every other multisampling field keeps its default.
RenderMultisampling samples(uint32_t count) {
    RenderMultisampling multisampling;
    multisampling.sampleCount = count;
    return multisampling;
}

// Members initialise in declaration order, so the device exists before the worker that uses it;
// library setup is logged on the null device too, so the log is cleared and tests see only their
// own calls.
struct TargetFixture {
    TargetFixture()
        : log(std::make_shared<NullLog>()), nullInterface(CreateNullInterface(log)),
          device(nullInterface->createDevice("")),
          worker(device.get(), "Test", RenderCommandListType::DIRECT), library(false, false) {
        library.setup(nullInterface.get(), device.get());
        library.setupMultisamplingPipelines(nullInterface.get(), device.get(), samples(1));
        log->clear();
    }
    size_t count(const std::string &prefix) const { return log->count(prefix); }
    // Matches whole lines only, so the expected strings must give every field.
    bool has(const std::string &line) const {
        const std::vector<std::string> lines = log->lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    std::shared_ptr<NullLog> log;
    std::unique_ptr<RenderInterface> nullInterface;
    std::unique_ptr<RenderDevice> device;
    Prism::CommandWorker worker;
    Prism::ShaderLibrary library;
};

// Resizing to 0 by 0 returns false and creates nothing; growing returns true, while a smaller
// height returns false and keeps 320 by 240 with a single recreate.
TEST(RenderTarget, GrowsOnlyAndRecreatesEverythingWhenItDoes) {
    TargetFixture f;
    RenderTarget target(0x100000, Prism::RenderTargetColor, samples(1), false);
    EXPECT_FALSE(target.resize(f.worker, 0, 0));
    EXPECT_TRUE(target.isEmpty());
    EXPECT_EQ(f.count("createTexture "), 0u);

    EXPECT_TRUE(target.resize(f.worker, 320, 240));
    EXPECT_FALSE(target.resize(f.worker, 320, 200));
    EXPECT_EQ(target.width, 320u);
    EXPECT_EQ(target.height, 240u);
    EXPECT_EQ(target.recreateCount, 1u);
    EXPECT_TRUE(f.has("createTexture 320 240 20 1"));

    // A colour target with one sample has no resolved texture and keeps its written flag.
    EXPECT_EQ(target.getTexture(), target.texture.get());
    target.markWritten();
    target.resolve(f.worker, f.library);
    EXPECT_TRUE(target.written);

    RenderTarget tall(0, Prism::RenderTargetColor, samples(1), false);
    tall.resize(f.worker, 320, 480);
    tall.ensureFramebuffer(f.worker);
    ASSERT_NE(tall.framebuffer, nullptr);
    // Each dimension keeps the larger of old and new, so 320 by 480 then 640 by 240 becomes 640 by
    // 480, recreating the textures and dropping the framebuffer.
    EXPECT_TRUE(tall.resize(f.worker, 640, 240));
    EXPECT_EQ(tall.width, 640u);
    EXPECT_EQ(tall.height, 480u);
    EXPECT_EQ(tall.framebuffer, nullptr); // released with the old textures
    EXPECT_EQ(tall.recreateCount, 2u);
}

// Four samples with the HDR flag give R16G16B16A16_UNORM and a resolved texture, which getTexture
// and getTextureView then return; depth uses D32_FLOAT with no resolved texture.
TEST(RenderTarget, FormatsAndSampleCountsFollowTheKind) {
    TargetFixture f;
    RenderTarget color(0x100000, Prism::RenderTargetColor, samples(4), true);
    color.resize(f.worker, 64, 32);
    EXPECT_EQ(color.format, RenderFormat::R16G16B16A16_UNORM);
    ASSERT_TRUE(color.hasResolvedTexture());
    EXPECT_EQ(color.getTexture(), color.resolvedTexture.get());
    EXPECT_EQ(color.getTextureView(), color.resolvedTextureView.get());
    EXPECT_EQ(f.count("createTexture 64 32 11 1"), 2u); // the main and the resolved texture

    RenderTarget depth(0x200000, Prism::RenderTargetDepth, samples(4), true);
    depth.resize(f.worker, 64, 32);
    EXPECT_EQ(depth.format, RenderFormat::D32_FLOAT);
    EXPECT_FALSE(depth.hasResolvedTexture());
    // The depth framebuffer gets a dummy texture; in the cache test "1 0" is logged for colour
    // only and "0 1" for depth only, so "1 1" here has both attachments.
    depth.ensureDepthFramebuffer(f.worker);
    ASSERT_NE(depth.dummyTexture, nullptr);
    EXPECT_TRUE(f.has("createFramebuffer 1 1 64 32"));

    EXPECT_EQ(Prism::renderTargetFormatIndex(false), RenderFormat::R8G8B8A8_UNORM);
    EXPECT_EQ(Prism::maxRenderTargetMultiplier(), 32u);
}

// The downsampled size is the target divided by the multiplier, 1280 / 4 = 320 and 960 / 4 = 240,
// with one group per 8 by 8 block, 40 by 30; 6 / 8 still gives a 1 by 1 texture and one group.
TEST(RenderTarget, DownsampleDispatchesOneGroupPerEightByEight) {
    TargetFixture f;
    struct Case {
        uint32_t width, height, multiplier;
        std::string texture, dispatch;
    };
    const Case cases[] = {{1280, 960, 4, "createTexture 320 240 20 12", "dispatch 40 30 1"},
                          {6, 6, 8, "createTexture 1 1 20 12", "dispatch 1 1 1"}};
    for (const Case &c : cases) {
        RenderTarget target(0, Prism::RenderTargetColor, samples(1), false);
        target.resize(f.worker, c.width, c.height);
        target.downsampleMultiplier = c.multiplier;
        // The log is cleared per case, so the texture counts below include the first downsample.
        f.log->clear();
        target.downsample(f.worker, f.library);
        EXPECT_TRUE(f.has(c.texture)) << c.texture;
        EXPECT_TRUE(f.has(c.dispatch)) << c.dispatch;
        // The same multiplier reuses the texture; another makes a new one.
        target.downsample(f.worker, f.library);
        EXPECT_EQ(f.count("createTexture "), 1u);
        target.downsampleMultiplier = c.multiplier / 2;
        target.downsample(f.worker, f.library);
        EXPECT_EQ(f.count("createTexture "), 2u);
        EXPECT_EQ(target.downsampledMultiplier, c.multiplier / 2);
    }
}

// With width 320, 10 rows starting at row 100, the smaller factor scales the rows and the leftover
// of the larger axis is split evenly: for 3 by 2 the width is 640 and x = (960 - 640) / 2 = 160;
// for 2 by 3 the height is 20 and y = 300 + (30 - 20) / 2 = 305.
TEST(RenderTarget, ChangedRowsLandScaledByTheSmallerFactorAndCentred) {
    struct Case {
        float sx, sy;
        RenderViewport viewport;
        RenderRect scissor;
    };
    const Case cases[] = {
        {2, 2, {0, 200, 640, 20, 0, 1}, {0, 200, 640, 220}},
        {3, 2, {160, 200, 640, 20, 0, 1}, {160, 200, 800, 220}},
        {2, 3, {0, 305, 640, 20, 0, 1}, {0, 305, 640, 325}},
    };
    for (const Case &c : cases) {
        const Prism::ScaledRowsArea area = Prism::scaledRowsArea(c.sx, c.sy, 320, 10, 100);
        EXPECT_FLOAT_EQ(area.viewport.x, c.viewport.x);
        EXPECT_FLOAT_EQ(area.viewport.y, c.viewport.y);
        EXPECT_FLOAT_EQ(area.viewport.width, c.viewport.width);
        EXPECT_FLOAT_EQ(area.viewport.height, c.viewport.height);
        EXPECT_EQ(area.scissor.left, c.scissor.left);
        EXPECT_EQ(area.scissor.top, c.scissor.top);
        EXPECT_EQ(area.scissor.right, c.scissor.right);
        EXPECT_EQ(area.scissor.bottom, c.scissor.bottom);
    }
}

TEST(RenderTarget, ConversionPicksTheVariantFromTheSourceSampleCount) {
    TargetFixture f;
    // The four-sample pipelines are set up because the depth source has four samples.
    f.library.setupMultisamplingPipelines(f.nullInterface.get(), f.device.get(), samples(4));
    RenderTarget color(0x1000, Prism::RenderTargetColor, samples(1), false);
    RenderTarget depth(0x1000, Prism::RenderTargetDepth, samples(4), false);
    color.resize(f.worker, 32, 32);
    depth.resize(f.worker, 32, 32);
    f.log->clear();
    color.convertFromTarget(f.worker, depth, 0, 0, 32, 32, f.library);
    // The colour target goes to colour write and the depth source to shader read.
    EXPECT_TRUE(f.has("barriers 1 0 2 3,2"));
    EXPECT_TRUE(f.has("drawInstanced 3 1 0 0"));
    EXPECT_TRUE(color.written);
    // Conversion draws three vertices once, marks the destination written and leaves a descriptor
    // set on the source.
    EXPECT_NE(depth.convertSourceSet, nullptr);

    // A source of the same kind has nothing to convert.
    f.log->clear();
    RenderTarget other(0x2000, Prism::RenderTargetColor, samples(1), false);
    other.resize(f.worker, 32, 32);
    color.convertFromTarget(f.worker, other, 0, 0, 32, 32, f.library);
    EXPECT_EQ(f.count("drawInstanced"), 0u);
}

// Equal keys return the same target and a different width another; a zero width or a zero fourth
// field makes a key null.
TEST(RenderTargetManager, KeysOverridesAndReset) {
    Prism::RenderTargetManager manager;
    const RenderTargetKey key(0x100000, 320, 2, Prism::RenderTargetColor);
    RenderTarget &first = manager.get(key);
    EXPECT_EQ(&manager.get(key), &first);
    EXPECT_NE(&manager.get(RenderTargetKey(0x100000, 640, 2, Prism::RenderTargetColor)), &first);
    EXPECT_TRUE(RenderTargetKey(1, 0, 2, 1).isNull());
    EXPECT_TRUE(RenderTargetKey(1, 320, 2, 0).isNull());

    RenderTarget replacement(0, Prism::RenderTargetColor, samples(1), false);
    // An override replaces what get returns until removed, and get with true bypasses it.
    manager.setOverride(key, &replacement);
    EXPECT_EQ(&manager.get(key), &replacement);
    EXPECT_EQ(&manager.get(key, true), &first);
    manager.removeOverride(key);
    EXPECT_EQ(&manager.get(key), &first);

    manager.setMultisampling(samples(4));
    manager.setUsesHDR(true);
    // After reset a get returns an empty target carrying the multisampling and HDR settings given
    // beforehand, at the key's address.
    manager.reset();
    RenderTarget &fresh = manager.get(key);
    EXPECT_TRUE(fresh.isEmpty());
    EXPECT_EQ(fresh.multisampling.sampleCount, 4u);
    EXPECT_TRUE(fresh.usesHDR);
    EXPECT_EQ(fresh.address, 0x100000u);
}

// Resources are cached per combination of colour key, depth key and the last field, and a repeated
// key returns the same entry without a new framebuffer.
TEST(RenderTargetResourceCache, FramebuffersPerCombinationAndRemoval) {
    TargetFixture f;
    Prism::RenderTargetResourceCache cache(f.device.get());
    RenderTarget color(0x1000, Prism::RenderTargetColor, samples(1), false);
    RenderTarget depth(0x2000, Prism::RenderTargetDepth, samples(1), false);
    RenderTarget other(0x3000, Prism::RenderTargetColor, samples(1), false);
    color.resize(f.worker, 16, 16);
    depth.resize(f.worker, 16, 16);
    other.resize(f.worker, 16, 16);
    f.log->clear();

    Prism::RenderTargetResourceKey colorOnly{{0x1000, 16, 2, 1}, {}, 0};
    Prism::RenderTargetResources &a = cache.get(colorOnly, &color, nullptr);
    EXPECT_NE(a.framebuffer, nullptr);
    EXPECT_EQ(a.readOnlyDepthFramebuffer, nullptr);
    EXPECT_TRUE(f.has("createFramebuffer 1 0 16 16"));
    EXPECT_EQ(&cache.get(colorOnly, &color, nullptr), &a);
    EXPECT_EQ(f.count("createFramebuffer"), 1u);

    Prism::RenderTargetResourceKey depthOnly{{}, {0x2000, 16, 2, 2}, 0};
    Prism::RenderTargetResources &b = cache.get(depthOnly, nullptr, &depth);
    EXPECT_NE(b.readOnlyDepthFramebuffer, nullptr);
    EXPECT_TRUE(f.has("createFramebuffer 0 1 16 16"));

    cache.get({{0x1000, 16, 2, 1}, {0x2000, 16, 2, 2}, 0}, &color, &depth);
    cache.get({{0x1000, 16, 2, 1}, {0x2000, 16, 2, 2}, 1}, &color, &depth);
    cache.get({{0x3000, 16, 2, 1}, {}, 0}, &other, nullptr);
    // Colour only, depth only, colour with depth under 0 and under 1, and the other target make
    // five entries.
    EXPECT_EQ(cache.size(), 5u);
    cache.removeTarget(&color); // three entries use it
    // Removing the colour target drops the three entries that use it, leaving depth only and the
    // other target.
    EXPECT_EQ(cache.size(), 2u);
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
}

} // namespace
