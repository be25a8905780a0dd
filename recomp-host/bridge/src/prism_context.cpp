// Until the renderer exists the context draws nothing: it takes every display list and screen
// update the game sends, reports a successful set-up and keeps its statistics, so a game runs
// and its statistics show what it did. The renderer bridge replaces this file.
#include "bridge/prism_context.h"

#include <chrono>

#include "bridge/renderer_stats.h"

namespace vurk {
namespace {

uint64_t now_us() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void add_span(std::atomic<uint64_t>& total, std::atomic<uint64_t>& maximum, uint64_t start) {
    const uint64_t span = now_us() - start;
    total.fetch_add(span, std::memory_order_relaxed);
    raise_counter(maximum, span);
}

class VurkPrismContext final : public osemu::renderer::RendererContext {
public:
    VurkPrismContext(const RendererOptions& options, RendererStats& stats, const std::atomic<uint8_t>& window_visible)
        : always_present_(options.always_present), stats_(stats), window_visible_(window_visible) {}

    bool is_valid() override { return true; }
    bool update_config(const osemu::renderer::GraphicsConfig& old_config,
                       const osemu::renderer::GraphicsConfig& new_config) override {
        return !(old_config == new_config);
    }
    void apply_present_mode() override {}
    void send_dl(const uint32_t*) override {
        const uint64_t start = now_us();
        stats_.gfx_tasks.fetch_add(1, std::memory_order_relaxed);
        add_span(stats_.send_dl_us, stats_.send_dl_max_us, start);
    }
    void send_dummy_workload(uint32_t) override { stats_.dummy_workloads.fetch_add(1, std::memory_order_relaxed); }
    void update_screen() override {
        const uint64_t start = now_us();
        stats_.screen_updates.fetch_add(1, std::memory_order_relaxed);
        if (window_visible_.load() != 1 && !always_present_) {
            stats_.skipped_presents.fetch_add(1, std::memory_order_relaxed);
        }
        add_span(stats_.update_screen_us, stats_.update_screen_max_us, start);
    }
    void shutdown() override {}
    // The console's own rate until a renderer presents to a real display.
    int32_t get_display_refresh_rate() const override { return 60; }
    float get_resolution_scale() const override { return 1.0f; }

private:
    const bool always_present_;
    RendererStats& stats_;
    const std::atomic<uint8_t>& window_visible_;
};

}  // namespace

std::unique_ptr<osemu::renderer::RendererContext> create_prism_context(const PrismSetup& setup) {
    return std::make_unique<VurkPrismContext>(setup.options, *setup.stats, *setup.window_visible);
}

// SEAM: the window's fullscreen switch belongs to the renderer bridge, which is not built yet.
void toggle_fullscreen() {}

}  // namespace vurk
