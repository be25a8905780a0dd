#pragma once
// Seam to the automation tools while the game runs: the control console, the ride recorder and
// player on every pad read and at quit, the ride player's step mode around the game's frame-time
// writer, and the frame-time recorder. Until that room exists none of them is active.
#include <atomic>
#include <cstdint>

#include "recomp.h"

namespace vurk::seam {

void start_ctl_console();
void ctl_main_thread_pump();
// Bit 0: the console asks to quit.
std::atomic<uint8_t>& ctl_quit_flag();
void ctl_apply_input(uint16_t& buttons, float& stick_x, float& stick_y);
void latency_on_pad_read(uint16_t& buttons);
void ride_on_pad_read(bool& connected, uint16_t& buttons, float& stick_x, float& stick_y);
void ride_on_quit();
void ftime_event(const char* kind, int64_t start_ns);

// Slots 89 and 90 of the host function table.
void vurk_ride_step_begin(uint8_t* rdram, recomp_context* ctx);
void vurk_ride_step_end(uint8_t* rdram, recomp_context* ctx);

}  // namespace vurk::seam
