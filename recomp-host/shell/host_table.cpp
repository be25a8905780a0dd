#include "host_table.h"

#include "bridge/game_hooks.h"
#include "devices/audio.h"
#include "devices/game_hooks.h"
#include "recomp/entry_points.h"
#include "shell/cheats.h"
#include "shell/seams/automation_run.h"
#include "shell/unavailable.h"

namespace vurk {
namespace {

// The console OS takes a signed address; the library passes the vram as it stands. Declared here
// it hides the console OS's own get_function for the table below.
recomp_func_t* get_function(uint32_t vram) { return ::get_function(static_cast<int32_t>(vram)); }

using seam::vurk_ride_step_begin;
using seam::vurk_ride_step_end;

// Each entry is checked against its slot's form before it loses its type, so a host function
// whose signature drifts from the table fails to compile instead of failing in the game.
template <typename Form>
vurk_host_function slot(Form function) {
    return reinterpret_cast<vurk_host_function>(function);
}

// A hook this build does not do yet: it says so the first time the game reaches it, then runs the
// host's stand-in, which leaves the context alone, so the game's own routine does what it always did.
template <size_t Entry, auto Function>
struct Refused;
template <size_t Entry, typename Result, typename... Args, Result (*Function)(Args...)>
struct Refused<Entry, Function> {
    static Result call(Args... args) {
        say_unavailable_once(unavailable_list[Entry]);
        return Function(args...);
    }
};

template <size_t Entry, auto Function>
constexpr auto hook() {
    if constexpr (Entry == unavailable_none) {
        return Function;
    } else {
        return &Refused<Entry, Function>::call;
    }
}

#define VURK_HOST_ENTRY(index, name, form) \
    slot<vurk_form_##form>(hook<unavailable_index(#name, UnavailableKind::hook), &name>()),

const vurk_host_function table[VURK_HOST_FUNCTION_COUNT] = {VURK_HOST_FUNCTIONS(VURK_HOST_ENTRY)};
#undef VURK_HOST_ENTRY

}  // namespace

std::span<const vurk_host_function, VURK_HOST_FUNCTION_COUNT> host_function_table() { return table; }

}  // namespace vurk
