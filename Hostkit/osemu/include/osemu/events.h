#pragma once
// The event threads that play the console's hardware: "VI Thread" (60 video interrupts a second),
// "SP Task Thread" (RSP tasks other than graphics) and "Gfx Thread" (owns the renderer context).

#include <array>
#include <chrono>
#include <cstdint>

#include "osemu/callbacks.h"

namespace osemu {

// The VI registers in hardware order: control, origin, width, v_intr, v_current, burst, v_sync,
// h_sync, leap, h_start, v_start, v_burst, x_scale, y_scale.
using ViRegs = std::array<uint32_t, 14>;
inline constexpr int vi_reg_h_start = 9;

// The registers of the frame being presented; read by the renderer context on the Gfx Thread.
const ViRegs& get_vi_regs();

// What the Gfx Thread learnt from the renderer context.
int32_t renderer_setup_result();
int32_t chosen_graphics_api();
int32_t display_refresh_rate();
float resolution_scale();

// Console event numbers that osSetEventMesg keeps.
inline constexpr int32_t os_event_sp = 4;
inline constexpr int32_t os_event_si = 5;
inline constexpr int32_t os_event_ai = 6;
inline constexpr int32_t os_event_dp = 9;

}  // namespace osemu

// The game's event and VI calls. The VI setters change the pending settings, which the VI Thread
// takes over at the next interrupt.
void osSetEventMesg(int32_t event, uint32_t queue, uint32_t message);
void osViSetEvent(uint32_t queue, uint32_t message, uint32_t retrace_count);
void osViSwapBuffer(uint32_t framebuffer);
void osViSetMode(uint8_t* rdram, uint32_t mode);
void osViSetSpecialFeatures(uint32_t features);
void osViBlack(bool black);
uint32_t osViGetCurrentFramebuffer();

// A graphics task goes to the Gfx Thread, every other to the SP Task Thread.
void submit_rsp_task(uint8_t* rdram, uint32_t task);
void queue_config_update();

void send_sp_message();
void send_dp_message();
void send_si_message();

// Starts the three threads; raises osemu::renderer_setup_error ("Failed to initialize the
// renderer") when the renderer cannot be set up (the VI Thread then does not start).
void init_events(uint8_t* rdram, WindowHandle window);
void join_event_threads();

namespace osemu {

// The host's end of a run: stops the Gfx Thread's loop, lets it shut its renderer context down
// and destroy it, and waits for that at most `limit`. True when the thread has ended (also when
// it never ran or ended before); false when it is still busy after the limit.
bool shut_down_renderer(std::chrono::milliseconds limit);

}  // namespace osemu
