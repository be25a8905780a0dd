// The host while the game runs: the run statistics, the RSP callback, the start record, the
// activation of a code class and the window-title rates.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <link.h>

#include "bridge/prism_context.h"
#include "render_context.h"
#include "bridge/renderer_stats.h"
#include "fixtures/own_process.h"
#include "devices/hook_counters.h"
#include "platform/modules.h"
#include "recomp/save_status.h"
#include "recomp/sections.h"
#include "rom/payload.h"
#include "rom/release.h"
#include "rom/symbols.h"
#include "shell/activation.h"
#include "shell/general_settings.h"
#include "shell/host_callbacks.h"
#include "shell/host_options.h"
#include "shell/renderer_links.h"
#include "shell/run_counters.h"
#include "shell/run_stats.h"
#include "shell/title_fps.h"

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

// A run's options as its command line would publish them: the defaults but for `change`.
template <typename Change>
void run_with(Change change) {
    vurk::HostOptions options;
    change(options);
    vurk::set_host_options(options);
}

// Sets the process's counters outright, so it owns its process and leaves the others' alone.
void status_line_names_every_counter_in_its_place() {
    vurk::RunCounters& c = vurk::run_counters();
    vurk::RendererStats& r = vurk::renderer_stats();
    r.screen_updates = 120;
    r.gfx_tasks = 90;
    c.audio_tasks = 45;
    r.dummy_workloads = 30;
    vurk::HookCounters& h = vurk::hook_counters();
    h.pio_copies = 3;
    h.qvk_unpacks = 7;
    h.qvk_errors = 1;
    h.raw_dmas = 2;
    h.raw_dma_bytes = 1023;  // below 1 KiB prints as 0
    c.input_nonidle = 4;
    c.input_reads = 88;
    vurk::set_entry_state(2);
    CaptureStdout();
    vurk::print_run_stats("quit", 2.04);
    EXPECT_EQ(GetCapturedStdout(),
              "[vurk] quit t=2.0s presented=120 gfx_tasks=90 audio_tasks=45 dummy=30 pio=3 qvk=7(err 1) raw_dma=2 "
              "(0 KiB) input=4/88 entry=2\n");
}

TEST(RunStats, StatusLineNamesEveryCounterInItsPlace) {
    vurk::test::expect_in_own_process(status_line_names_every_counter_in_its_place);
}

TEST(RunStats, PerfLineAveragesOnlyWhatCameSinceTheLastOne) {
    // The counters run for the whole process: a first line sets the mark this case measures from.
    const double t0 = 1000.0 + vurk::seconds_since_start();
    CaptureStdout();
    vurk::print_perf_lines(t0);
    GetCapturedStdout();
    vurk::RendererStats& r = vurk::renderer_stats();
    r.gfx_tasks += 4;
    r.send_dl_us += 6000;
    r.send_dl_max_us = 2500;
    r.screen_updates += 60;
    CaptureStdout();
    vurk::print_perf_lines(t0 + 1.0);
    const std::string first = GetCapturedStdout();
    EXPECT_THAT(first, HasSubstr(" gfx/s=4.0 audio/s=0.0 vi/s=60.0 send_dl avg 1.50 ms max 2.50 | update_screen avg 0.00 ms"));
    EXPECT_THAT(first, MatchesRegex("\\[vurk\\] audio t=[0-9.]+s frames/s=0 .*\n\\[vurk\\] perf t=[0-9.]+s .*\n"));

    // No graphics task since: the average is 0 and the maximum was reset by the line before.
    CaptureStdout();
    vurk::print_perf_lines(t0 + 2.0);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr(" gfx/s=0.0 audio/s=0.0 vi/s=0.0 send_dl avg 0.00 ms max 0.00 |"));

    // Time that did not move on prints nothing.
    CaptureStdout();
    vurk::print_perf_lines(t0 + 2.0);
    EXPECT_EQ(GetCapturedStdout(), "");
}

