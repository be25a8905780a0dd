// The small runtime functions that translated code calls directly.
#include <cstdio>

#include "platform/exit.h"
#include "recomp.h"

// Only the FR bit may change here; any other changed bit ends the process, and the status is
// stored only after both checks pass.
extern "C" void cop0_status_write(recomp_context* ctx, uint32_t value) {
    constexpr uint32_t fr_bit = 0x04000000u;
    uint32_t changed = value ^ ctx->cop0_status;
    if (changed & fr_bit) {
        const uint32_t fr = (value & fr_bit) ? 1 : 0;
        // f_odd is repointed to the odd-register slot for the new mode: FR clear uses
        // RECOMP_F_ODD_FR0_OFFSET, FR set uses that offset plus 4 bytes.
        ctx->f_odd = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(ctx) + RECOMP_F_ODD_FR0_OFFSET + 4 * fr);
        ctx->fr_mode = static_cast<uint8_t>(fr);
        // FR is cleared from the changed bits so that a lone FR flip passes the check below.
        changed &= ~fr_bit;
    }
    if (changed != 0) {
        printf("Unhandled status register bits changed: 0x%08X\n", changed);
        vurk::platform::end_process(vurk::ExitCode::failure);
    }
    ctx->cop0_status = value;
}

extern "C" uint32_t cop0_status_read(recomp_context* ctx) {
    return ctx->cop0_status;
}

extern "C" void switch_error(const char* func, uint32_t vram, uint32_t jtbl) {
    printf("Switch-case out of bounds in %s at 0x%08X for jump table at 0x%08X\n", func, vram, jtbl);
    vurk::platform::end_process(vurk::ExitCode::failure);
}

extern "C" void do_break(uint32_t vram) {
    printf("Encountered break at original vram 0x%08X\n", vram);
    vurk::platform::end_process(vurk::ExitCode::failure);
}

// The console's memory-size query; in no table, kept for games that look it up by name.
extern "C" void get_memory_size_entry(uint8_t*, recomp_context* ctx) {
    // The size is returned in v0 (r2), as every entry leaves its result.
    ctx->r2 = 0x00800000;
}
