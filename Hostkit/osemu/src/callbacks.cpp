/*
 * Keeps the host's callback sets in file-level copies that osemu_set_callbacks fills and the
 * accessors hand out by reference, so every reader sees whatever the last call stored. message_box
 * writes its text to stderr and also passes it to the host's callback when one is registered.
 * quick_exit_with_status prints the exit status with its function and source position before it
 * ends the process.
 */
#include "osemu/callbacks.h"

#include <cstdio>

#include "osemu/errors.h"
#include "platform/exit.h"

namespace {
// Set once before the console OS starts and only read afterwards.
RspCallbacks rsp_cb;
RendererCallbacks renderer_cb;
AudioCallbacks audio_cb;
InputCallbacks input_cb;
EventsCallbacks events_cb;
MessageBoxCallback message_box_cb = nullptr;
ThreadNameCallback thread_name_cb = nullptr;
}  // namespace

// Overwrites all seven stored values, including a null message box or thread-name callback, not
// only the sets that differ.
void osemu_set_callbacks(const RspCallbacks& rsp_callbacks, const RendererCallbacks& renderer_callbacks,
                         const AudioCallbacks& audio_callbacks, const InputCallbacks& input_callbacks,
                         const EventsCallbacks& events_callbacks, MessageBoxCallback message_box,
                         ThreadNameCallback thread_name) {
    rsp_cb = rsp_callbacks;
    renderer_cb = renderer_callbacks;
    audio_cb = audio_callbacks;
    input_cb = input_callbacks;
    events_cb = events_callbacks;
    message_box_cb = message_box;
    thread_name_cb = thread_name;
}

namespace osemu {

const RspCallbacks& rsp_callbacks() { return rsp_cb; }
const RendererCallbacks& renderer_callbacks() { return renderer_cb; }
const AudioCallbacks& audio_callbacks() { return audio_cb; }
const InputCallbacks& input_callbacks() { return input_cb; }
const EventsCallbacks& events_callbacks() { return events_cb; }
MessageBoxCallback message_box_callback() { return message_box_cb; }
ThreadNameCallback thread_name_callback() { return thread_name_cb; }

// stderr gets the text first, so a message still appears when no message box callback is
// registered.
void message_box(const std::string& text) {
    fprintf(stderr, "%s\n", text.c_str());
    if (message_box_cb != nullptr) {
        message_box_cb(text.c_str());
    }
}

}  // namespace osemu

void quick_exit_with_status(const char* file, int line, const char* function, int status) {
    fprintf(stderr, "Exiting with exit status '%i'. Function %s, at file %s:%i\n", status, function, file, line);
    vurk::platform::end_process(status);
}
