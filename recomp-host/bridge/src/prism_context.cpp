// The host's renderer context: it builds the renderer application with the console's memory and
// registers and the host's graphics settings, runs the host's passes over every task's display
// list before the renderer parses it, and hands every screen update on.
#include "bridge/prism_context.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bridge/renderer_stats.h"
#include "bridge/task_passes.h"
#include "bridge_state.h"
#include "osemu/events.h"
#include "prism/renderer.h"

namespace vurk {
namespace {

// The renderer reads RDRAM through masked addresses (0x3FFFFFF), all of which lie inside what
// the runtime commits.
constexpr uint32_t renderer_rdram_size = 0x4000000;
// Applied to every address handed to the renderer, so it stays below renderer_rdram_size. For
// example, 0x80123456 becomes 0x00123456.
constexpr uint32_t address_mask = 0x3FFFFFF;

// OSTask words the context reads.
constexpr int task_ucode = 4;
constexpr int task_ucode_data = 6;
constexpr int task_data_ptr = 12;
constexpr int task_data_size = 13;

uint64_t now_ns() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Nanoseconds are truncated to microseconds, so 1999 ns adds 1. The span goes into the total and
// is passed to raise_counter for the maximum.
void add_timing(std::atomic<uint64_t>& total, std::atomic<uint64_t>& maximum, uint64_t start) {
    const uint64_t span = (now_ns() - start) / 1000;
    total.fetch_add(span, std::memory_order_relaxed);
    raise_counter(maximum, span);
}

const char* api_name(Prism::GraphicsAPI api) {
    switch (api) {
        case Prism::GraphicsAPI::D3D12:
            return "D3D12";
        case Prism::GraphicsAPI::Vulkan:
            return "Vulkan";
        case Prism::GraphicsAPI::Metal:
            return "Metal";
        case Prism::GraphicsAPI::Automatic:
            return "Automatic";
    }
    return "?";
}

const char* refresh_word(Prism::UserConfiguration::RefreshRate mode) {
    switch (mode) {
        case Prism::UserConfiguration::RefreshRate::Original:
            return "original";
        case Prism::UserConfiguration::RefreshRate::Display:
            return "display";
        case Prism::UserConfiguration::RefreshRate::Manual:
            break;
    }
    return "manual";
}

// The renderer's API in the runtime's numbering, which the runtime's interface fixes.
int32_t runtime_api(Prism::GraphicsAPI api) {
    // Automatic, and any value outside the enumerators, map to api_auto.
    switch (api) {
        case Prism::GraphicsAPI::D3D12:
            return osemu::renderer::api_d3d12;
        case Prism::GraphicsAPI::Vulkan:
            return osemu::renderer::api_vulkan;
        case Prism::GraphicsAPI::Metal:
            return osemu::renderer::api_metal;
        case Prism::GraphicsAPI::Automatic:
            break;
    }
    return osemu::renderer::api_auto;
}

// Both variables are read only on the first call, and later changes to the environment are
// ignored.
const DisplayListStall& display_list_stall() {
    static const DisplayListStall stall =
        display_list_stall_from(std::getenv("VURK_DL_STALL_MS"), std::getenv("VURK_DL_STALL_EVERY"));
    return stall;
}

// The task's list as the passes saw it, unmasked, and its index: what the canary and the stall
// around the parse need.
struct TaskInFlight {
    // list stays unmasked, as the host passes and canary use it. index is the zero-based task
    // count taken in send_dl.
    uint32_t list = 0;
    uint64_t index = 0;
    bool canary = false;
};

// The host's hooks around the renderer's parse, in the order the context runs them: the
// high-frame-rate task, the canary's snapshot and the stall before; the canary's report and the
// end of the high-frame-rate task after.
class HostTaskObserver final : public Prism::TaskObserver {
public:
    // task refers to the context's task_, so each hook reads whatever send_dl stored last.
    HostTaskObserver(uint8_t* rdram, const TaskInFlight& task) : rdram_(rdram), task_(task) {}

    // Order inside the hook: the high-frame-rate task begins first, then the canary snapshot, then
    // any stall sleep, so the stall delays only the renderer's parse.
    void taskBegin(Prism::TaskAccess& access, uint32_t display_list) override {
        hfr_task_begin(access, rdram_, display_list);
        if (task_.canary) canary_snapshot(rdram_, task_.list);
        const DisplayListStall& stall = display_list_stall();
        if (stall.stalls(task_.index)) std::this_thread::sleep_for(std::chrono::milliseconds(stall.milliseconds));
    }
    void command(Prism::TaskAccess& access, const Prism::DisplayListCommand& command) override {
        hfr_on_command(access, command);
    }
    // Runs in the reverse order of taskBegin: the canary report comes before the high-frame-rate
    // task ends.
    void taskEnd(Prism::TaskAccess& access) override {
        if (task_.canary) canary_report(rdram_, task_.index);
        hfr_task_end(access);
    }

private:
    uint8_t* const rdram_;
    const TaskInFlight& task_;
};

class VurkPrismContext final : public osemu::renderer::RendererContext {
public:
    // Holds references to setup's stats and window flag, so those must outlive the context. No
    // renderer exists until create runs.
    VurkPrismContext(const PrismSetup& setup)
        : options_(setup.options), stats_(*setup.stats), window_visible_(*setup.window_visible),
          rdram_(setup.console.rdram), observer_(rdram_, task_) {}

