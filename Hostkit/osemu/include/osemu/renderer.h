#pragma once
// The renderer context that the Gfx Thread drives (the host supplies it through its callbacks),
// and the graphics configuration that the host's settings hand to it.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "osemu/callbacks.h"

namespace osemu::renderer {

// Why a context could not be set up.
enum SetupResult : int32_t {
    setup_success = 0,
    setup_dynamic_libraries_not_found = 1,
    setup_api_not_supported = 2,
    setup_api_init_failed = 3,
    setup_no_compatible_device = 4,
};

enum GraphicsApi : int32_t { api_auto = 0, api_d3d12 = 1, api_vulkan = 2, api_metal = 3 };

// Copied whole wherever it travels, so a change of several fields is never seen half made.
struct GraphicsConfig {
    bool developer_mode = false;
    // Meaningful to the renderer context only; the console OS copies and compares them whole.
    std::array<int32_t, 10> options{};

    bool operator==(const GraphicsConfig&) const = default;
};

// Everything a context is made with, handed over once on the Gfx Thread.
struct ContextSetup {
    uint8_t* rdram = nullptr;
    WindowHandle window{};
    GraphicsConfig config;  // in force when the context is made
};

class RendererContext {
public:
    virtual ~RendererContext() = default;
    virtual bool is_valid() = 0;
    virtual int32_t get_setup_result() const { return setup_result; }
    virtual int32_t get_chosen_api() const { return chosen_api; }
    // True when the new configuration is now in force.
    virtual bool update_config(const GraphicsConfig& old_config, const GraphicsConfig& new_config) = 0;
    virtual void apply_present_mode() = 0;
    // A 64-byte copy of the game's OSTask (16 words in host order); returns once the display
    // list has been processed.
    virtual void send_dl(const uint32_t* task) = 0;
    virtual void send_dummy_workload(uint32_t framebuffer) = 0;
    // Shows the frame that get_vi_regs() describes.
    virtual void update_screen() = 0;
    virtual void shutdown() = 0;
    virtual int32_t get_display_refresh_rate() const = 0;
    virtual float get_resolution_scale() const = 0;

protected:
    int32_t setup_result = setup_success;
    int32_t chosen_api = api_auto;
};

// Through the host's callback; with none registered the process ends with a message.
std::unique_ptr<RendererContext> create_render_context(const ContextSetup& setup);
std::string get_graphics_api_name(int32_t api);

// The current configuration, all zero until the host first sets it. Setting it also has the Gfx
// Thread offer it to the context, even when nothing changed.
void set_graphics_config(const GraphicsConfig& config);
GraphicsConfig get_graphics_config();

// True once the Gfx Thread has handed a graphics task to the context and it returned: the run
// produced a frame, whatever the context counts of its own.
bool graphics_task_done();

}  // namespace osemu::renderer
