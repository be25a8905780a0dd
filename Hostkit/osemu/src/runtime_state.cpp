#include "osemu/runtime_state.h"

#include <cstdio>

#include "immortal.h"
#include "platform/exit.h"

namespace recomp {

std::atomic<uint8_t> quit_flag{0};
std::atomic<int32_t> game_status{game_status_waiting};
// The Gfx Thread may still wait on it while the process exits.
namespace {
osemu::Immortal<osemu::Semaphore> gfx_shutdown{0};
}
osemu::Semaphore& gfx_shutdown_semaphore = gfx_shutdown.value;

bool is_game_started() {
    return game_status.load() != game_status_waiting;
}

}  // namespace recomp

namespace {
// Written once by the runtime start before any game code runs; read on every indirect call.
osemu::FunctionLookup function_lookup = nullptr;
osemu::GameThreadBody thread_body = nullptr;
}  // namespace

namespace osemu {

void set_function_lookup(FunctionLookup lookup) {
    function_lookup = lookup;
}

void set_game_thread_body(GameThreadBody body) {
    thread_body = body;
}

GameThreadBody game_thread_body() {
    return thread_body;
}

}  // namespace osemu

extern "C" recomp_func_t* get_function(int32_t vram) {
    recomp_func_t* func = function_lookup ? function_lookup(vram) : nullptr;
    if (func == nullptr) {
        fprintf(stderr, "Failed to find function at 0x%08X\n", static_cast<uint32_t>(vram));
        vurk::platform::end_process(vurk::ExitCode::failure);
    }
    return func;
}
