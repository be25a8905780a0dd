#pragma once
// The graphics callbacks of the start record that set up SDL and the game window.
#include "osemu/callbacks.h"

namespace vurk {

void* init_sdl_callback();
WindowHandle open_window_callback(void* gfx_data);

}  // namespace vurk
