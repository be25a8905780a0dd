/*
 * Consumes Alt+Enter (held keys excluded) and toggles fullscreen through the renderer link when
 * one is set. Any other new key press or controller button press is looked up in the unavailable
 * list and announced once, then passed on to the input layer.
 */
#include "shell/host_keys.h"

#include <SDL.h>

#include "shell/renderer_links.h"
#include "shell/unavailable.h"

namespace vurk {
namespace {

bool is_fullscreen_toggle(const SDL_Event& e) {
    return e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_RETURN && (e.key.keysym.mod & KMOD_ALT) != 0 &&
           e.key.repeat == 0;
}

void note_unavailable(const char* name, UnavailableKind kind) {
    if (name == nullptr) return;
    if (const Unavailable* entry = find_unavailable(name, kind)) say_unavailable_once(*entry);
}

}  // namespace

bool handle_host_key(const SDL_Event& e) {
    if (is_fullscreen_toggle(e)) {
        if (const auto toggle = renderer_links().toggle_fullscreen) toggle();
        // Returns true even when no toggle link is set, so Alt+Enter never reaches the input
        // layer.
        return true;
    }
    // The key may still be bound to a console button, so it goes on to the input layer.
    if (e.type == SDL_KEYDOWN && e.key.repeat == 0) {
        note_unavailable(SDL_GetScancodeName(e.key.keysym.scancode), UnavailableKind::key);
    } else if (e.type == SDL_CONTROLLERBUTTONDOWN) {
        note_unavailable(SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(e.cbutton.button)),
                         UnavailableKind::pad_button);
    }
    return false;
}

}  // namespace vurk
