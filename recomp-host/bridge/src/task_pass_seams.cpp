// Seams: the passes, hooks and captures that later work fills. Each leaves the display list, the
// renderer and the frame untouched, so the renderer draws exactly what the game sent.
#include "bridge/task_passes.h"

#include "prism/renderer.h"

namespace vurk {

void edge_fix_pass(uint8_t*, uint32_t) {}
void border_fill_pass(uint8_t*, uint32_t) {}
void fog_pass(uint8_t*, uint32_t) {}
void trace_display_list(uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void dd_send_dl_pass(uint8_t*, uint32_t, uint32_t) {}

void hfr_task_begin(Prism::TaskAccess&, uint8_t*, uint32_t) {}
void hfr_on_command(Prism::TaskAccess&, const Prism::DisplayListCommand&) {}
void hfr_task_end(Prism::TaskAccess&) {}
bool canary_enabled() { return false; }
void canary_snapshot(uint8_t*, uint32_t) {}
void canary_report(uint8_t*, uint64_t) {}

void serve_control_console(Prism::Renderer&, const uint8_t*, bool) {}

Prism::FrameObserver* present_capture_observer() { return nullptr; }
void latency_set_renderer(Prism::Renderer&) {}
Prism::UiHookSet ui_render_hooks() { return {}; }
// The menus are not drawn over the frame until they exist.
bool ui_overlay_visible() { return false; }

}  // namespace vurk
