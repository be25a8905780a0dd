/*
 * Fronts the host renderer callbacks. Context creation needs a registered callback, API names fall
 * back to a built-in table, and the graphics config is a mutex-guarded copy whose every change
 * queues an update.
 */
#include "osemu/renderer.h"

#include <mutex>

#include "osemu/errors.h"
#include "osemu/events.h"

namespace osemu::renderer {

namespace {
std::mutex config_mutex;
GraphicsConfig current_config;
}  // namespace

std::unique_ptr<RendererContext> create_render_context(const ContextSetup& setup) {
    const auto create = renderer_callbacks().create_render_context;
    if (create == nullptr) {
        // A missing callback shows an error box and goes to quick_exit_with_status with status 1
        // instead of calling null.
        message_box("[Error] The mandatory render callback `create_render_context` was not registered");
        quick_exit_with_status(__FILE__, __LINE__, "create_render_context", 1);
    }
    return create(setup);
}

std::string get_graphics_api_name(int32_t api) {
    if (const auto name = renderer_callbacks().get_graphics_api_name) {
        return name(api);
    }
    switch (api) {
        case api_auto:
            return "Auto";
        case api_d3d12:
            return "D3D12";
        case api_vulkan:
            return "Vulkan";
        case api_metal:
            return "Metal";
        default:
            return "[Unknown graphics API]";
    }
}

void set_graphics_config(const GraphicsConfig& config) {
    std::lock_guard lock(config_mutex);
    current_config = config;
    // The update is queued after the store and while the lock is held, so whoever handles it reads
    // this config or a newer one.
    queue_config_update();
}

GraphicsConfig get_graphics_config() {
    std::lock_guard lock(config_mutex);
    return current_config;
}

}  // namespace osemu::renderer
