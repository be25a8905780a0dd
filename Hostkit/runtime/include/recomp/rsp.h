// Non-graphics RSP tasks (audio): the RSP's data memory, loaded with each task and its data, and
// the microcode that the host picks for the task.
#pragma once

#include <cstdint>

#include "recomp/runtime.h"

namespace recomp {

inline constexpr uint32_t dmem_size = 0x1000;

// 4096 bytes in the RDRAM word layout (byte i at i XOR 3); handed to the audio microcode.
uint8_t* dmem();

void set_rsp_microcode_callback(GetRspMicrocode callback);

// The console OS's RSP callbacks: init once on the Gfx Thread, run_task per task on the SP Task
// Thread.
void rsp_init();
bool run_rsp_task(uint8_t* rdram, const uint32_t* task);

// The RSP's reciprocal and inverse-square-root tables, 512 entries each, filled by rsp_init.
const uint16_t* rsp_reciprocal_table();
const uint16_t* rsp_inverse_sqrt_table();

} // namespace recomp
