#pragma once
// The records through which the console OS reaches the host. The runtime start copies them from
// the host's start record and hands them over once, before the console OS starts; a null member
// means the host provides none.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/window.h"

namespace osemu::renderer {
class RendererContext;
struct ContextSetup;
}

// The game window and the id of the thread that owns its messages.
struct WindowHandle {
    vurk::platform::NativeWindow window;
    uint32_t thread_id = 0;
};

struct RspCallbacks {
    void (*init)() = nullptr;
    // task: host pointer to the 64-byte OSTask in RDRAM.
    bool (*run_task)(uint8_t* rdram, const uint32_t* task) = nullptr;
};

struct RendererCallbacks {
    // Required.
    std::unique_ptr<osemu::renderer::RendererContext> (*create_render_context)(
        const osemu::renderer::ContextSetup& setup) = nullptr;
    std::string (*get_graphics_api_name)(int32_t api) = nullptr;
};

struct AudioCallbacks {
    void (*queue_samples)(int16_t* samples, size_t sample_count) = nullptr;
    uint32_t (*get_frames_remaining)() = nullptr;
    void (*set_frequency)(uint32_t hz) = nullptr;
};

struct InputCallbacks {
    void (*poll_input)() = nullptr;
    bool (*get_input)(int controller, uint16_t* buttons, float* x, float* y) = nullptr;
    void (*set_rumble)(int controller, bool on) = nullptr;
    // Low half: the device (0 none, 1 a controller); high half: the accessory (0 none, 1 rumble).
    uint64_t (*get_connected_device_info)(int controller) = nullptr;
};

struct EventsCallbacks {
    void (*vi_callback)() = nullptr;
    void (*gfx_init_callback)() = nullptr;
};

using MessageBoxCallback = void (*)(const char* text);
// Name of the OS thread of the game thread whose OSThread is at `thread` (guest address).
using ThreadNameCallback = std::string (*)(uint8_t* rdram, int32_t thread);

// The graphics callbacks of the start record stay with the runtime; the console OS keeps the rest.
void osemu_set_callbacks(const RspCallbacks& rsp, const RendererCallbacks& renderer, const AudioCallbacks& audio,
                         const InputCallbacks& input, const EventsCallbacks& events, MessageBoxCallback message_box,
                         ThreadNameCallback thread_name);

namespace osemu {

// The stored records, read without locks once the game runs.
const RspCallbacks& rsp_callbacks();
const RendererCallbacks& renderer_callbacks();
const AudioCallbacks& audio_callbacks();
const InputCallbacks& input_callbacks();
const EventsCallbacks& events_callbacks();
MessageBoxCallback message_box_callback();
ThreadNameCallback thread_name_callback();

}  // namespace osemu
