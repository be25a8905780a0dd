// The renderer context with the real renderer inside it, on the software driver under the
// validation layer, in an SDL window under Xvfb: its set-up from the host's settings, the
// configuration updates it takes, and a task's display list reaching the renderer's state.
#include "bridge/prism_context.h"

#include <SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xxhash.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

#include "bridge/renderer_stats.h"
#include "fixtures/dl_builder.h"
#include "fixtures/microcode_segments.h"
#include "lattice/render_interface.h"
#include "platform/display.h"
#include "prism/renderer_internal.h"
#include "prism/state.h"
#include "prism/workload.h"
#include "prism/present_queue.h"
#include "sdl_test_window.h"
#include "thread_watchdog.h"
#include "vulkan_context.h"

namespace vurk {
namespace {

using ::testing::HasSubstr;

// The host's settings as the links reach them; a test changes them between calls.
HostGraphicsSettings g_settings;
bool g_general_dirty = false;
HostGraphicsSettings read_settings() { return g_settings; }
void set_fullscreen(bool fullscreen) { g_settings.fullscreen = fullscreen; }
std::string describe() { return "aspect=" + g_settings.aspect + " msaa=" + std::to_string(g_settings.msaa); }
bool take_dirty() { return std::exchange(g_general_dirty, false); }

constexpr uint32_t RdramSize = 64u << 20;
constexpr uint32_t UcodeText = 0x00100000;
constexpr uint32_t UcodeData = 0x00102000;
constexpr uint32_t ListAddress = 0x00200000;
constexpr uint32_t ColorImage = 0x00300000;

class PrismContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(lattice::test::sdlVideoReady()) << "SDL video: " << SDL_GetError();
        window = SDL_CreateWindow("prism context test", 0, 0, 320, 240, SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        ASSERT_TRUE(platform::native_window(window, native)) << SDL_GetError();
        rdram = dlb_rdram_create(RdramSize);
        ASSERT_NE(rdram, nullptr);

        // The resources folder holds the rows of the synthetic microcode the task names.
        resources = std::filesystem::path(::testing::TempDir()) / "prism-context-resources";
        std::filesystem::create_directories(resources);
        fixtures::writeMicrocodeSegment(rdram, UcodeText, 0x1000, 0x1000);
        fixtures::writeMicrocodeSegment(rdram, UcodeData, 0x800, 0x2000);
        std::ofstream(resources / "microcode.txt")
            << fixtures::microcodeRow(true, 0x1000, XXH3_64bits(rdram + UcodeText, 0x1000), {"F3DEX2.fifo 2.08"})
            << fixtures::microcodeRow(false, 0x800, XXH3_64bits(rdram + UcodeData, 0x800), {"F3DEX2.fifo 2.08"});

        g_settings = HostGraphicsSettings{};
        g_settings.aspect_ratio = 16.0f / 9.0f;
        g_settings.msaa = 0;
        g_general_dirty = false;
    }
    void TearDown() override {
        context.reset();
        if (rdram != nullptr) dlb_rdram_destroy(rdram);
        if (window != nullptr) SDL_DestroyWindow(window);
        std::filesystem::remove_all(resources);
        EXPECT_TRUE(lattice::test::noValidationErrors(validation->take()));
    }

    // Makes the context; its standard output is returned.
    std::string create(const std::string& api = "vulkan") {
        PrismSetup setup;
        setup.console.rdram = rdram;
        setup.console.window.window = native;
        setup.options.api = api;
        setup.options.verbose = true;
        setup.options.resources_folder = resources;
        setup.stats = &stats;
        setup.window_visible = &visible;
        setup.graphics = {read_settings, set_fullscreen, describe, take_dirty};
        setup.interface_factory = [log = validation](Prism::GraphicsAPI api) -> std::unique_ptr<lattice::RenderInterface> {
            if (api != Prism::GraphicsAPI::Vulkan) return nullptr;
            return lattice::test::createValidatedInterface(log);
        };
        ::testing::internal::CaptureStdout();
        context = create_prism_context(setup);
        return ::testing::internal::GetCapturedStdout();
    }

