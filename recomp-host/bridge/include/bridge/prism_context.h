#pragma once
// The host's renderer context: the Gfx Thread hands it every display list and screen update, and
// it runs the host's passes over each list before the renderer interprets it.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "osemu/renderer.h"

namespace Prism {
enum class GraphicsAPI : int32_t;
class Renderer;
struct UserConfiguration;
}  // namespace Prism
namespace lattice {
class RenderInterface;
}  // namespace lattice

namespace vurk {

struct RendererStats;

// What the renderer takes of the host's graphics settings.
struct HostGraphicsSettings {
    std::string aspect = "16:9";  // "original", "16:9", "21:9", "expand"
    float aspect_ratio = 0.0f;    // the host's ratio of `aspect`; 0 when it names none
    int32_t res_scale = 0;
    int32_t downsample = 1;
    int32_t msaa = 4;
    bool fullscreen = false;
    int32_t refresh = 60;  // 0: the game's own rate; below 0: the display's
    std::string hud = "expand";  // "original", "16:9", "expand"
    bool split_wide = true;
};

// The host's settings as the bridge reaches them: each read is a copy taken under the settings'
// own lock, and each write goes through it, so the menus on the main thread never race the Gfx
// Thread. Set once, before the first context is made.
struct GraphicsSettingsLinks {
    HostGraphicsSettings (*read)() = nullptr;
    void (*set_fullscreen)(bool fullscreen) = nullptr;
    // The one-line summary of every graphics setting.
    std::string (*describe)() = nullptr;
    // True once after general.cfg changed.
    bool (*take_general_cfg_dirty)() = nullptr;
};

// The command-line choices the renderer reads, copied once when the context is made.
struct RendererOptions {
    bool verbose = false;
    bool edge_fix = true;
    bool always_present = false;
    int32_t dl_log = 0;
    int32_t dl_every = 0;
    int32_t dl_trace = -1;
    std::filesystem::path dump_dir;
    std::string dump_frames;
    int32_t dump_every = 0;
    int32_t prism_dump_every = 0;
    std::string prism_dump_frames;
    int32_t present_dump_every = 0;
    int32_t present_width = 0;
    int32_t present_height = 0;
    bool present_pair = false;
    float cull_extra = 1.0f;
    std::string api = "auto";
    // Where the renderer finds "microcode.txt".
    std::filesystem::path resources_folder;
};

// Everything the context is made with. The sink and the visibility flag belong to the host and
// outlive the context.
struct PrismSetup {
    osemu::renderer::ContextSetup console;  // RDRAM, the window, the configuration in force
    RendererOptions options;
    RendererStats* stats = nullptr;
    // 1 while the window can be seen; a screen update presents only then, or with always_present.
    const std::atomic<uint8_t>* window_visible = nullptr;
    GraphicsSettingsLinks graphics;
    // Makes the graphics interface for one of the renderer's APIs; unset, the platform's own. Tests
    // put the validated one here.
    std::function<std::unique_ptr<lattice::RenderInterface>(Prism::GraphicsAPI api)> interface_factory;
};

// Runs on the Gfx Thread. A context whose renderer could not be set up is not valid and serves
// only its setup result.
std::unique_ptr<osemu::renderer::RendererContext> create_prism_context(const PrismSetup& setup);

// The renderer behind a context the bridge made, for tests and tools on the Gfx Thread; null for a
// context whose set-up failed.
Prism::Renderer* context_renderer(osemu::renderer::RendererContext& context);

// Alt+Return on the main thread: flips the fullscreen setting while a renderer runs; the Gfx
// Thread hands the new setting to the renderer at its next screen update. The settings file is
// not written.
void toggle_fullscreen();

// The host's settings written into the renderer's configuration. test_refresh is the value of
// "VURK_TEST_REFRESH" (null when unset), which replaces the refresh setting.
void map_graphics_settings(const HostGraphicsSettings& settings, const char* test_refresh,
                           Prism::UserConfiguration& config);
// The "--api" text as the renderer's API: only the exact names choose one, anything else is
// Automatic.
Prism::GraphicsAPI graphics_api_from_option(const std::string& text);
// Whether frame n is dumped: every `every`-th frame when every is above 0, else the frames of the
// comma-separated list.
bool frame_selected_for_dump(uint64_t n, int32_t every, const std::string& frames);

// The stall that "VURK_DL_STALL_MS" and "VURK_DL_STALL_EVERY" ask for, read from their texts
// (null when unset).
struct DisplayListStall {
    int32_t milliseconds = 0;
    int32_t every = 1;
    bool stalls(uint64_t task_index) const;
};
DisplayListStall display_list_stall_from(const char* milliseconds, const char* every);

}  // namespace vurk
