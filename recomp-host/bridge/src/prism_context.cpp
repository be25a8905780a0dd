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
#include "lattice/render_interface.h"
#include "osemu/events.h"
#include "prism/application.h"
#include "prism/display_list_processor.h"
#include "prism/queue_shared_state.h"
#include "prism/rdp.h"
#include "prism/rsp.h"
#include "prism/state.h"

namespace vurk {
namespace {

// The renderer reads RDRAM through masked addresses (0x3FFFFFF), all of which lie inside what
// the runtime commits.
constexpr uint32_t renderer_rdram_size = 0x4000000;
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

void add_timing(std::atomic<uint64_t>& total, std::atomic<uint64_t>& maximum, uint64_t start) {
    const uint64_t span = (now_ns() - start) / 1000;
    total.fetch_add(span, std::memory_order_relaxed);
    raise_counter(maximum, span);
}

// The renderer raises interrupts in the host's MI word; the runtime sends the game's SP and DP
// messages itself when a task returns.
void check_interrupts() {}

const char* api_name(int32_t api) {
    static const char* const names[] = {"D3D12", "Vulkan", "Metal", "Automatic"};
    return api >= 0 && api <= 3 ? names[api] : "?";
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

// The renderer's API (D3D12 0, Vulkan 1, Metal 2, Automatic 3) in the runtime's numbering.
int32_t runtime_api(Prism::UserConfiguration::GraphicsAPI api) {
    switch (api) {
        case Prism::UserConfiguration::GraphicsAPI::D3D12:
            return osemu::renderer::api_d3d12;
        case Prism::UserConfiguration::GraphicsAPI::Vulkan:
            return osemu::renderer::api_vulkan;
        case Prism::UserConfiguration::GraphicsAPI::Metal:
            return osemu::renderer::api_metal;
        case Prism::UserConfiguration::GraphicsAPI::Automatic:
            break;
    }
    return osemu::renderer::api_auto;
}

const DisplayListStall& display_list_stall() {
    static const DisplayListStall stall =
        display_list_stall_from(std::getenv("VURK_DL_STALL_MS"), std::getenv("VURK_DL_STALL_EVERY"));
    return stall;
}

class VurkPrismContext final : public osemu::renderer::RendererContext {
public:
    VurkPrismContext(const PrismSetup& setup)
        : options_(setup.options), stats_(*setup.stats), window_visible_(*setup.window_visible),
          rdram_(setup.console.rdram) {}

    // Nothing may reach the application through current_application once it is gone.
    ~VurkPrismContext() override {
        Prism::Application* mine = application_.get();
        bridge::current_application.compare_exchange_strong(mine, nullptr);
        application_.reset();
    }

    void create(const PrismSetup& setup);

    bool is_valid() override { return application_ != nullptr; }
    bool update_config(const osemu::renderer::GraphicsConfig& old_config,
                       const osemu::renderer::GraphicsConfig& new_config) override;
    void apply_present_mode() override {
        application_->enhancementConfig.presentationMode = Prism::PresentationMode::PresentEarly;
        application_->updatePresentationConfig();
    }
    void send_dl(const uint32_t* task) override;
    void send_dummy_workload(uint32_t framebuffer) override;
    void update_screen() override;
    void shutdown() override {
        if (application_ != nullptr) application_->end();
    }
    int32_t get_display_refresh_rate() const override;
    float get_resolution_scale() const override { return 1.0f; }

private:
    const RendererOptions options_;
    RendererStats& stats_;
    const std::atomic<uint8_t>& window_visible_;
    uint8_t* const rdram_;
    // Host stand-ins for the cartridge header, the RSP memories, and the MI interrupt word followed
    // by the eight DP command registers.
    uint8_t header_[64] = {};
    uint8_t dmem_[4096] = {};
    uint8_t imem_[4096] = {};
    uint32_t registers_[9] = {};
    std::unique_ptr<Prism::Application> application_;
    uint32_t last_vi_origin_ = 0;
    uint64_t screen_calls_ = 0;
};

void VurkPrismContext::create(const PrismSetup& setup) {
    Prism::Application::Core core;
    core.window = setup.console.window.window;
    core.header = header_;
    core.rdram = rdram_;
    core.rdramSize = renderer_rdram_size;
    core.dmem = dmem_;
    core.imem = imem_;
    core.miInterrupt = &registers_[0];
    for (int i = 0; i < 8; i++) core.dpRegisters[i] = &registers_[1 + i];
    const osemu::ViRegs& vi = osemu::get_vi_regs();
    for (int i = 0; i < 14; i++) core.viRegisters[i] = &vi[static_cast<size_t>(i)];
    core.checkInterrupts = check_interrupts;

    Prism::ApplicationConfiguration config;
    config.appId = "prism";
    config.useUserPath = true;
    config.useConfigurationFile = false;
    config.resourcesPath = options_.resources_folder;
    application_ = std::make_unique<Prism::Application>(core, config);
    if (setup.interface_factory) {
        application_->interfaceFactory = [factory = setup.interface_factory](Prism::UserConfiguration::GraphicsAPI api) {
            return factory(static_cast<int32_t>(api));
        };
    }

    Prism::UserConfiguration& user = application_->userConfig;
    user.developerMode = setup.console.config.developer_mode;
    user.graphicsAPI = static_cast<Prism::UserConfiguration::GraphicsAPI>(graphics_api_from_option(options_.api));
    user.displayBuffering = 1;
    application_->enhancementConfig.presentationMode = Prism::PresentationMode::PresentEarly;
    bridge::apply_graphics_settings(user);
    register_ui_render_hooks();

    const int32_t result = static_cast<int32_t>(application_->setup(setup.console.window.thread_id));
    setup_result = std::min(result, 4);
    chosen_api = runtime_api(application_->chosenAPI);
    if (result != 0 || options_.verbose) {
        std::printf("[vurk] Prism setup result=%d chosen API=%s\n", result,
                    api_name(static_cast<int32_t>(application_->chosenAPI)));
    }
    std::fflush(stdout);
    if (setup_result != 0) {
        application_.reset();
        return;
    }

    Prism::PresentQueue& present = *application_->presentQueue;
    present.captureWidth = static_cast<uint32_t>(std::max(options_.present_width, 0));
    present.captureHeight = static_cast<uint32_t>(std::max(options_.present_height, 0));
    setup_present_capture(*application_);
    if (!options_.dump_dir.empty() && options_.present_dump_every > 0) {
        present.captureInterval = static_cast<uint32_t>(options_.present_dump_every);
    }
    latency_set_renderer(*application_);

    const HostGraphicsSettings settings = bridge::read_graphics_settings();
    const uint32_t samples = application_->userConfig.msaaSampleCount();
    if (options_.verbose || (samples < 2 && settings.msaa >= 2)) {
        std::printf("[vurk] gfx effective: msaa=%u refresh=%s\n", samples,
                    refresh_word(application_->userConfig.refreshRate));
        std::fflush(stdout);
    }
    bridge::verbose.store(options_.verbose);
    bridge::current_application.store(application_.get(), std::memory_order_release);
    bridge::set_applied_graphics_settings(settings);
    application_->setFullScreen(settings.fullscreen);
}

bool VurkPrismContext::update_config(const osemu::renderer::GraphicsConfig& old_config,
                                     const osemu::renderer::GraphicsConfig& new_config) {
    const bool dirty = bridge::take_general_cfg_dirty();
    if (old_config == new_config && !dirty) return false;
    const HostGraphicsSettings previous = bridge::applied_graphics_settings();
    const HostGraphicsSettings current = bridge::read_graphics_settings();
    if (current.fullscreen != previous.fullscreen) application_->setFullScreen(current.fullscreen);
    bridge::apply_graphics_settings(application_->userConfig);
    const bool changed = current.res_scale != previous.res_scale || current.downsample != previous.downsample ||
                         current.aspect != previous.aspect || current.msaa != previous.msaa;
    application_->updateUserConfig(changed);
    if (current.msaa != previous.msaa) application_->updateMultisampling();
    bridge::set_applied_graphics_settings(current);
    return true;
}

void VurkPrismContext::send_dl(const uint32_t* task) {
    const uint64_t start = now_ns();
    const uint64_t index = stats_.gfx_tasks.fetch_add(1, std::memory_order_relaxed);
    const uint32_t list = task[task_data_ptr];
    const uint32_t size = task[task_data_size];
    edge_fix_pass(rdram_, list);
    border_fill_pass(rdram_, list);
    fog_pass(rdram_, list);
    trace_display_list(rdram_, static_cast<uint32_t>(index), task[task_ucode], list, size);
    dd_send_dl_pass(rdram_, list, size);

    Prism::State& state = *application_->state;
    state.rsp->reset();
    application_->displayListProcessor->loadGBI(task[task_ucode] & address_mask, task[task_ucode_data] & address_mask,
                                                true);
    hfr_task_begin(state, rdram_, list & address_mask);
    const bool canary = canary_enabled();
    if (canary) canary_snapshot(rdram_, list);

    const DisplayListStall& stall = display_list_stall();
    if (stall.stalls(index)) std::this_thread::sleep_for(std::chrono::milliseconds(stall.milliseconds));

    application_->processDisplayLists(rdram_, list & address_mask, 0, true);
    if (canary) canary_report(rdram_, index);
    hfr_task_end(state);
    add_timing(stats_.send_dl_us, stats_.send_dl_max_us, start);
}

void VurkPrismContext::send_dummy_workload(uint32_t framebuffer) {
    stats_.dummy_workloads.fetch_add(1, std::memory_order_relaxed);
    Prism::State& state = *application_->state;
    state.beginDisplayListTiming();
    // A 16-bit RGBA colour image of 320 by 240 filled with colour 0 in fill mode.
    state.rdp->setColorImage(0, 2, 320, framebuffer & address_mask);
    state.rdp->setOtherMode(0x382C30, 0);
    state.rdp->setFillColor(0);
    state.rdp->fillRect(0, 0, 1280, 960);
    state.fullSync();
    state.endDisplayListTiming();
}

void VurkPrismContext::update_screen() {
    const uint64_t start = now_ns();
    const uint32_t origin = osemu::get_vi_regs()[1];
    const bool changed = origin != last_vi_origin_;
    if (changed) {
        last_vi_origin_ = origin;
        const uint64_t frame = stats_.frames.fetch_add(1, std::memory_order_relaxed);
        if (!options_.dump_dir.empty() &&
            frame_selected_for_dump(frame, options_.prism_dump_every, options_.prism_dump_frames)) {
            dump_vi_frame(*application_, options_.dump_dir, frame, stats_.gfx_tasks.load(), nullptr);
        }
    }
    serve_control_console(*application_, changed);

    const bool present = window_visible_.load() == 1 || options_.always_present;
    Prism::PresentQueue& queue = *application_->presentQueue;
    queue.presentEnabled = present;
    queue.menuOverlay = ui_overlay_visible();
    application_->updateScreen();
    if (!present) stats_.skipped_presents.fetch_add(1, std::memory_order_relaxed);

    if (options_.verbose && screen_calls_ % 60 == 0) {
        Prism::QueueSharedState& shared = *application_->sharedResources;
        std::lock_guard lock(shared.mutex);
        std::printf("[prism] resolutionScale %.3f x %.3f swapchain %ux%u aspect mode %d target %.3f\n",
                    static_cast<double>(shared.resolutionScale.x), static_cast<double>(shared.resolutionScale.y),
                    shared.swapChainWidth, shared.swapChainHeight, static_cast<int>(shared.userConfig.aspectRatio),
                    static_cast<double>(static_cast<float>(shared.userConfig.aspectTarget)));
        std::fflush(stdout);
    }
    screen_calls_++;
    stats_.presented.store(queue.frameCounter.load());
    stats_.window_presents.store(queue.presentCounter.load());
    stats_.screen_updates.fetch_add(1, std::memory_order_relaxed);
    add_timing(stats_.update_screen_us, stats_.update_screen_max_us, start);
}

int32_t VurkPrismContext::get_display_refresh_rate() const {
    Prism::QueueSharedState& shared = *application_->sharedResources;
    std::lock_guard lock(shared.mutex);
    return static_cast<int32_t>(shared.swapChainRate);
}

}  // namespace

bool frame_selected_for_dump(uint64_t n, int32_t every, const std::string& frames) {
    if (every > 0) return n % static_cast<uint64_t>(every) == 0;
    size_t begin = 0;
    while (begin <= frames.size()) {
        size_t end = frames.find(',', begin);
        if (end == std::string::npos) end = frames.size();
        const std::string item = frames.substr(begin, end - begin);
        if (!item.empty() && std::strtoull(item.c_str(), nullptr, 10) == n) return true;
        begin = end + 1;
    }
    return false;
}

bool DisplayListStall::stalls(uint64_t task_index) const {
    if (milliseconds <= 0) return false;
    const uint64_t wanted = every >= 4 ? 3 : 0;
    return task_index % static_cast<uint64_t>(every) == wanted;
}

DisplayListStall display_list_stall_from(const char* milliseconds, const char* every) {
    DisplayListStall stall;
    if (milliseconds != nullptr) stall.milliseconds = static_cast<int32_t>(std::strtol(milliseconds, nullptr, 10));
    if (every != nullptr) stall.every = std::max(static_cast<int32_t>(std::strtol(every, nullptr, 10)), 1);
    if (stall.every < 2) stall.every = 1;
    return stall;
}

Prism::Application* current_prism_application() { return bridge::current_application.load(); }

std::unique_ptr<osemu::renderer::RendererContext> create_prism_context(const PrismSetup& setup) {
    bridge::set_graphics_links(setup.graphics);
    auto context = std::make_unique<VurkPrismContext>(setup);
    context->create(setup);
    return context;
}

}  // namespace vurk