    // Sends the task of an F3DEX2 list that fills the 320x240 16-bit colour image with `fill`, with
    // the scissor set over the whole image first when `scissored`.
    void sendFillTask(uint32_t fill, bool scissored) {
        DlbBuilder b;
        dlb_init(&b, rdram, RdramSize, ListAddress);
        dlb_rdp_color_image(&b, 0, 2, 320, ColorImage);
        if (scissored) dlb_rdp_scissor(&b, 0, 0, 0, 320 << 2, 240 << 2);
        dlb_rdp_other_mode(&b, 0x382C30, 0);
        dlb_rdp_fill_color(&b, fill);
        dlb_rdp_fill_rect(&b, 0, 0, 319 << 2, 239 << 2);
        dlb_rdp_full_sync(&b);
        dlb_f3dex2_end_display_list(&b);
        uint32_t task[16] = {};
        task[4] = 0x80000000u | UcodeText;
        task[6] = 0x80000000u | UcodeData;
        task[12] = 0x80000000u | ListAddress;
        task[13] = dlb_here(&b) - ListAddress;
        context->send_dl(task);
    }

    // The application behind the context's door, for what the door does not show.
    Prism::Application& application() { return Prism::applicationOf(*context_renderer(*context)); }

    SDL_Window* window = nullptr;
    platform::NativeWindow native;
    uint8_t* rdram = nullptr;
    std::filesystem::path resources;
    RendererStats stats;
    std::atomic<uint8_t> visible{1};
    std::shared_ptr<lattice::test::ValidationLog> validation = std::make_shared<lattice::test::ValidationLog>();
    std::unique_ptr<osemu::renderer::RendererContext> context;
};

TEST_F(PrismContextTest, SetsUpOnTheSoftwareDriverWithTheHostsSettings) {
    g_settings.aspect = "21:9";
    g_settings.aspect_ratio = 64.0f / 27.0f;
    g_settings.msaa = 8;
    const std::string out = create();
    ASSERT_TRUE(context->is_valid()) << out;
    EXPECT_EQ(context->get_setup_result(), osemu::renderer::setup_success);
    EXPECT_EQ(context->get_chosen_api(), osemu::renderer::api_vulkan);
    EXPECT_THAT(out, HasSubstr("Device Name: llvmpipe"));
    EXPECT_THAT(out, HasSubstr("[vurk] Prism setup result=0 chosen API=Vulkan\n"));
    EXPECT_THAT(out, HasSubstr("[vurk] gfx effective: msaa="));

    ASSERT_NE(context_renderer(*context), nullptr);
    Prism::Application* app = &application();
    EXPECT_EQ(app->userConfig.aspectRatio, Prism::UserConfiguration::AspectRatio::Manual);
    EXPECT_EQ(app->userConfig.aspectTarget, double(64.0f / 27.0f));
    EXPECT_EQ(app->userConfig.displayBuffering, 1);
    EXPECT_EQ(app->enhancementConfig.presentationMode, Prism::PresentationMode::PresentEarly);
    EXPECT_FALSE(app->appConfig.useConfigurationFile);

    // Alt+Return on another thread flips the setting; the next screen update hands it on.
    std::thread([] { toggle_fullscreen(); }).join();
    EXPECT_TRUE(g_settings.fullscreen);
    context->update_screen();

    context.reset();
    g_settings.fullscreen = false;
    toggle_fullscreen();  // with no renderer left, nothing happens
    EXPECT_FALSE(g_settings.fullscreen);
}

TEST_F(PrismContextTest, Direct3D12EndsSetUpAndLeavesNoRenderer) {
    const std::string out = create("d3d12");
    EXPECT_FALSE(context->is_valid());
    EXPECT_EQ(context->get_setup_result(), osemu::renderer::setup_api_init_failed);
    EXPECT_EQ(context->get_chosen_api(), osemu::renderer::api_d3d12);
    EXPECT_THAT(out, HasSubstr("[vurk] Prism setup result=3 chosen API=D3D12\n"));
    EXPECT_EQ(context_renderer(*context), nullptr);
    toggle_fullscreen();  // no renderer runs
    EXPECT_FALSE(g_settings.fullscreen);
}

TEST_F(PrismContextTest, TakesAConfigurationOnlyWhenTheRecordOrGeneralSettingsChanged) {
    create();
    ASSERT_TRUE(context->is_valid());
    Prism::Application& app = application();

    osemu::renderer::GraphicsConfig old_config;
    g_settings.aspect = "expand";
    EXPECT_FALSE(context->update_config(old_config, old_config));
    EXPECT_EQ(app.userConfig.aspectRatio, Prism::UserConfiguration::AspectRatio::Manual) << "untouched";

    g_general_dirty = true;
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(context->update_config(old_config, old_config));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[vurk] gfx: aspect=expand msaa=0\n");
    EXPECT_EQ(app.userConfig.aspectRatio, Prism::UserConfiguration::AspectRatio::Expand);

    for (int field = -1; field < 10; field++) {
        osemu::renderer::GraphicsConfig new_config = old_config;
        if (field < 0) {
            new_config.developer_mode = true;
        } else {
            new_config.options[static_cast<size_t>(field)] = 1;
        }
        g_settings.res_scale = field + 2;  // a new size: the render threads discard their targets
        EXPECT_TRUE(context->update_config(old_config, new_config)) << "field " << field;
        EXPECT_EQ(app.userConfig.resolutionMultiplier, double(field + 2));
    }
}

TEST_F(PrismContextTest, ATaskReachesTheStateAndTheScreenUpdatesAreCounted) {
    create();
    ASSERT_TRUE(context->is_valid());
    Prism::Application& app = application();
    std::vector<uint32_t> pairs;
    app.state->workloadSink = [](void* user, Prism::Workload& workload) {
        static_cast<std::vector<uint32_t>*>(user)->push_back(workload.pairCount);
    };
    app.state->workloadSinkUser = &pairs;

    sendFillTask(0xF801F801, false);
    EXPECT_EQ(pairs, std::vector<uint32_t>{1});
    EXPECT_EQ(stats.gfx_tasks.load(), 1u);

    context->send_dummy_workload(0x80000000u | ColorImage);
    EXPECT_EQ(pairs.size(), 2u);
    EXPECT_EQ(stats.dummy_workloads.load(), 1u);

    // Once the workload thread has taken both workloads, the shared state holds the scale it
    // worked out: the 16:9 aspect widens the 4:3 picture by a third.
    app.waitForIdle();
    ::testing::internal::CaptureStdout();
    context->update_screen();
    visible = 0;
    context->update_screen();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Every 60th call from the first prints the shared state's view.
    EXPECT_THAT(out, ::testing::ContainsRegex("^\\[prism\\] resolutionScale 1\\.333 x 1\\.000 swapchain [0-9]+x[0-9]+ "
                                              "aspect mode 2 target 1\\.778\n$"));
    EXPECT_EQ(stats.screen_updates.load(), 2u);
    EXPECT_EQ(stats.skipped_presents.load(), 1u);
    EXPECT_FALSE(app.presentQueue->presentEnabled.load());
    EXPECT_FALSE(app.presentQueue->menuOverlay.load());
}

TEST_F(PrismContextTest, ShutsDownWhileThePresentThreadWaitsForAWorkloadThatNeverCame) {
    create();
    ASSERT_TRUE(context->is_valid());
    Prism::Application& app = application();
    // A present of a workload that is never committed: the present thread takes it and waits, on
    // the workload queue, for that workload.
    Prism::PresentQueue& present = *app.presentQueue;
    Prism::Present& entry = present.writePresent();
    entry.presentId = 1;
    entry.workloadId = 1;
    present.advanceCursor();
    while (present.pendingEntries() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    ThreadWatchdog watchdog("the renderer's shutdown with the present thread waiting");
    context->shutdown();
    EXPECT_EQ(app.presentQueue, nullptr);
    EXPECT_EQ(app.workloadQueue, nullptr);
}

// The emulator configuration renders to RAM unless told otherwise, so a task's colour image is
// back in RDRAM when send_dl returns, without the extended command that asks for it per list.
TEST_F(PrismContextTest, ATasksColourImageComesBackIntoRdramAsTheEmulatorConfigurationAsks) {
    create();
    ASSERT_TRUE(context->is_valid());
    Prism::Application& app = application();
    ASSERT_TRUE(app.emulatorConfig.renderToRAM);
    EXPECT_TRUE(app.state->options.renderToRam);

    constexpr uint32_t fill = 0xF801F801;  // red, alpha set, in both halves
    sendFillTask(fill, true);

    size_t wrong = 0;
    for (uint32_t i = 0; i < 320 * 240 / 2; i++) {
        uint32_t word;
        std::memcpy(&word, rdram + ColorImage + 4 * i, 4);
        if (word != fill) wrong++;
    }
    EXPECT_EQ(wrong, 0u) << "of " << 320 * 240 / 2 << " words";
}

}  // namespace
}  // namespace vurk
