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
// Read on every indirect call of the game, so get_function reaches it without a call; never
// destroyed, since game threads may still call through it while exit() runs.
osemu::Immortal<osemu::FunctionTable> functions;
// Written once by the runtime start before any game code runs.
osemu::GameThreadBody thread_body = nullptr;
}  // namespace

namespace osemu {

FunctionTable& function_table() {
    return functions.value;
}

void set_game_thread_body(GameThreadBody body) {
    thread_body = body;
}

GameThreadBody game_thread_body() {
    return thread_body;
}

}  // namespace osemu

namespace {
// Out of the lookup's way: the lookup itself stays a leaf without a stack frame.
[[noreturn, gnu::cold, gnu::noinline]] void report_missing_function(int32_t vram) {
    fprintf(stderr, "Failed to find function at 0x%08X\n", static_cast<uint32_t>(vram));
    vurk::platform::end_process(vurk::ExitCode::failure);
}
}  // namespace

extern "C" recomp_func_t* get_function(int32_t vram) {
    recomp_func_t* func = functions.value.find(static_cast<uint32_t>(vram));
    if (func == nullptr) [[unlikely]] {
        report_missing_function(vram);
    }
    return func;
}
