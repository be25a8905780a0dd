// SEAM: no control console, ride or frame-time recorder exists yet (see seams/automation.h): no
// console command arrives, pad reads pass unchanged, no step ride is ever armed. The automation
// room replaces this file.
#include "shell/seams/automation_run.h"

namespace vurk::seam {

void start_ctl_console() {}
void ctl_main_thread_pump() {}
std::atomic<uint8_t>& ctl_quit_flag() {
    static std::atomic<uint8_t> flag{0};
    return flag;
}
void ctl_apply_input(uint16_t&, float&, float&) {}
void latency_on_pad_read(uint16_t&) {}
void ride_on_pad_read(bool&, uint16_t&, float&, float&) {}
void ride_on_quit() {}
void ftime_event(const char*, int64_t) {}
void vurk_ride_step_begin(uint8_t*, recomp_context*) {}
void vurk_ride_step_end(uint8_t*, recomp_context*) {}

}  // namespace vurk::seam
