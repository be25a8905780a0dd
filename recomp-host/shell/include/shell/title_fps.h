#pragma once
// The game window's title: the frame rates while "show_fps" is on, then the latest save that did
// not land until its next save does; main thread only.
struct SDL_Window;

namespace vurk {

inline constexpr const char* window_title = "Zandrel (N64 recomp)";

// Samples the presented and game-frame counters at most twice a second and takes a change of
// the save status at once; `window` may be null.
void update_title_fps(SDL_Window* window);

}  // namespace vurk
