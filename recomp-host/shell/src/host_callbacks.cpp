// The runtime start record and the callbacks of the RSP, audio, input and message box.
#include "shell/host_callbacks.h"

#include <cstdio>

#include "bridge/renderer_stats.h"
#include "builder/game_abi.h"
#include "builder/loader.h"
#include "devices/audio.h"
#include "devices/game_hooks.h"
#include "devices/host_links.h"
#include "devices/input.h"
#include "recomp/rsp.h"
#include "rom/symbols.h"
#include "shell/activation.h"
#include "shell/cheats.h"
#include "shell/general_settings.h"
#include "shell/host_options.h"
#include "shell/renderer_links.h"
#include "shell/run_counters.h"
#include "shell/run_stats.h"
#include "shell/seams/automation_run.h"
#include "shell/seams/game_window.h"
#include "window_callbacks.h"

namespace vurk {
namespace {

// Only this task type runs the audio microcode; any other type gets null_audio_task.
constexpr uint32_t audio_task_type = 2;
// Only the first five microcode errors are printed, but the counter keeps counting.
constexpr uint64_t printed_ucode_errors = 5;

// Returns 1 like run_audio_task, which also returns 1 whatever the microcode reported.
int32_t null_audio_task(uint8_t*, uint32_t) { return 1; }

int32_t run_audio_task(uint8_t* rdram, uint32_t ucode_address) {
    const int64_t start = steady_clock_ns();
    const int32_t reason = call_audio_microcode(rdram, ucode_address);
    seam::ftime_event("audio", start);
    // fetch_add returns the count before this error, so errors 0 through 4 print and later ones
    // are only counted.
    if (reason != 1 && run_counters().ucode_errors.fetch_add(1) < printed_ucode_errors) {
        std::fprintf(stderr, "[vurk] n_aspMain exited with reason %d\n", reason);
    }
    return 1;
}

void push_audio_callback(int16_t* samples, size_t count) { audio_queue_samples(samples, count); }
uint32_t audio_backlog_callback() { return static_cast<uint32_t>(audio_frames_remaining()); }
void audio_rate_callback(uint32_t hz) { audio_set_frequency(hz); }

// The pads are read in read_pad_callback.
void poll_pads_callback() {}

bool read_pad_callback(int controller, uint16_t* buttons, float* x, float* y) {
    bool connected = read_pad(controller, *buttons, *x, *y);
    // Only controller 0 feeds skip-intro, the control and ride hooks and the input counters; other
    // pads return as read.
    if (controller != 0) return connected;
    skip_intro_press_b(*buttons);
    if (host_options().control) {
        seam::ctl_apply_input(*buttons, *x, *y);
        seam::latency_on_pad_read(*buttons);
    }
    seam::ride_on_pad_read(connected, *buttons, *x, *y);
    RunCounters& c = run_counters();
    c.input_reads.fetch_add(1, std::memory_order_relaxed);
    // A read counts as non-idle when any button is held or either stick axis is off zero.
    if (*buttons != 0 || *x != 0.0f || *y != 0.0f) c.input_nonidle.fetch_add(1, std::memory_order_relaxed);
    return connected;
}

void rumble_callback(int controller, bool on) {
    // Rumble requests are passed on only for the first two controllers.
    if (controller == 0 || controller == 1) set_rumble_request(controller, on ? 1 : 0);
}

uint64_t pak_info_callback(int controller) {
    if (!port_connected(controller)) return 0;
    const uint64_t accessory = host_options().rumble_pak ? 1 : 0;
    // Bit 0 marks the pad present and bit 32 the accessory, so with rumble_pak on the result is
    // 0x100000001.
    return 1 | accessory << 32;
}

void on_vi_event() {}

void message_box(const char* text) { std::fprintf(stderr, "[vurk] message_box: %s\n", text); }

uint32_t symbol_address(const char* name) {
    const GameSymbolAddresses* addresses = active_symbol_addresses();
    const int slot = find_game_symbol(name);
    // Returns 0 when no symbol table is active or the name has no slot.
    return addresses != nullptr && slot >= 0 ? addresses->slot[static_cast<size_t>(slot)] : 0;
}

uint64_t vi_counter() { return renderer_stats().screen_updates.load(std::memory_order_relaxed); }

}  // namespace

recomp::RspUcodeFunc rsp_task_function(const uint32_t* task) {
    const uint32_t type = task[0];
    if (type != audio_task_type) {
        run_counters().unexpected_tasks.fetch_add(1);
        // task[4] is printed as the ucode address, matching the field order in the verbose dump
        // below.
        std::fprintf(stderr, "[vurk] unexpected RSP task type %u ucode 0x%08X\n", type, task[4]);
        return null_audio_task;
    }
    // fetch_add returns 0 only for the first audio task, so the dump prints once.
    if (run_counters().audio_tasks.fetch_add(1) == 0 && host_options().verbose) {
        std::printf(
            "[vurk] first audio task: flags 0x%X ucode_boot 0x%08X/0x%X ucode 0x%08X/0x%X ucode_data 0x%08X/0x%X "
            "dram_stack 0x%08X/0x%X output_buff 0x%08X data 0x%08X/0x%X yield 0x%08X/0x%X\n",
            task[1], task[2], task[3], task[4], task[5], task[6], task[7], task[8], task[9], task[10], task[12],
            task[13], task[14], task[15]);
        std::fflush(stdout);
    }
    // With null_audio set, every task completes at once without running the microcode.
    return host_options().null_audio ? null_audio_task : run_audio_task;
}

int32_t call_audio_microcode(uint8_t* rdram, uint32_t ucode_address) {
    const GameDescriptor* descriptor = loaded_game_descriptor();
    // A 0 here differs from the success value 1, so run_audio_task counts it as a microcode error.
    if (descriptor == nullptr || descriptor->audio_ucode == nullptr) return 0;
    return descriptor->audio_ucode(rdram, ucode_address, recomp::dmem());
}

void install_device_links() {
    DeviceHostLinks links;
    links.vi_counter = vi_counter;
    links.volume_level = volume_level;
    links.rdram_base = rdram_base;
    links.symbol_address = symbol_address;
    links.active_version = active_version;
    links.cheat_is_on = cheat_is_on;
    links.skip_intro_enabled = skip_intro_enabled;
    links.ftime_event = seam::ftime_event;
    set_device_host_links(links);
}

namespace {
RendererLinks g_renderer_links;  // set once before the runtime starts
}  // namespace

void set_renderer_links(const RendererLinks& links) { g_renderer_links = links; }
const RendererLinks& renderer_links() { return g_renderer_links; }

recomp::RuntimeStartConfig runtime_start_config(const char* program_path) {
    // A static local is initialised once, so argv keeps the first program_path and stays valid
    // after this returns.
    static char* argv[2] = {const_cast<char*>(program_path), nullptr};
    recomp::RuntimeStartConfig config;
    config.argc = 1;
    config.argv = argv;
    config.project_version = {0, 2, 0, ""};
    config.window_handle = {{}, 0xFFFFFFFFu};
    config.get_rsp_microcode = rsp_task_function;
    config.renderer_callbacks = renderer_links().callbacks;
    config.audio_callbacks = {push_audio_callback, audio_backlog_callback, audio_rate_callback};
    config.input_callbacks = {poll_pads_callback, read_pad_callback, rumble_callback, pak_info_callback};
    config.gfx_callbacks = {init_sdl_callback, open_window_callback, update_frame};
    config.events_callbacks = {on_vi_event, nullptr};
    config.message_box = message_box;
    config.thread_name_callback = nullptr;
    config.requeue_timer = true;
    config.requeue_sp = true;
    // SI requeueing follows the option; every other requeue flag is fixed here.
    config.requeue_si = host_options().si_requeue;
    config.requeue_ai = false;
    config.requeue_vi = false;
    config.requeue_pi = false;
    config.requeue_dp = true;
    return config;
}

}  // namespace vurk