// The first audio task of the process is described once, so this case owns its process.
void audio_tasks_run_the_library_microcode_others_nothing() {
    run_with([](vurk::HostOptions& o) { o.verbose = true; });
    std::vector<uint32_t> task(16, 0);
    task[0] = 2;
    task[4] = 0x80100000u;
    std::vector<uint8_t> rdram(16);

    CaptureStdout();
    CaptureStderr();
    for (int i = 0; i < 6; ++i) {
        const recomp::RspUcodeFunc run = vurk::rsp_task_function(task.data());
        // No game library is loaded, so its microcode answers 0: an error, counted each time.
        EXPECT_EQ(run(rdram.data(), task[4]), 1);
    }
    const std::string out = GetCapturedStdout();
    const std::string err = GetCapturedStderr();
    EXPECT_EQ(vurk::run_counters().audio_tasks.load(), 6u);
    EXPECT_EQ(vurk::run_counters().ucode_errors.load(), 6u);
    EXPECT_THAT(out, MatchesRegex("\\[vurk\\] first audio task: flags 0x0 ucode_boot 0x00000000/0x0 ucode "
                                  "0x80100000/0x0 .*\n"));
    std::string five;
    for (int i = 0; i < 5; ++i) five += "[vurk] n_aspMain exited with reason 0\n";
    EXPECT_EQ(err, five);

    // With --null-audio the microcode is not run, so it cannot fail.
    run_with([](vurk::HostOptions& o) { o.null_audio = true; });
    EXPECT_EQ(vurk::rsp_task_function(task.data())(rdram.data(), task[4]), 1);
    EXPECT_EQ(vurk::run_counters().ucode_errors.load(), 6u);
    EXPECT_EQ(vurk::run_counters().audio_tasks.load(), 7u);

    task[0] = 1;
    CaptureStderr();
    EXPECT_EQ(vurk::rsp_task_function(task.data())(rdram.data(), task[4]), 1);
    EXPECT_EQ(GetCapturedStderr(), "[vurk] unexpected RSP task type 1 ucode 0x80100000\n");
    EXPECT_EQ(vurk::run_counters().unexpected_tasks.load(), 1u);
    EXPECT_EQ(vurk::run_counters().audio_tasks.load(), 7u);
}

TEST(RspCallback, AudioTasksRunTheLibraryMicrocodeOthersNothing) {
    vurk::test::expect_in_own_process(audio_tasks_run_the_library_microcode_others_nothing);
}

TEST(StartRecord, CarriesTheProgramPathTheHostCallbacksAndTheRequeueChoices) {
    for (const bool si : {false, true}) {
        run_with([si](vurk::HostOptions& o) { o.si_requeue = si; });
        vurk::set_renderer_links({.callbacks = {.create_render_context = vurk::make_render_context}});
        const recomp::RuntimeStartConfig config = vurk::runtime_start_config("/opt/vurk/vurk");
        ASSERT_EQ(config.argc, 1);
        EXPECT_STREQ(config.argv[0], "/opt/vurk/vurk");
        EXPECT_EQ(config.argv[1], nullptr);
        EXPECT_EQ(config.project_version.major, 0);
        EXPECT_EQ(config.project_version.minor, 2);
        EXPECT_EQ(config.project_version.patch, 0);
        EXPECT_FALSE(config.window_handle.window.present());
        EXPECT_EQ(config.window_handle.thread_id, 0xFFFFFFFFu);
        EXPECT_EQ(config.renderer_callbacks.create_render_context, &vurk::make_render_context);
        EXPECT_EQ(config.gfx_callbacks.update_gfx, &vurk::update_frame);
        EXPECT_EQ(config.thread_name_callback, nullptr);
        const bool flags[] = {config.requeue_timer, config.requeue_sp, config.requeue_si, config.requeue_ai,
                              config.requeue_vi,    config.requeue_pi, config.requeue_dp};
        const bool expected[] = {true, true, si, false, false, false, true};
        EXPECT_TRUE(std::equal(std::begin(flags), std::end(flags), std::begin(expected))) << "si_requeue " << si;
    }
}

