// The stand-in renderer context keeps its statistics in the sink it was made with, and presents
// only while the window can be seen, unless the run asked to present always.
#include "bridge/prism_context.h"

#include <gtest/gtest.h>

#include "bridge/renderer_stats.h"

namespace vurk {
namespace {

TEST(PrismContext, CountsIntoItsOwnSinkAndSkipsPresentsOfAHiddenWindow) {
    struct Case {
        bool always_present;
        uint64_t skipped;
    };
    for (const Case c : {Case{false, 1}, Case{true, 0}}) {
        RendererStats stats;
        std::atomic<uint8_t> visible{1};
        PrismSetup setup;
        setup.options.always_present = c.always_present;
        setup.stats = &stats;
        setup.window_visible = &visible;
        const auto context = create_prism_context(setup);
        ASSERT_TRUE(context->is_valid());

        const uint32_t task[16] = {1};
        context->send_dl(task);
        context->send_dl(task);
        context->send_dummy_workload(0x80700000u);
        context->update_screen();
        visible = 0;
        context->update_screen();

        EXPECT_EQ(stats.gfx_tasks.load(), 2u);
        EXPECT_EQ(stats.dummy_workloads.load(), 1u);
        EXPECT_EQ(stats.screen_updates.load(), 2u);
        EXPECT_EQ(stats.skipped_presents.load(), c.skipped) << "always_present " << c.always_present;
        EXPECT_GE(stats.send_dl_us.load(), stats.send_dl_max_us.load());
    }
}

TEST(PrismContext, TakesAChangedConfigurationOnly) {
    RendererStats stats;
    std::atomic<uint8_t> visible{1};
    PrismSetup setup;
    setup.stats = &stats;
    setup.window_visible = &visible;
    const auto context = create_prism_context(setup);
    osemu::renderer::GraphicsConfig old_config;
    osemu::renderer::GraphicsConfig new_config = old_config;
    EXPECT_FALSE(context->update_config(old_config, new_config));
    new_config.options[4] = 1;
    EXPECT_TRUE(context->update_config(old_config, new_config));
}

}  // namespace
}  // namespace vurk
