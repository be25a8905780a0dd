#pragma once
// The small runtime state that the console OS's threads poll, and the two seams through which the
// runtime start plugs the game in: the function table behind `get_function` and the body that
// every game thread runs.

#include <atomic>
#include <cstdint>

#include "osemu/function_table.h"
#include "osemu/semaphore.h"
#include "recomp.h"

namespace recomp {

// Bit 0 asks every runtime loop to end.
extern std::atomic<uint8_t> quit_flag;

// 0 waiting for the start, 1 started, 2 quit asked before the start. Writers wake its waiters
// (std::atomic wait/notify).
enum GameStatus : int32_t { game_status_waiting = 0, game_status_started = 1, game_status_quit = 2 };
extern std::atomic<int32_t> game_status;

// Released once by the main thread after its loop; the Gfx Thread waits for it before it shuts
// the renderer down.
extern osemu::Semaphore& gfx_shutdown_semaphore;

bool is_game_started();

}  // namespace recomp

namespace osemu {

// The game's functions by guest address, behind `get_function` (which reports a miss and ends
// the process). The runtime's code sections fill it as they load and unload; game threads only
// read it.
FunctionTable& function_table();

// What a game thread's OS thread runs once it is first resumed: the runtime's per-thread entry
// (register context, thread-create hook, then the game function at `entry`).
using GameThreadBody = void (*)(uint8_t* rdram, uint32_t entry, gpr stack_pointer, gpr argument);
void set_game_thread_body(GameThreadBody body);
GameThreadBody game_thread_body();

}  // namespace osemu
