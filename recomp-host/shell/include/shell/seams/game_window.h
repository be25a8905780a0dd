#pragma once
// Seam to the settings menu and the interpolation while the game runs: the menu gets the game
// window and sees every window event first; the perf line asks the interpolation for its own
// line.
#include <string>

struct SDL_Window;
union SDL_Event;

namespace vurk::seam {

void set_ui_window(SDL_Window* window);
// True when the menu consumed the event.
bool ui_filter_event(const SDL_Event& event);

// Empty when there is nothing to report.
std::string describe_hfr_render();

}  // namespace vurk::seam
