// The menu layer's system interface over SDL (time, cursors, clipboard) and the translation of
// one SDL event into the matching input call on a context.
#pragma once

#include <cstdint>

#include "rml/core.h"
#include "rml/input.h"

struct SDL_Window;
struct SDL_Cursor;
union SDL_Event;

namespace vurk::ui {

class SystemInterface_SDL : public Rml::SystemInterface {
public:
    // Makes the seven system cursors; needs SDL's video subsystem.
    SystemInterface_SDL();
    ~SystemInterface_SDL() override;
    SystemInterface_SDL(const SystemInterface_SDL &) = delete;
    SystemInterface_SDL &operator=(const SystemInterface_SDL &) = delete;

    void set(SDL_Window *window) { window_ = window; }

    double GetElapsedTime() override;
    void SetMouseCursor(const Rml::String &cursor_name) override;
    void SetClipboardText(const Rml::String &text) override;
    void GetClipboardText(Rml::String &text) override;

private:
    SDL_Window *window_ = nullptr;
    SDL_Cursor *cursor_default_, *cursor_move_, *cursor_pointer_, *cursor_resize_, *cursor_cross_, *cursor_text_,
        *cursor_unavailable_;
};

// True when the event should still reach the application.
bool process_sdl_event(Rml::Context *context, const SDL_Event &event);
Rml::Input::KeyIdentifier convert_sdl_key(int32_t keycode);
int SdlModifierMask();
int convert_mouse_button(int button);

} // namespace vurk::ui
