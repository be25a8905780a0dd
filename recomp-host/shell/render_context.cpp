/*
 * Builds the renderer context handed to the runtime. It turns the host options into
 * RendererOptions and passes create_prism_context the console set-up, the statistics sink, the
 * window-visibility flag and four graphics callbacks. Two of those callbacks are defined here: one
 * reads the graphics settings into the bridge's form, the other writes the fullscreen choice back.
 */
#include "render_context.h"

#include "bridge/renderer_stats.h"
#include "platform/modules.h"
#include "rom/recipe.h"
#include "shell/general_settings.h"
#include "shell/graphics_cfg.h"
#include "shell/host_callbacks.h"
#include "shell/host_options.h"
#include "shell/run_stats.h"

namespace vurk {

namespace {

// Each call takes a fresh copy of the graphics settings; the numeric aspect ratio is derived from
// the aspect name.
HostGraphicsSettings read_host_graphics() {
    const GraphicsSettings s = graphics_settings();
    HostGraphicsSettings h;
    h.aspect = s.aspect;
    h.aspect_ratio = aspect_ratio_from_name(s.aspect);
    h.res_scale = s.res_scale;
    h.downsample = s.downsample;
    h.msaa = s.msaa;
    h.fullscreen = s.fullscreen;
    h.refresh = s.refresh;
    h.hud = s.hud;
    h.split_wide = s.split_wide;
    return h;
}

// Stored as the text "1" or "0" under the "fullscreen" option.
void write_host_fullscreen(bool fullscreen) { set_graphics_option("fullscreen", fullscreen ? "1" : "0"); }

}  // namespace

// A field-by-field copy, plus the resources folder, which comes from the shell rather than from
// the options.
RendererOptions renderer_options(const HostOptions& o) {
    RendererOptions r;
    r.verbose = o.verbose;
    r.edge_fix = o.edge_fix;
    r.always_present = o.always_present;
    r.dl_log = o.dl_log;
    r.dl_every = o.dl_every;
    r.dl_trace = o.dl_trace;
    r.dump_dir = o.dump_dir;
    r.dump_frames = o.dump_frames;
    r.dump_every = o.dump_every;
    r.prism_dump_every = o.prism_dump_every;
    r.prism_dump_frames = o.prism_dump_frames;
    r.present_dump_every = o.present_dump_every;
    r.present_width = o.present_width;
    r.present_height = o.present_height;
    r.present_pair = o.present_pair;
    r.cull_extra = o.cull_extra;
    r.api = o.api;
    r.resources_folder = resources_folder_path();
    return r;
}

std::unique_ptr<osemu::renderer::RendererContext> make_render_context(const osemu::renderer::ContextSetup& console) {
    PrismSetup setup;
    setup.console = console;
    // The options are built from the host options as they stand at this call, so a change
    // published with set_host_options reaches the next context made.
    setup.options = renderer_options(host_options());
    setup.stats = &renderer_stats();
    setup.window_visible = &window_visible();
    setup.graphics = {read_host_graphics, write_host_fullscreen, describe_graphics_settings, take_general_cfg_dirty};
    std::unique_ptr<osemu::renderer::RendererContext> context = create_prism_context(setup);
    // The Vulkan loader opened the graphics driver on its own during set-up: the crash report
    // names the driver's frames only from a module list taken after it.
    platform::snapshot_loaded_modules();
    return context;
}

}  // namespace vurk
