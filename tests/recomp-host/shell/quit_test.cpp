// The per-frame callback's quit: the renderer context ends in order before the process does.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "osemu/callbacks.h"
#include "osemu/events.h"
#include "osemu/renderer.h"
#include "rom/release.h"
#include "shell/host_callbacks.h"
#include "shell/host_state.h"

namespace {

// Says on standard error what the Gfx Thread asked of it at the end.
class RecordingContext final : public osemu::renderer::RendererContext {
public:
    ~RecordingContext() override { std::fprintf(stderr, "destroyed\n"); }
    bool is_valid() override { return true; }
    bool update_config(const osemu::renderer::GraphicsConfig&, const osemu::renderer::GraphicsConfig&) override {
        return true;
    }
    void apply_present_mode() override {}
    void send_dl(const uint32_t*) override {}
    void send_dummy_workload(uint32_t) override {}
    void update_screen() override {}
    void shutdown() override { std::fprintf(stderr, "shutdown\n"); }
    int32_t get_display_refresh_rate() const override { return 60; }
    float get_resolution_scale() const override { return 1.0f; }
};

std::unique_ptr<osemu::renderer::RendererContext> make_context(const osemu::renderer::ContextSetup&) {
    return std::make_unique<RecordingContext>();
}

TEST(QuitDeathTest, TheSecondsLimitShutsTheRendererDownOnceBeforeTheProcessEnds) {
    EXPECT_EXIT(
        {
            osemu_set_callbacks({}, {make_context, nullptr}, {}, {}, {}, nullptr, nullptr);
            init_events(nullptr, WindowHandle{});
            vurk::host_state().chosen_release.store(&vurk::release_table()[0]);
            vurk::host_state().seconds_limit = 0.001;
            vurk::update_frame(nullptr);
        },
        // No graphics task was seen, so the run ends with 1.
        testing::ExitedWithCode(1), "^shutdown\ndestroyed\n$");
}

}  // namespace