    // The main thread's toggle has nothing to reach once this renderer is gone.
    ~VurkPrismContext() override {
        // A context whose create failed never set the flag, so it leaves the flag alone.
        if (renderer_ != nullptr) bridge::renderer_running.store(false, std::memory_order_release);
        renderer_.reset();
    }

    void create(const PrismSetup& setup);

    // Stays false when create failed, because renderer_ is only assigned on success.
    bool is_valid() override { return renderer_ != nullptr; }
    bool update_config(const osemu::renderer::GraphicsConfig& old_config,
                       const osemu::renderer::GraphicsConfig& new_config) override;
    void apply_present_mode() override {
        Prism::RendererSettings settings = renderer_->settings();
        settings.enhancement.presentationMode = Prism::PresentationMode::PresentEarly;
        renderer_->applySettings(settings, false);
    }
    void send_dl(const uint32_t* task) override;
    // Each dummy workload is counted, and its framebuffer address is masked like every other
    // address.
    void send_dummy_workload(uint32_t framebuffer) override {
        stats_.dummy_workloads.fetch_add(1, std::memory_order_relaxed);
        renderer_->submitDummyWorkload(framebuffer & address_mask);
    }
    void update_screen() override;
    void shutdown() override {
        if (renderer_ != nullptr) renderer_->shutdown();
    }
    int32_t get_display_refresh_rate() const override {
        return static_cast<int32_t>(renderer_->statistics().displayRefreshRate);
    }
    // The runtime is always told a scale of 1.0, whatever the renderer's resolution settings are.
    float get_resolution_scale() const override { return 1.0f; }

    Prism::Renderer* renderer() { return renderer_.get(); }

private:
    // The fullscreen setting the main thread's toggle changed, handed on here on the Gfx Thread.
    void take_fullscreen_toggle() {
        // exchange clears the flag in the same step it reads it, and the setting is read again
        // here. If two toggles land before one update, the stored value flips back, and the
        // renderer is set to that same value once.
        if (bridge::fullscreen_pending.exchange(false, std::memory_order_acquire)) {
            renderer_->setFullScreen(bridge::read_graphics_settings().fullscreen);
        }
    }

