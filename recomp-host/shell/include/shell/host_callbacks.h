#pragma once
// How the host drives the console runtime: the start record with every callback through which
// the runtime and the console OS reach the host, and the two callbacks of each game entry.
#include <atomic>
#include <cstdint>

#include "recomp/runtime.h"

struct SDL_Window;

namespace vurk {

// The record for recomp::start_runtime. The runtime sees only the program path as its command
// line, so its own options never meet the host's.
recomp::RuntimeStartConfig runtime_start_config(const char* program_path);

// What every game entry registers: the game's entry on the Game Start Thread, and the hook that
// writes the TV type before it.
void game_entrypoint(uint8_t* rdram, recomp_context* ctx);
void tv_type_callback(uint8_t* rdram, recomp_context* ctx);

// Links the devices to the rest of the host; once, before the runtime starts.
void install_device_links();

// Null until the boot thread publishes it.
uint8_t* rdram_base();

// The game window, once the runtime had it created (main thread).
SDL_Window* game_window();
platform::NativeWindow game_native_window();
// 1 while the game window can be seen; the per-frame callback keeps it, the renderer reads it.
std::atomic<uint8_t>& window_visible();

// The RSP microcode of a non-graphics task, and the audio one in the game library.
recomp::RspUcodeFunc rsp_task_function(const uint32_t* task);
int32_t call_audio_microcode(uint8_t* rdram, uint32_t ucode_address);

// The per-frame callback on the main thread; ends the process when a quit is due.
void update_frame(void* gfx_data);

}  // namespace vurk
