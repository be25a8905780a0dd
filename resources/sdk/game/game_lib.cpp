// The game library's glue: compiled by the first-run build beside the translated game code and
// the translated audio microcode. The library cannot link against the host, so every call the
// translated code makes into the host goes through the host function table handed to
// vurk_game_init, and the library answers with a descriptor of its code.
//
// Built with -DVURK_CODE_CLASS="<class>" and, when the build extracted front-end overlays,
// -DVURK_HAS_OVERLAYS=1 with the work folder on the include path for vurk_overlay_table.inc.
#include <cstdio>

#include "builder/game_abi.h"
#include "funcs.h"

#ifndef VURK_CODE_CLASS
#error "VURK_CODE_CLASS names the code class the library is built for"
#endif

#define VURK_EXPORT __attribute__((visibility("default")))

extern "C" {
// The translated code reads the table through this name (see the routes in funcs.h).
const vurk_host_function* vurk_host_table = nullptr;
// Events belong to mods' code; a game built from a ROM has none, so the base stays 0.
uint32_t base_event_index = 0;
}

// The translated audio microcode's entry is defined by game_rsp.cpp; its name is also the name of
// the descriptor field's type, which is why the declaration lives in a namespace of its own.
namespace vurk_glue {
extern "C" int32_t vurk_audio_ucode(uint8_t* rdram, uint32_t ucode_address, uint8_t* dmem);
}  // namespace vurk_glue

// The runtime services the translated code calls by name, each resolved through its slot.
extern "C" {

recomp_func_t* get_function(int32_t vram) {
    return VURK_HOST_CALL(vurk_host_table, get_function, lookup)(static_cast<uint32_t>(vram));
}

void pause_self(uint8_t* rdram) {
    VURK_HOST_CALL(vurk_host_table, pause_self, pause)(rdram);
    __builtin_unreachable();
}

void switch_error(const char* func, uint32_t vram, uint32_t jtbl) {
    VURK_HOST_CALL(vurk_host_table, switch_error, swerr)(func, vram, jtbl);
    __builtin_unreachable();
}

void do_break(uint32_t vram) {
    VURK_HOST_CALL(vurk_host_table, do_break, brk)(vram);
    __builtin_unreachable();
}

// The status register lives in the context: only its FR bit may change, which moves the odd
// single-precision registers; any other change is a game the host does not emulate.
void cop0_status_write(recomp_context* ctx, uint32_t value) {
    constexpr uint32_t fr_bit = 0x04000000u;
    uint32_t changed = value ^ ctx->cop0_status;
    if (changed & fr_bit) {
        const uint32_t fr = (value & fr_bit) ? 1 : 0;
        ctx->f_odd = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(ctx) + RECOMP_F_ODD_FR0_OFFSET + 4 * fr);
        ctx->fr_mode = static_cast<uint8_t>(fr);
        changed &= ~fr_bit;
    }
    if (changed != 0) {
        std::printf("Unhandled status register bits changed: 0x%08X\n", changed);
        do_break(0);
    }
    ctx->cop0_status = value;
}

uint32_t cop0_status_read(recomp_context* ctx) { return ctx->cop0_status; }

// A game built from a ROM makes no system calls and triggers no events; reaching either means
// the translation went wrong, so stop where it happened.
void recomp_syscall_handler(uint8_t*, recomp_context*, int32_t instruction_vram) {
    do_break(static_cast<uint32_t>(instruction_vram));
}

void recomp_trigger_event(uint8_t*, recomp_context*, uint32_t) { do_break(0); }

}  // extern "C"

namespace {

#if VURK_HAS_OVERLAYS
const FrontEndOverlayRow overlay_rows[] = {
#include "vurk_overlay_table.inc"
};
constexpr uint64_t overlay_row_count = sizeof(overlay_rows) / sizeof(overlay_rows[0]);
#define VURK_OVERLAY_ROWS overlay_rows
#else
constexpr uint64_t overlay_row_count = 0;
#define VURK_OVERLAY_ROWS nullptr
#endif

const GameDescriptor descriptor = {
    VURK_GAME_ABI_VERSION,
    VURK_GAME_DESCRIPTOR_SIZE,
    VURK_CODE_CLASS,
    mipsgen_sections,
    mipsgen_section_count,
    mipsgen_overlay_index,
    mipsgen_overlay_index_count,
    Boot_Entry,
    vurk_glue::vurk_audio_ucode,
    &mipsgen_section_addresses,
    VURK_OVERLAY_ROWS,
    overlay_row_count,
};

}  // namespace

// A host of another interface, or a table of another length, gets no descriptor: the host then
// reports the library as built for another engine and rebuilds it.
extern "C" VURK_EXPORT const GameDescriptor* vurk_game_init(const HostApi* api) {
    if (api == nullptr || api->abi != VURK_GAME_ABI_VERSION || api->count != VURK_HOST_FUNCTION_COUNT ||
        api->table == nullptr)
        return nullptr;
    vurk_host_table = api->table;
    return &descriptor;
}
