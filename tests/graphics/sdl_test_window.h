// What the swap-chain tests of both back ends need of SDL: video brought up once per process and
// a resized window waited for.
#pragma once

#include <SDL.h>

namespace lattice::test {

// SDL's video subsystem lives as long as the process: once quit, SDL cannot bring its X11 driver
// back in the same process.
inline bool sdlVideoReady() {
    static const bool ready = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    return ready;
}

// Pumps events until the window reports the size, or about a second has passed.
inline void pumpUntilSize(SDL_Window *window, int w, int h) {
    for (int i = 0; i < 200; i++) {
        SDL_PumpEvents();
        int cw = 0, ch = 0;
        SDL_GetWindowSizeInPixels(window, &cw, &ch);
        if (cw == w && ch == h) return;
        SDL_Delay(5);
    }
}

} // namespace lattice::test
