// The SDL system interface and the event translation, in a real SDL video driver under Xvfb.
#include <SDL2/SDL.h>

#include <gtest/gtest.h>

#include "layer_fixture.h"
#include "ui/system_interface_sdl.h"

namespace ui_test {
namespace {

using namespace Rml::Input;

// SDL's video stays up for the whole process: SDL does not always find its X11 driver again
// after a quit.
void ensureVideo() {
    // A static local, so SDL_Init runs once per process. Later calls reuse its result, and that
    // includes a failure.
    static const bool ready = SDL_Init(SDL_INIT_VIDEO) == 0;
    ASSERT_TRUE(ready) << "SDL video needs a display (run under xvfb-run -a): " << SDL_GetError();
}

// Turns each event into one line for an exact comparison. Key events add their key identifier and
// modifiers, with -1 when a parameter is absent. Text input adds its text in brackets.
class Recorder : public Rml::EventListener {
public:
    void ProcessEvent(Rml::Event &event) override {
        std::string line = event.GetType();
        if (event.GetType() == "keydown" || event.GetType() == "keyup")
            line += " " + std::to_string(event.GetParameter<int>("key_identifier", -1)) + " " +
                    std::to_string(event.GetParameter<int>("modifiers", -1));
        if (event.GetType() == "textinput") line += " [" + event.GetParameter<std::string>("text", "") + "]";
        seen.push_back(line);
    }
    std::vector<std::string> seen;
};

// The table tests the ends of ranges (0 and 9, a and z, keypad 0 and 9, F1 and F15), and keys that
// must stay KI_UNKNOWN.
TEST(SdlKeys, EveryMappedKeyAndTheUnmappedOnes) {
    struct Case {
        SDL_Keycode key;
        KeyIdentifier expected;
    } cases[] = {
        {SDLK_SPACE, KI_SPACE},     {SDLK_0, KI_0},           {SDLK_9, KI_9},         {SDLK_a, KI_A},
        {SDLK_z, KI_Z},             {SDLK_SEMICOLON, KI_OEM_1}, {SDLK_QUOTEDBL, KI_OEM_7}, {SDLK_KP_0, KI_NUMPAD0},
        {SDLK_KP_9, KI_NUMPAD9},    {SDLK_KP_ENTER, KI_NUMPADENTER}, {SDLK_KP_EQUALS, KI_OEM_NEC_EQUAL},
        {SDLK_RETURN, KI_RETURN},   {SDLK_NUMLOCKCLEAR, KI_NUMLOCK}, {SDLK_PAGEUP, KI_PRIOR}, {SDLK_PAGEDOWN, KI_NEXT},
        {SDLK_F1, KI_F1},           {SDLK_F15, KI_F15},       {SDLK_RGUI, KI_RMETA},  {SDLK_LALT, KI_LMENU},
        {SDLK_QUOTE, KI_UNKNOWN},   {SDLK_EQUALS, KI_UNKNOWN}, {SDLK_F16, KI_UNKNOWN}, {SDLK_AUDIOPLAY, KI_UNKNOWN},
    };
    for (const Case &c : cases) EXPECT_EQ(vurk::ui::convert_sdl_key(c.key), c.expected) << c.key;
    int mapped = 0;
    // Scans the character keycodes 0..0x7F and the first 0x200 keycodes of SDL's scancode-based
    // range, which starts at 0x40000000. The total of 108 changes whenever a mapping is added or
    // removed.
    for (int32_t key = 0; key < 0x80; key++) mapped += vurk::ui::convert_sdl_key(key) != KI_UNKNOWN;
    for (int32_t key = 0x40000000; key < 0x40000200; key++) mapped += vurk::ui::convert_sdl_key(key) != KI_UNKNOWN;
    EXPECT_EQ(mapped, 108);

    // SDL numbers its buttons left, middle, right. The expected indices are left 0, right 1 and
    // middle 2, so middle and right swap.
    EXPECT_EQ(vurk::ui::convert_mouse_button(SDL_BUTTON_LEFT), 0);
    EXPECT_EQ(vurk::ui::convert_mouse_button(SDL_BUTTON_RIGHT), 1);
    EXPECT_EQ(vurk::ui::convert_mouse_button(SDL_BUTTON_MIDDLE), 2);
    EXPECT_EQ(vurk::ui::convert_mouse_button(SDL_BUTTON_X1), 3);
}

TEST(SdlSystemInterface, CursorsClipboardClockAndModifiers) {
    ensureVideo();
    vurk::ui::SystemInterface_SDL system;
    // The cursor set here is the reference for the cursor checks that follow.
    system.SetMouseCursor("pointer");
    SDL_Cursor *pointer = SDL_GetCursor();
    system.SetMouseCursor("no-such-cursor");
    EXPECT_EQ(SDL_GetCursor(), pointer) << "an unknown name keeps the cursor";
    // The scroll cursor must differ from the pointer, and "move" must then give exactly the same
    // cursor.
    system.SetMouseCursor("rmlui-scroll-idle");
    SDL_Cursor *scroll = SDL_GetCursor();
    EXPECT_NE(scroll, pointer);
    system.SetMouseCursor("move");
    EXPECT_EQ(SDL_GetCursor(), scroll) << "the scroll cursors are the move cursor";
    // An empty name moves away from the scroll cursor.
    system.SetMouseCursor("");
    EXPECT_NE(SDL_GetCursor(), scroll);

    system.SetClipboardText("Zandrel menu");
    std::string text;
    system.GetClipboardText(text);
    EXPECT_EQ(text, "Zandrel menu");

    // The elapsed time is in seconds. A 5 ms delay must show as more than 0.004.
    double a = system.GetElapsedTime();
    SDL_Delay(5);
    double b = system.GetElapsedTime();
    EXPECT_GE(a, 0.0);
    EXPECT_GT(b - a, 0.004);

    // Right and left variants map to the same flag. GUI is not in the mask, so with ctrl, shift,
    // caps and GUI set only the first three come back.
    SDL_SetModState(SDL_Keymod(KMOD_RCTRL | KMOD_LSHIFT | KMOD_CAPS | KMOD_LGUI));
    EXPECT_EQ(vurk::ui::SdlModifierMask(), KM_CTRL | KM_SHIFT | KM_CAPSLOCK);
    SDL_SetModState(SDL_Keymod(KMOD_RALT | KMOD_NUM));
    EXPECT_EQ(vurk::ui::SdlModifierMask(), KM_ALT | KM_NUMLOCK);
    SDL_SetModState(KMOD_NONE);
}

class SdlEventTest : public LayerTest {};

TEST_F(SdlEventTest, EventsReachTheContextAsTheirCalls) {
    ensureVideo();
    // Clears any modifiers a test before this one left, so the key events below carry modifiers 0.
    SDL_SetModState(KMOD_NONE);
    auto *document = context->LoadDocumentFromMemory(R"(<rml><head><style>
        body { font-family: Lato; font-size: 16px; }
        #scroller { height: 50px; overflow-y: auto; } #scroller div { height: 40px; }
        </style></head><body><div id="scroller"><div/><div/><div/><div/></div></body></rml>)");
    document->Show();
    context->Update();
    Recorder recorder;
    for (const char *type : {"keydown", "keyup", "textinput"}) document->AddEventListener(type, &recorder);

    SDL_Event e{};
    // Return and keypad Enter each produce a keydown and then a textinput holding a newline, as
    // the expected list below shows.
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = SDLK_RETURN;
    vurk::ui::process_sdl_event(context, e);
    e.key.keysym.sym = SDLK_KP_ENTER;
    vurk::ui::process_sdl_event(context, e);
    e.type = SDL_KEYUP;
    // The quote key is unmapped, so its keyup carries key identifier 0.
    e.key.keysym.sym = SDLK_QUOTE;
    vurk::ui::process_sdl_event(context, e);
    e = {};
    e.type = SDL_TEXTINPUT;
    // snprintf fills SDL's fixed-size text buffer and ends it with NUL. The multi-byte UTF-8 text
    // reaches the event unchanged.
    std::snprintf(e.text.text, sizeof e.text.text, "%s", "é");
    vurk::ui::process_sdl_event(context, e);
    EXPECT_EQ(recorder.seen, (std::vector<std::string>{"keydown " + std::to_string(KI_RETURN) + " 0", "textinput [\n]",
                                                       "keydown " + std::to_string(KI_NUMPADENTER) + " 0",
                                                       "textinput [\n]", "keyup 0 0", "textinput [é]"}));

    // A wheel step away from the user scrolls up: it reaches the context as -1.
    Rml::Element *scroller = document->GetElementById("scroller");
    // The four 40 px children give 160 px of content in a 50 px box, so a scroll top of 100 is
    // within range.
    scroller->SetScrollTop(100);
    e = {};
    e.type = SDL_MOUSEMOTION;
    // The motion puts the hover on a child of the scroller, which is what lets the wheel scroll
    // it.
    e.motion.x = 5, e.motion.y = 5;
    EXPECT_FALSE(vurk::ui::process_sdl_event(context, e));
    EXPECT_EQ(context->GetHoverElement()->GetParentNode(), scroller);
    e = {};
    e.type = SDL_MOUSEWHEEL;
    // One positive wheel step moves the scroll top from 100 to 60, 40 px towards the top.
    e.wheel.y = 1;
    EXPECT_FALSE(vurk::ui::process_sdl_event(context, e));
    EXPECT_FLOAT_EQ(scroller->GetScrollTop(), 60);

    e = {};
    e.type = SDL_WINDOWEVENT;
    // For this event and the two that follow, process_sdl_event returns true. For the mouse events
    // above it returned false.
    e.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
    e.window.data1 = 800, e.window.data2 = 600;
    EXPECT_TRUE(vurk::ui::process_sdl_event(context, e));
    EXPECT_EQ(context->GetDimensions().x, 800);
    EXPECT_EQ(context->GetDimensions().y, 600);
    // The window losing the pointer clears the context's hover element.
    e.window.event = SDL_WINDOWEVENT_LEAVE;
    EXPECT_TRUE(vurk::ui::process_sdl_event(context, e));
    EXPECT_EQ(context->GetHoverElement(), nullptr);
    e = {};
    e.type = SDL_CONTROLLERBUTTONDOWN;
    EXPECT_TRUE(vurk::ui::process_sdl_event(context, e));
}

} // namespace
} // namespace ui_test
