/*
 * Connects SDL2 to RmlUi. A system interface supplies elapsed time, the mouse cursor and clipboard
 * access, and process_sdl_event turns SDL events into calls on an Rml context. Event translation
 * relies on SdlModifierMask, convert_mouse_button and convert_sdl_key. The seven system cursors
 * are created once in the constructor and freed in the destructor, and SetMouseCursor only
 * switches among them. Event types the function does not handle return true.
 */
#include "ui/system_interface_sdl.h"

#include <SDL2/SDL.h>

#include <unordered_map>

namespace vurk::ui {

using namespace Rml::Input;

// SDL_CreateSystemCursor returns null on failure. SetMouseCursor and the destructor both skip null
// cursors.
SystemInterface_SDL::SystemInterface_SDL()
    : cursor_default_(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW)),
      cursor_move_(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZEALL)),
      cursor_pointer_(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND)),
      cursor_resize_(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_SIZENWSE)),
      cursor_cross_(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR)),
      cursor_text_(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_IBEAM)),
      cursor_unavailable_(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_NO)) {}

SystemInterface_SDL::~SystemInterface_SDL() {
    for (SDL_Cursor *cursor : {cursor_default_, cursor_move_, cursor_pointer_, cursor_resize_, cursor_cross_,
                               cursor_text_, cursor_unavailable_}) {
        if (cursor) SDL_FreeCursor(cursor);
    }
}

double SystemInterface_SDL::GetElapsedTime() {
    // Read once, by whichever thread asks first.
    static const struct {
        Uint64 start = SDL_GetPerformanceCounter();
        double frequency = double(SDL_GetPerformanceFrequency());
    } clock;
    // Returns seconds since the first call, which returns about 0. A counter delta of 3,000,000 at
    // a frequency of 1,000,000 gives 3.0.
    return double(SDL_GetPerformanceCounter() - clock.start) / clock.frequency;
}

void SystemInterface_SDL::SetMouseCursor(const Rml::String &name) {
    SDL_Cursor *cursor = nullptr;
    // An empty name means the arrow cursor. Any name starting with "rmlui-scroll" uses the move
    // cursor. Unknown names leave the current cursor in place.
    if (name.empty() || name == "arrow") cursor = cursor_default_;
    else if (name == "move") cursor = cursor_move_;
    else if (name == "pointer") cursor = cursor_pointer_;
    else if (name == "resize") cursor = cursor_resize_;
    else if (name == "cross") cursor = cursor_cross_;
    else if (name == "text") cursor = cursor_text_;
    else if (name == "unavailable") cursor = cursor_unavailable_;
    else if (name.rfind("rmlui-scroll", 0) == 0) cursor = cursor_move_;
    if (cursor) SDL_SetCursor(cursor);
}

void SystemInterface_SDL::SetClipboardText(const Rml::String &text) { SDL_SetClipboardText(text.c_str()); }

void SystemInterface_SDL::GetClipboardText(Rml::String &text) {
    // SDL allocates the returned string and it must be freed with SDL_free, so it is copied into
    // text first. A null result becomes an empty string.
    char *copy = SDL_GetClipboardText();
    text = copy ? copy : "";
    SDL_free(copy);
}

bool process_sdl_event(Rml::Context *context, const SDL_Event &e) {
    switch (e.type) {
    case SDL_WINDOWEVENT:
        // Other window events are ignored but still return true.
        if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) context->SetDimensions({e.window.data1, e.window.data2});
        else if (e.window.event == SDL_WINDOWEVENT_LEAVE) context->ProcessMouseLeave();
        return true;
    case SDL_KEYDOWN: {
        bool result = context->ProcessKeyDown(convert_sdl_key(e.key.keysym.sym), SdlModifierMask());
        if (e.key.keysym.sym == SDLK_RETURN || e.key.keysym.sym == SDLK_KP_ENTER)
            result = context->ProcessTextInput("\n") && result;
        return result;
    }
    case SDL_KEYUP:
        return context->ProcessKeyUp(convert_sdl_key(e.key.keysym.sym), SdlModifierMask());
    case SDL_TEXTINPUT:
        return context->ProcessTextInput(Rml::String(e.text.text));
    case SDL_MOUSEMOTION:
        return context->ProcessMouseMove(e.motion.x, e.motion.y, SdlModifierMask());
    case SDL_MOUSEBUTTONDOWN: {
        bool result = context->ProcessMouseButtonDown(convert_mouse_button(e.button.button), SdlModifierMask());
        // Held buttons keep reporting motion outside the window until released.
        SDL_CaptureMouse(SDL_TRUE);
        return result;
    }
    case SDL_MOUSEBUTTONUP:
        // Capture is released before the release is handed to the context.
        SDL_CaptureMouse(SDL_FALSE);
        return context->ProcessMouseButtonUp(convert_mouse_button(e.button.button), SdlModifierMask());
    case SDL_MOUSEWHEEL:
        // SDL reports scrolling away from the user as positive y. The sign is flipped, so y = 1
        // becomes a delta of -1 for the context.
        return context->ProcessMouseWheel(float(-e.wheel.y), SdlModifierMask());
    default:
        return true;
    }
}

