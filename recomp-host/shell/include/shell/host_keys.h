#pragma once
// The keys and pad buttons the host answers itself, before the menu and the input layer see the
// event: Alt+Return flips full screen, and a key or button whose work this build does not do yet
// is named once when first pressed.
union SDL_Event;

namespace vurk {

// True when the event was the host's own and goes no further.
bool handle_host_key(const SDL_Event& event);

}  // namespace vurk