    const RendererOptions options_;
    RendererStats& stats_;
    const std::atomic<uint8_t>& window_visible_;
    uint8_t* const rdram_;
    TaskInFlight task_;
    // Declared after rdram_, so rdram_ is already initialised when the constructor hands it to
    // observer_.
    HostTaskObserver observer_;
    std::unique_ptr<Prism::Renderer> renderer_;
    uint32_t last_vi_origin_ = 0;
    uint64_t screen_calls_ = 0;
};

// Builds the creation record from the console, options and host settings, then keeps the renderer
// only when creation reports no error.
void VurkPrismContext::create(const PrismSetup& setup) {
    Prism::RendererCreation creation;
    creation.window = setup.console.window.window;
    creation.windowThreadId = setup.console.window.thread_id;
    creation.rdram = rdram_;
    creation.rdramSize = renderer_rdram_size;
    const osemu::ViRegs& vi = osemu::get_vi_regs();
    // The renderer gets pointers into the live VI register array, so it reads current values
    // rather than a copy.
    for (int i = 0; i < 14; i++) creation.viRegisters[i] = &vi[static_cast<size_t>(i)];
    creation.resourcesPath = options_.resources_folder;
    if (setup.interface_factory) creation.interfaceFactory = setup.interface_factory;

    Prism::UserConfiguration& user = creation.settings.user;
    user.developerMode = setup.console.config.developer_mode;
    user.graphicsAPI = graphics_api_from_option(options_.api);
    user.displayBuffering = 1;
    creation.settings.enhancement.presentationMode = Prism::PresentationMode::PresentEarly;
    // Fills in the mapped aspect, resolution, MSAA and refresh fields after the API and buffering
    // fields are set.
    bridge::apply_graphics_settings(user);
    creation.uiHooks = ui_render_hooks();

    const HostGraphicsSettings settings = bridge::read_graphics_settings();
    creation.fullScreen = settings.fullscreen;
    // Negative present sizes are clamped to 0 before the unsigned cast.
    creation.capture.width = static_cast<uint32_t>(std::max(options_.present_width, 0));
    creation.capture.height = static_cast<uint32_t>(std::max(options_.present_height, 0));
    // The capture interval is set only when there is a dump folder and a positive period.
    if (!options_.dump_dir.empty() && options_.present_dump_every > 0) {
        creation.capture.interval = static_cast<uint32_t>(options_.present_dump_every);
    }
    creation.frameObserver = present_capture_observer();
    creation.taskObserver = &observer_;

    Prism::Renderer::Created created = Prism::Renderer::create(creation);
    const int32_t result = static_cast<int32_t>(created.error);
    // Errors above 4 are stored as 4; for example, error 7 becomes 4.
    setup_result = std::min(result, 4);
    chosen_api = runtime_api(created.chosenAPI);
    if (result != 0 || options_.verbose) {
        std::printf("[vurk] Prism setup result=%d chosen API=%s\n", result, api_name(created.chosenAPI));
    }
    std::fflush(stdout);
    // On failure renderer_ stays null and renderer_running stays false, so the fullscreen toggle
    // stays a no-op.
    if (setup_result != 0) return;
    renderer_ = std::move(created.renderer);

    latency_set_renderer(*renderer_);
    const Prism::RendererStatistics stats = renderer_->statistics();
    // Reports the effective settings when verbose, or when MSAA of 2 or more was asked for but
    // fewer than 2 samples resulted. For example, asking for 8 and getting 1 prints the line.
    if (options_.verbose || (stats.msaaSampleCount < 2 && settings.msaa >= 2)) {
        std::printf("[vurk] gfx effective: msaa=%u refresh=%s\n", stats.msaaSampleCount, refresh_word(stats.refreshRate));
        std::fflush(stdout);
    }
    bridge::verbose.store(options_.verbose);
    // Records what the renderer was created with, so the first update_config diffs against it.
    bridge::set_applied_graphics_settings(settings);
    bridge::renderer_running.store(true, std::memory_order_release);
}

// The dirty link is called before configs are compared, so it runs on every update. The method
// returns false only when the runtime configs match and the host reports nothing dirty.
bool VurkPrismContext::update_config(const osemu::renderer::GraphicsConfig& old_config,
                                     const osemu::renderer::GraphicsConfig& new_config) {
    const bool dirty = bridge::take_general_cfg_dirty();
    if (old_config == new_config && !dirty) return false;
    const HostGraphicsSettings previous = bridge::applied_graphics_settings();
    const HostGraphicsSettings current = bridge::read_graphics_settings();
    // Fullscreen changes are compared against the applied copy, not the old runtime config.
    if (current.fullscreen != previous.fullscreen) renderer_->setFullScreen(current.fullscreen);
    Prism::RendererSettings settings = renderer_->settings();
    bridge::apply_graphics_settings(settings.user);
    // Only resolution scale, downsample, aspect and MSAA changes set this. HUD, refresh and
    // fullscreen changes pass false as applySettings' second argument.
    const bool changed = current.res_scale != previous.res_scale || current.downsample != previous.downsample ||
                         current.aspect != previous.aspect || current.msaa != previous.msaa;
    renderer_->applySettings(settings, changed);
    bridge::set_applied_graphics_settings(current);
    return true;
}

void VurkPrismContext::send_dl(const uint32_t* task) {
    const uint64_t start = now_ns();
    // fetch_add returns the count before the increment, so the first task has index 0.
    const uint64_t index = stats_.gfx_tasks.fetch_add(1, std::memory_order_relaxed);
    const uint32_t list = task[task_data_ptr];
    const uint32_t size = task[task_data_size];
    // The host passes run in this fixed order over the unmasked list in RDRAM, and all of them
    // finish before the renderer is handed the task.
    edge_fix_pass(rdram_, list);
    border_fill_pass(rdram_, list);
    fog_pass(rdram_, list);
    trace_display_list(rdram_, static_cast<uint32_t>(index), task[task_ucode], list, size);
    dd_send_dl_pass(rdram_, list, size);

    task_.list = list;
    task_.index = index;
    task_.canary = canary_enabled();
    // task_ is filled before this call, so the observer's hooks see this task's list and index
    // rather than the previous task's.
    renderer_->submitTask({task[task_ucode] & address_mask, task[task_ucode_data] & address_mask, list & address_mask});
    add_timing(stats_.send_dl_us, stats_.send_dl_max_us, start);
}

void VurkPrismContext::update_screen() {
    const uint64_t start = now_ns();
    take_fullscreen_toggle();
    // A new frame is counted only when this VI word changes. Repeated screen updates of the same
    // origin neither advance frames nor trigger a dump.
    const uint32_t origin = osemu::get_vi_regs()[1];
    const bool changed = origin != last_vi_origin_;
    if (changed) {
        last_vi_origin_ = origin;
        const uint64_t frame = stats_.frames.fetch_add(1, std::memory_order_relaxed);
        if (!options_.dump_dir.empty() &&
            frame_selected_for_dump(frame, options_.prism_dump_every, options_.prism_dump_frames)) {
            dump_vi_frame(rdram_, options_.dump_dir, frame, stats_.gfx_tasks.load(), nullptr);
        }
    }
    serve_control_console(*renderer_, rdram_, changed);

    // Presents only when the window flag is exactly 1, or when always_present is set. Any other
    // flag value counts a skipped present.
    const bool present = window_visible_.load() == 1 || options_.always_present;
    renderer_->updateScreen(present, ui_overlay_visible());
    if (!present) stats_.skipped_presents.fetch_add(1, std::memory_order_relaxed);

    const Prism::RendererStatistics renderer = renderer_->statistics();
    // With verbose on, the scale line prints on calls 0, 60, 120 and so on.
    if (options_.verbose && screen_calls_ % 60 == 0) {
        std::printf("[prism] resolutionScale %.3f x %.3f swapchain %ux%u aspect mode %d target %.3f\n",
                    static_cast<double>(renderer.resolutionScaleX), static_cast<double>(renderer.resolutionScaleY),
                    renderer.swapChainWidth, renderer.swapChainHeight, static_cast<int>(renderer.aspectRatio),
                    static_cast<double>(static_cast<float>(renderer.aspectTarget)));
        std::fflush(stdout);
    }
    screen_calls_++;
    // Takes the renderer's running totals as they are, with store rather than add.
    stats_.presented.store(renderer.presentedFrames);
    stats_.window_presents.store(renderer.windowPresents);
    stats_.screen_updates.fetch_add(1, std::memory_order_relaxed);
    add_timing(stats_.update_screen_us, stats_.update_screen_max_us, start);
}

}  // namespace

// A positive every wins. For example, every 3 selects frames 0, 3, 6 and so on. Otherwise frames
// is a comma list: "5,,12" yields "5", an empty item that is skipped, and "12". A non-numeric item
// such as "x" parses as 0, so it selects frame 0.
bool frame_selected_for_dump(uint64_t n, int32_t every, const std::string& frames) {
    if (every > 0) return n % static_cast<uint64_t>(every) == 0;
    size_t begin = 0;
    // Using <= lets the last item, which has no trailing comma, be read. The loop ends when begin
    // reaches size + 1, and an empty list ends after one empty item.
    while (begin <= frames.size()) {
        size_t end = frames.find(',', begin);
        if (end == std::string::npos) end = frames.size();
        const std::string item = frames.substr(begin, end - begin);
        if (!item.empty() && std::strtoull(item.c_str(), nullptr, 10) == n) return true;
        begin = end + 1;
    }
    return false;
}

// Expects every to be at least 1, which display_list_stall_from ensures.
bool DisplayListStall::stalls(uint64_t task_index) const {
    if (milliseconds <= 0) return false;
    // With every of 4 or more, tasks where index % every is 3 stall; for example, every 5 gives 3,
    // 8, 13. Below 4, tasks where the remainder is 0 stall, so every 1 stalls all tasks.
    const uint64_t wanted = every >= 4 ? 3 : 0;
    return task_index % static_cast<uint64_t>(every) == wanted;
}

DisplayListStall display_list_stall_from(const char* milliseconds, const char* every) {
    DisplayListStall stall;
    if (milliseconds != nullptr) stall.milliseconds = static_cast<int32_t>(std::strtol(milliseconds, nullptr, 10));
    if (every != nullptr) stall.every = std::max(static_cast<int32_t>(std::strtol(every, nullptr, 10)), 1);
    // Unparsable or negative text has already become 1 through max. This line also covers an unset
    // variable, where every keeps its default.
    if (stall.every < 2) stall.every = 1;
    return stall;
}

// Returns null for a context of another type, or when this context's create failed.
Prism::Renderer* context_renderer(osemu::renderer::RendererContext& context) {
    auto* mine = dynamic_cast<VurkPrismContext*>(&context);
    return mine != nullptr ? mine->renderer() : nullptr;
}

// The links are installed before construction, because create reads and maps settings through
// them. The context is returned even when create failed, and is_valid reports that case.
std::unique_ptr<osemu::renderer::RendererContext> create_prism_context(const PrismSetup& setup) {
    bridge::set_graphics_links(setup.graphics);
    auto context = std::make_unique<VurkPrismContext>(setup);
    context->create(setup);
    return context;
}

}  // namespace vurk
