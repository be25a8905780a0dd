#pragma once
// The host's work around each graphics task and screen update, in the order the renderer context
// runs it: the display-list passes edit the task's list in RDRAM in place, each seeing the edits
// of those before it; the high-frame-rate hook and the canary wrap the renderer's parse; the frame
// dumps, the control console and present capture serve each screen update. Until each of them is
// built it leaves the list and the frame as they are. What reaches into the renderer goes through
// its door: the task access during a task, the renderer itself for captures, the frame observer.
#include <cstdint>
#include <filesystem>

namespace Prism {
class FrameObserver;
class Renderer;
class TaskAccess;
struct DisplayListCommand;
struct UiHookSet;
}  // namespace Prism

namespace vurk {

// Before the renderer's parse, in this order. Addresses are passed unmasked.
void edge_fix_pass(uint8_t* rdram, uint32_t display_list);
void border_fill_pass(uint8_t* rdram, uint32_t display_list);
void fog_pass(uint8_t* rdram, uint32_t display_list);
void trace_display_list(uint8_t* rdram, uint32_t task_index, uint32_t ucode_text, uint32_t display_list,
                        uint32_t size);
void dd_send_dl_pass(uint8_t* rdram, uint32_t display_list, uint32_t size);

// Around the parse: the high-frame-rate task (with the HUD placement inside it), its look at each
// command before the command runs, and the canary.
void hfr_task_begin(Prism::TaskAccess& task, uint8_t* rdram, uint32_t display_list);
void hfr_on_command(Prism::TaskAccess& task, const Prism::DisplayListCommand& command);
void hfr_task_end(Prism::TaskAccess& task);
bool canary_enabled();
void canary_snapshot(uint8_t* rdram, uint32_t display_list);
void canary_report(uint8_t* rdram, uint64_t task_index);

// Screen updates: the frame dump of frame `frame` from RDRAM into `dump_dir` (or, given a shot
// path, to that file alone), and the control console's shot and wait hooks for a new frame.
// `gfx_tasks` is the count of tasks sent so far, which the dump's line names.
void dump_vi_frame(const uint8_t* rdram, const std::filesystem::path& dump_dir, uint64_t frame, uint64_t gfx_tasks,
                   const char* shot_path);
void serve_control_console(Prism::Renderer& renderer, const uint8_t* rdram, bool new_frame);

// Present capture: the observer that sees every captured frame on the present thread; null while
// nothing captures.
Prism::FrameObserver* present_capture_observer();
// Once the renderer is up: the latency probe reaches its capture settings and counters.
void latency_set_renderer(Prism::Renderer& renderer);
// The menus' drawing hooks the renderer is created with, and whether the menu is drawn over the
// frame.
Prism::UiHookSet ui_render_hooks();
bool ui_overlay_visible();

}  // namespace vurk
