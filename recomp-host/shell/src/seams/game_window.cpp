// SEAM: the menu, the crash report and the interpolation are not built yet: the menu consumes no
// event, crash reports name no translated function, and the interpolation reports nothing. Their
// rooms replace this file.
#include "shell/seams/game_window.h"

namespace vurk::seam {

void set_ui_window(SDL_Window*) {}
bool ui_filter_event(const SDL_Event&) { return false; }
void add_crash_symbol(const void*, unsigned) {}
void sort_crash_symbols() {}
std::string describe_hfr_render() { return {}; }

}  // namespace vurk::seam
