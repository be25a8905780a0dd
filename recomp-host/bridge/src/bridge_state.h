#pragma once
// What the renderer context and the graphics-settings bridge share across the process: the
// running application, the links to the host's settings, and the settings last handed over.
#include <atomic>

#include "bridge/prism_context.h"

namespace Prism {
struct Application;
}  // namespace Prism

namespace vurk::bridge {

// Set once after a successful set-up, after the links; read by the main thread's toggle.
extern std::atomic<Prism::Application*> current_application;
// "--verbose" of the run that made the context.
extern std::atomic<bool> verbose;

void set_graphics_links(const GraphicsSettingsLinks& links);
HostGraphicsSettings read_graphics_settings();
void write_fullscreen(bool fullscreen);
bool take_general_cfg_dirty();

// Writes the host's settings into `config` and prints the "[vurk] gfx:" summary when it changed.
void apply_graphics_settings(Prism::UserConfiguration& config);

HostGraphicsSettings applied_graphics_settings();
void set_applied_graphics_settings(const HostGraphicsSettings& settings);

}  // namespace vurk::bridge
