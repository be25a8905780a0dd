/*
 * Keeps one process-wide RSP state, made on first use, holding a data memory buffer, the
 * reciprocal and inverse square root tables that rsp_init fills, and the microcode lookup set by
 * set_rsp_microcode_callback. run_rsp_task asks that lookup for the task's function and places the
 * 64-byte task at the end of data memory and the task's data block at its start. It then runs the
 * microcode and reports success only for exit reason 1.
 */
#include "recomp/rsp.h"

#include <cstdio>
#include <cstring>

#include "vurk_rsp_tables.h"

namespace recomp {
namespace {

// Task words fill 0xFC0..0xFFF (0xFC0 + 64 = 0x1000), and the 0xF80-byte data block copied to
// offset 0 stops short of them.
constexpr uint32_t kTaskOffset = 0xFC0;
constexpr uint32_t kTaskSize = 64;
constexpr uint32_t kDataSize = 0xF80;

struct RspState {
    alignas(16) uint8_t dmem[dmem_size] = {};
    uint16_t reciprocal[vurk_rsp_tables::table_size] = {};
    uint16_t inverse_sqrt[vurk_rsp_tables::table_size] = {};
    GetRspMicrocode get_microcode = nullptr;
};

RspState& rsp() {
    static RspState s;
    return s;
}

} // namespace

uint8_t* dmem() { return rsp().dmem; }

void set_rsp_microcode_callback(GetRspMicrocode callback) { rsp().get_microcode = callback; }

void rsp_init() {
    RspState& s = rsp();
    vurk_rsp_tables::fill_reciprocal_table(s.reciprocal);
    vurk_rsp_tables::fill_inverse_sqrt_table(s.inverse_sqrt);
}

bool run_rsp_task(uint8_t* rdram, const uint32_t* task) {
    RspState& s = rsp();
    const RspUcodeFunc microcode = s.get_microcode ? s.get_microcode(task) : nullptr;
    if (microcode == nullptr) {
        std::fprintf(stderr, "No registered RSP ucode for %u (returned `nullptr`)\n", task[0]);
        return false;
    }
    std::memcpy(s.dmem + kTaskOffset, task, kTaskSize);
    // Both sides keep the word layout and the data address is 8-aligned, so bytes map one to one.
    const uint32_t data = task[6] & 0x00FFFFF8u;
    std::memcpy(s.dmem, rdram + data, kDataSize);
    const int32_t reason = microcode(rdram, task[4]);
    if (reason == 1) return true;
    std::fprintf(stderr, "RSP ucode %u exited unexpectedly. exit_reason: %i\n", task[0], reason);
    return false;
}

const uint16_t* rsp_reciprocal_table() { return rsp().reciprocal; }
const uint16_t* rsp_inverse_sqrt_table() { return rsp().inverse_sqrt; }

} // namespace recomp
