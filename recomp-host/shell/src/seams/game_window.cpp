// SEAM: the menu and the interpolation are not built yet: the menu consumes no event and the
// interpolation reports nothing. Their rooms replace this file.
#include "shell/seams/game_window.h"

namespace vurk::seam {

void set_ui_window(SDL_Window*) {}
bool ui_filter_event(const SDL_Event&) { return false; }
std::string describe_hfr_render() { return {}; }

}  // namespace vurk::seam
