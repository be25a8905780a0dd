#pragma once
// What the renderer context and the graphics-settings bridge share across the process: whether a
// renderer runs, the full-screen switch the main thread asks for, the links to the host's
// settings, and the settings last handed over.
#include <atomic>

#include "bridge/prism_context.h"

namespace vurk::bridge {

// Set after a successful set-up, after the links, and cleared when that context goes; read by the
// main thread's toggle.
extern std::atomic<bool> renderer_running;
// Raised by the main thread's toggle; the Gfx Thread takes it and applies the fullscreen setting.
extern std::atomic<bool> fullscreen_pending;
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