// KMOD_CTRL, KMOD_SHIFT and KMOD_ALT each cover both the left and right keys, so either side sets
// the Rml flag.
int SdlModifierMask() {
    SDL_Keymod mod = SDL_GetModState();
    int mask = 0;
    if (mod & KMOD_CTRL) mask |= KM_CTRL;
    if (mod & KMOD_SHIFT) mask |= KM_SHIFT;
    if (mod & KMOD_ALT) mask |= KM_ALT;
    if (mod & KMOD_CAPS) mask |= KM_CAPSLOCK;
    if (mod & KMOD_NUM) mask |= KM_NUMLOCK;
    return mask;
}

// Left, right and middle map to 0, 1 and 2. Every other button, including the side buttons,
// becomes 3.
int convert_mouse_button(int button) {
    switch (button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    default: return 3;
    }
}

KeyIdentifier convert_sdl_key(int32_t keycode) {
    // The table is built on the first call only; a function-local static is initialised once, even
    // when several threads call at the same time.
    static const std::unordered_map<int32_t, KeyIdentifier> table = [] {
        std::unordered_map<int32_t, KeyIdentifier> t = {
            {SDLK_SPACE, KI_SPACE},
            {SDLK_SEMICOLON, KI_OEM_1}, {SDLK_PLUS, KI_OEM_PLUS}, {SDLK_COMMA, KI_OEM_COMMA},
            {SDLK_MINUS, KI_OEM_MINUS}, {SDLK_PERIOD, KI_OEM_PERIOD}, {SDLK_SLASH, KI_OEM_2},
            {SDLK_BACKQUOTE, KI_OEM_3}, {SDLK_LEFTBRACKET, KI_OEM_4}, {SDLK_BACKSLASH, KI_OEM_5},
            {SDLK_RIGHTBRACKET, KI_OEM_6}, {SDLK_QUOTEDBL, KI_OEM_7},
            {SDLK_KP_ENTER, KI_NUMPADENTER}, {SDLK_KP_MULTIPLY, KI_MULTIPLY}, {SDLK_KP_PLUS, KI_ADD},
            {SDLK_KP_MINUS, KI_SUBTRACT}, {SDLK_KP_PERIOD, KI_DECIMAL}, {SDLK_KP_DIVIDE, KI_DIVIDE},
            {SDLK_KP_EQUALS, KI_OEM_NEC_EQUAL},
            {SDLK_BACKSPACE, KI_BACK}, {SDLK_TAB, KI_TAB}, {SDLK_CLEAR, KI_CLEAR}, {SDLK_RETURN, KI_RETURN},
            {SDLK_PAUSE, KI_PAUSE}, {SDLK_CAPSLOCK, KI_CAPITAL}, {SDLK_ESCAPE, KI_ESCAPE},
            {SDLK_INSERT, KI_INSERT}, {SDLK_DELETE, KI_DELETE}, {SDLK_HELP, KI_HELP},
            {SDLK_NUMLOCKCLEAR, KI_NUMLOCK}, {SDLK_SCROLLLOCK, KI_SCROLL},
            {SDLK_PAGEUP, KI_PRIOR}, {SDLK_PAGEDOWN, KI_NEXT}, {SDLK_END, KI_END}, {SDLK_HOME, KI_HOME},
            {SDLK_LEFT, KI_LEFT}, {SDLK_UP, KI_UP}, {SDLK_RIGHT, KI_RIGHT}, {SDLK_DOWN, KI_DOWN},
            {SDLK_LSHIFT, KI_LSHIFT}, {SDLK_RSHIFT, KI_RSHIFT}, {SDLK_LCTRL, KI_LCONTROL},
            {SDLK_RCTRL, KI_RCONTROL}, {SDLK_LALT, KI_LMENU}, {SDLK_RALT, KI_RMENU},
            {SDLK_LGUI, KI_LMETA}, {SDLK_RGUI, KI_RMETA},
        };
        for (int i = 0; i < 10; i++) {
            // SDL's digit keycodes are contiguous, but SDLK_KP_0 comes after SDLK_KP_9. Keypad 0
            // therefore uses its own keycode, and keypad i uses SDLK_KP_1 + i - 1.
            t[SDLK_0 + i] = KeyIdentifier(KI_0 + i);
            t[i == 0 ? SDLK_KP_0 : SDLK_KP_1 + i - 1] = KeyIdentifier(KI_NUMPAD0 + i);
        }
        // SDL letter keycodes are the contiguous lowercase a to z, so one offset maps every
        // letter.
        for (int i = 0; i < 26; i++) t[SDLK_a + i] = KeyIdentifier(KI_A + i);
        // The function keys are listed one by one, because SDL's F13 and later do not follow F12
        // contiguously.
        const SDL_Keycode functions[] = {SDLK_F1, SDLK_F2, SDLK_F3, SDLK_F4, SDLK_F5, SDLK_F6, SDLK_F7, SDLK_F8,
                                         SDLK_F9, SDLK_F10, SDLK_F11, SDLK_F12, SDLK_F13, SDLK_F14, SDLK_F15};
        for (int i = 0; i < 15; i++) t[functions[i]] = KeyIdentifier(KI_F1 + i);
        return t;
    }();
    auto it = table.find(keycode);
    // Keycodes missing from the table become KI_UNKNOWN.
    return it == table.end() ? KI_UNKNOWN : it->second;
}

} // namespace vurk::ui