// The context the runtime makes through the host counts into the statistics the status lines
// print, and reads the run's options and the window's visibility.
TEST(RenderContext, CountsWhereTheShellReadsAndFollowsTheRunsOptions) {
    for (const bool always_present : {false, true}) {
        run_with([always_present](vurk::HostOptions& o) { o.always_present = always_present; });
        const auto context = vurk::make_render_context(osemu::renderer::ContextSetup{});
        vurk::RendererStats& r = vurk::renderer_stats();
        const uint64_t tasks = r.gfx_tasks.load();
        const uint64_t skipped = r.skipped_presents.load();
        const uint32_t task[16] = {1};
        context->send_dl(task);
        vurk::window_visible() = 0;
        context->update_screen();
        vurk::window_visible() = 1;
        context->update_screen();
        EXPECT_EQ(r.gfx_tasks.load() - tasks, 1u);
        EXPECT_EQ(r.skipped_presents.load() - skipped, always_present ? 0u : 1u) << "always_present " << always_present;
    }
}

struct LoadedModule {
    std::string name;
    std::uintptr_t address;  // one inside it
};

int list_module(dl_phdr_info* info, size_t, void* user) {
    const std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
    for (int i = 0; i < info->dlpi_phnum && !path.empty(); ++i) {
        if (info->dlpi_phdr[i].p_type != PT_LOAD || info->dlpi_phdr[i].p_memsz == 0) continue;
        const std::uintptr_t address = info->dlpi_addr + info->dlpi_phdr[i].p_vaddr;
        static_cast<std::vector<LoadedModule>*>(user)->push_back({path.substr(path.rfind('/') + 1), address});
        break;
    }
    return 0;
}

// The Vulkan loader opens the graphics driver during set-up, where the host's library loading
// does not see it: the crash report's module list is taken again afterwards and names it.
TEST(RenderContext, CrashReportNamesTheGraphicsDriverLoadedDuringSetUp) {
    run_with([](vurk::HostOptions&) {});
    const auto context = vurk::make_render_context(osemu::renderer::ContextSetup{});
    std::vector<LoadedModule> loaded;
    dl_iterate_phdr(list_module, &loaded);
    bool driver = false;
    for (const LoadedModule& module : loaded) {
        vurk::platform::ModuleHit hit;
        ASSERT_TRUE(vurk::platform::find_loaded_module(module.address, hit)) << module.name;
        EXPECT_EQ(hit.name, module.name);
        driver = driver || module.name.rfind("libvulkan_", 0) == 0;
    }
    EXPECT_TRUE(driver) << "no Vulkan driver among " << loaded.size() << " modules after the renderer's set-up";
}

void no_boot(uint8_t*, recomp_context*) {}

recomp::FuncEntry functions[] = {{no_boot, 0, 4}};
recomp::SectionTableEntry sections[] = {{0x1000, 0x80000400, 0x100, 0, functions, 1, nullptr, 0, 0}};
const uint32_t overlay_index[] = {0};

