#pragma once
// The host's renderer context: the Gfx Thread hands it every display list and screen update.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "osemu/renderer.h"

namespace vurk {

struct RendererStats;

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
};

// Everything the context is made with. The sink and the visibility flag belong to the host and
// outlive the context.
struct PrismSetup {
    osemu::renderer::ContextSetup console;  // RDRAM, the window, the configuration in force
    RendererOptions options;
    RendererStats* stats = nullptr;
    // 1 while the window can be seen; a screen update presents only then, or with always_present.
    const std::atomic<uint8_t>* window_visible = nullptr;
};

// Runs on the Gfx Thread.
std::unique_ptr<osemu::renderer::RendererContext> create_prism_context(const PrismSetup& setup);

// Alt+Return on the main thread.
void toggle_fullscreen();

}  // namespace vurk
