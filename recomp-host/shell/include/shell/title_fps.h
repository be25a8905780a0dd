#pragma once
// The frame rates in the game window's title while "show_fps" is on; main thread only.
struct SDL_Window;

namespace vurk {

inline constexpr const char* window_title = "Zandrel (N64 recomp)";

// Samples the presented and game-frame counters at most twice a second; `window` may be null.
void update_title_fps(SDL_Window* window);

}  // namespace vurk