TEST(Activation, OneClassPerProcessAndOnlyWithItsPayload) {
    const vurk::VersionInfo* us = vurk::find_version("vurk2");
    const vurk::VersionInfo* eu = vurk::find_version("vurk2_eu");
    ASSERT_NE(us, nullptr);
    ASSERT_NE(eu, nullptr);
    EXPECT_EXIT(vurk::activate_code_class(*us), ::testing::ExitedWithCode(2),
                "\\[vurk\\] no payload for code class us linked into this build \\(tools/gen.py Mipsgen us\\)");

    static vurk::CodeClassPayload us_payload{"us", sections, 1, overlay_index, 1, no_boot};
    static vurk::CodeClassPayload eu_payload{"eu", sections, 1, overlay_index, 1, no_boot};
    vurk::register_payload(&us_payload);
    vurk::register_payload(&eu_payload);
    vurk::activate_code_class(*us);
    EXPECT_EQ(vurk::active_version(), us);
    EXPECT_EQ(vurk::active_symbol_addresses()->slot[12], 0x800B6AF8u);  // GameEntry of the US code
    vurk::activate_code_class(*us);  // again: nothing changes
    EXPECT_EXIT(vurk::activate_code_class(*eu), ::testing::ExitedWithCode(2),
                "\\[vurk\\] activate\\(vurk2_eu\\): code class us is already active; one class per process");

    // The TV type goes to the console's word at 0x80000300; "--tv" overrides the release's.
    std::vector<uint8_t> rdram(0x400, 0xEE);
    uint32_t word = 0;
    vurk::tv_type_callback(rdram.data(), nullptr);
    std::memcpy(&word, rdram.data() + 0x300, 4);
    EXPECT_EQ(word, 1u);
    run_with([](vurk::HostOptions& o) { o.tv_override = 0; });
    vurk::tv_type_callback(rdram.data(), nullptr);
    std::memcpy(&word, rdram.data() + 0x300, 4);
    EXPECT_EQ(word, 0u);
}

TEST(TitleFps, RatesAreLoggedOnlyWhenTheirTextChanges) {
    run_with([](vurk::HostOptions& o) { o.verbose = true; });
    vurk::set_show_fps(true);
    CaptureStdout();
    vurk::update_title_fps(nullptr);  // the first call only samples
    for (int i = 0; i < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(520));
        vurk::update_title_fps(nullptr);
    }
    EXPECT_EQ(GetCapturedStdout(), "[vurk] fps overlay: 0 FPS  |  Game 0\n");

    // Turned off and on again: a fresh half second before the first rates.
    vurk::set_show_fps(false);
    vurk::update_title_fps(nullptr);
    vurk::set_show_fps(true);
    vurk::renderer_stats().frames = 1000000;
    CaptureStdout();
    vurk::update_title_fps(nullptr);
    vurk::update_title_fps(nullptr);
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST(TitleFps, ASaveThatDidNotLandStaysInTheTitleUntilTheNextLands) {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow(vurk::window_title, 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    run_with([](vurk::HostOptions&) {});
    const std::string plain = vurk::window_title;
    const std::string failure = "pak 1 not saved: No space left on device";
    const std::string with_rates = "Zandrel \\(N64 recomp\\)  -  [0-9]+ FPS  \\|  Game [0-9]+";

    // Shown at once, with the rates off too.
    vurk::set_show_fps(false);
    vurk::update_title_fps(window);
    recomp::report_save_failure("pak 1", failure);
    vurk::update_title_fps(window);
    EXPECT_EQ(SDL_GetWindowTitle(window), plain + "  -  " + failure);

    // After the rates while they are shown, and gone once a save of that pak lands.
    vurk::set_show_fps(true);
    vurk::update_title_fps(window);
    // Frames presented meanwhile, so these rates are not the ones other tests expect to be new.
    vurk::renderer_stats().presented += 1000;
    std::this_thread::sleep_for(std::chrono::milliseconds(520));
    vurk::update_title_fps(window);
    EXPECT_THAT(SDL_GetWindowTitle(window), MatchesRegex(with_rates + "  -  " + failure));
    recomp::report_save_failure("save file", "save file not saved: Read-only file system");
    recomp::report_save_landed("pak 1");
    vurk::update_title_fps(window);
    EXPECT_THAT(SDL_GetWindowTitle(window), ::testing::EndsWith("  -  save file not saved: Read-only file system"));
    recomp::report_save_landed("save file");
    vurk::update_title_fps(window);
    EXPECT_THAT(SDL_GetWindowTitle(window), MatchesRegex(with_rates));
    vurk::set_show_fps(false);
    vurk::update_title_fps(window);
    EXPECT_EQ(SDL_GetWindowTitle(window), plain);

    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
