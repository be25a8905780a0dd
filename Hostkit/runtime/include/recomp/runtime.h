// The runtime's front door: the host's start record, the start on the main thread, and the
// starting and stopping of the registered game.
#pragma once

#include <cstdint>
#include <string>

#include "osemu/callbacks.h"
#include "recomp.h"
#include "recomp/game.h"

namespace recomp {

struct Version {
    int32_t major = 0;
    int32_t minor = 0;
    int32_t patch = 0;
    std::string suffix;
};

// Microcode of a non-graphics RSP task: returns its exit reason, 1 for a normal end.
using RspUcodeFunc = int32_t (*)(uint8_t* rdram, uint32_t ucode_address);
// The microcode for a task (host pointer to the 64-byte OSTask), or null when there is none.
using GetRspMicrocode = RspUcodeFunc (*)(const uint32_t* task);

struct GfxCallbacks {
    using gfx_data_t = void*;
    gfx_data_t (*create_gfx)() = nullptr;
    WindowHandle (*create_window)(gfx_data_t) = nullptr;
    void (*update_gfx)(gfx_data_t) = nullptr;
};

// Filled by the host right before the start; the runtime copies what it keeps.
struct RuntimeStartConfig {
    int32_t argc = 0;
    char** argv = nullptr;
    Version project_version;
    // No window with thread id 0xFFFFFFFF asks the runtime to create the window.
    WindowHandle window_handle{{}, 0xFFFFFFFFu};
    GetRspMicrocode get_rsp_microcode = nullptr;
    RendererCallbacks renderer_callbacks;
    AudioCallbacks audio_callbacks;
    InputCallbacks input_callbacks;
    GfxCallbacks gfx_callbacks;
    EventsCallbacks events_callbacks;
    MessageBoxCallback message_box = nullptr;
    ThreadNameCallback thread_name_callback = nullptr;
    // One per message source: timer, SP, SI, AI, VI, PI, DP.
    bool requeue_timer = true;
    bool requeue_sp = true;
    bool requeue_si = false;
    bool requeue_ai = false;
    bool requeue_vi = false;
    bool requeue_pi = false;
    bool requeue_dp = true;
};

// Runs on the main thread until the orderly stop, or returns at once when RDRAM cannot be set up.
void start_runtime(const RuntimeStartConfig& config);
void start_game(const std::string& game_id, const std::string& game_mode);
// The orderly stop request: every runtime loop ends.
void request_quit();

Version get_project_version();
std::filesystem::path get_mods_folder_path();
// Throws std::bad_optional_access before a game was started.
std::string current_game_id();
std::string current_mod_game_id();

// The body of every game thread: a fresh register context, then the function at `entry`.
void run_game_thread_entry(uint8_t* rdram, uint32_t entry, gpr stack_pointer, gpr argument);
// What the start does for the chosen game before its entry runs.
void per_game_init(uint8_t* rdram, recomp_context* ctx, gpr entry_address);

} // namespace recomp
