#pragma once
// The host's work around each graphics task and screen update, in the order the renderer context
// runs it: the display-list passes edit the task's list in RDRAM in place, each seeing the edits
// of those before it; the high-frame-rate hook and the canary wrap the renderer's parse; the frame
// dumps, the control console and present capture serve each screen update. Until each of them is
// built it leaves the list and the frame as they are.
#include <cstdint>
#include <filesystem>

namespace Prism {
struct Application;
class State;
}  // namespace Prism

namespace vurk {

// Before the renderer's parse, in this order. Addresses are passed unmasked.
void edge_fix_pass(uint8_t* rdram, uint32_t display_list);
void border_fill_pass(uint8_t* rdram, uint32_t display_list);
void fog_pass(uint8_t* rdram, uint32_t display_list);
void trace_display_list(uint8_t* rdram, uint32_t task_index, uint32_t ucode_text, uint32_t display_list,
                        uint32_t size);
void dd_send_dl_pass(uint8_t* rdram, uint32_t display_list, uint32_t size);

// Around the parse: the high-frame-rate task (with the HUD placement inside it) and the canary.
void hfr_task_begin(Prism::State& state, uint8_t* rdram, uint32_t display_list);
void hfr_task_end(Prism::State& state);
bool canary_enabled();
void canary_snapshot(uint8_t* rdram, uint32_t display_list);
void canary_report(uint8_t* rdram, uint64_t task_index);

// Screen updates: the frame dump of frame `frame` into `dump_dir` (or, given a shot path, to that
// file alone), and the control console's shot and wait hooks for a new frame. `gfx_tasks` is the
// count of tasks sent so far, which the dump's line names.
void dump_vi_frame(Prism::Application& application, const std::filesystem::path& dump_dir, uint64_t frame,
                   uint64_t gfx_tasks, const char* shot_path);
void serve_control_console(Prism::Application& application, bool new_frame);

// Once the renderer is up: present capture, the latency probe, the menus' drawing hooks and
// whether the menu is drawn over the frame.
void setup_present_capture(Prism::Application& application);
void latency_set_renderer(Prism::Application& application);
void register_ui_render_hooks();
bool ui_overlay_visible();

}  // namespace vurk
