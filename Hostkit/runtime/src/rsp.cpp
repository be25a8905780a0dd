#include "recomp/rsp.h"

#include <cstdio>
#include <cstring>

namespace recomp {
namespace {

constexpr uint32_t kTaskOffset = 0xFC0;
constexpr uint32_t kTaskSize = 64;
constexpr uint32_t kDataSize = 0xF80;

struct RspState {
    alignas(16) uint8_t dmem[dmem_size] = {};
    uint16_t reciprocal[512] = {};
    uint16_t inverse_sqrt[512] = {};
    GetRspMicrocode get_microcode = nullptr;
};

RspState& rsp() {
    static RspState s;
    return s;
}

uint16_t inverse_sqrt_entry(uint32_t i) {
    const uint64_t a = (i | 0x200u) >> (i & 1u);
    uint64_t b = 0x1FFFF;
    uint64_t c = a * 0x20001;
    uint64_t t;
    do {
        t = (b + 2) * c;
        b += 1;
        c += a;
    } while (t < (uint64_t{1} << 44));
    return static_cast<uint16_t>(b >> 1);
}

} // namespace

uint8_t* dmem() { return rsp().dmem; }

void set_rsp_microcode_callback(GetRspMicrocode callback) { rsp().get_microcode = callback; }

void rsp_init() {
    RspState& s = rsp();
    s.reciprocal[0] = 0xFFFF;
    for (uint32_t k = 1; k < 512; ++k) {
        s.reciprocal[k] = static_cast<uint16_t>(((uint64_t{1} << 34) / (512 + k) + 1) >> 8);
    }
    for (uint32_t i = 0; i < 512; ++i) s.inverse_sqrt[i] = inverse_sqrt_entry(i);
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
