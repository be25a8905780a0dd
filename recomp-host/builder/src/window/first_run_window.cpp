// The first-run window on SDL: the window and its 2D renderer, the page loop with its events,
// the replay of each frame's fills and the UI script's screenshots.
#include "builder/first_run_window.h"

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/display.h"
#include "canvas.h"
#include "page_drawing.h"
#include "page_input.h"
#include "ui_script.h"

namespace vurk::ui {

// Everything one open window owns; FirstRunWindow holds it only from a successful create until
// close, so a null state_ means no window.
struct UiWindowState {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    // draw_scale maps layout units to renderer pixels and mouse_scale maps window coordinates back
    // to layout units; with high-DPI allowed the renderer can have more pixels than the window, so
    // the two can differ.
    double draw_scale = 1.0;
    double mouse_scale = 1.0;
    PageState page;
    // A page line is printed only when the page name changes, not on every show_page.
    std::string last_page_name;
    ScriptState script;
};

namespace {

double now_seconds() {
    // Steady clock, so page times do not jump when the wall clock changes.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void set_colour(SDL_Renderer* renderer, Rgb colour) {
    SDL_SetRenderDrawColor(renderer, colour.r, colour.g, colour.b, 255);
}

// Drawing never fails the page: SDL's results are not looked at.
void replay(SDL_Renderer* renderer, const Canvas& canvas) {
    set_colour(renderer, canvas.clear_colour());
    SDL_RenderClear(renderer);
    std::vector<SDL_Rect> rects;
    for (const Fill& fill : canvas.fills()) {
        // Empty fills are skipped, so SDL is never handed a zero count or a missing rectangle.
        if (fill.rects.empty()) continue;
        set_colour(renderer, fill.colour);
        rects.clear();
        for (const PixelRect& r : fill.rects) rects.push_back({r.x, r.y, r.w, r.h});
        // A non-batch fill holds one rectangle, and only its first is drawn.
        if (fill.batch)
            SDL_RenderFillRects(renderer, rects.data(), static_cast<int>(rects.size()));
        else
            SDL_RenderFillRect(renderer, rects.data());
    }
}

// Runs after the frame is drawn and before it is presented, so the shot shows the page.
void save_screenshot(const UiWindowState& state, const std::string& name) {
    const char* folder = std::getenv("VURK_UI_SHOT_DIR");
    // Without the folder no shot is taken, but a line is still printed so the script log shows it.
    if (folder == nullptr || *folder == '\0') {
        std::printf("[ui] shot %s: VURK_UI_SHOT_DIR is not set\n", name.c_str());
        return;
    }
    int width = 0;
    int height = 0;
    SDL_GetRendererOutputSize(state.renderer, &width, &height);
    // The surface and the readback use the same ARGB8888 format at the renderer's output size.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888);
    if (surface == nullptr) return;
    SDL_RenderReadPixels(state.renderer, nullptr, SDL_PIXELFORMAT_ARGB8888, surface->pixels, surface->pitch);
    const std::string path = std::string(folder) + "/" + name + ".bmp";
    SDL_RWops* file = SDL_RWFromFile(path.c_str(), "wb");
    // SDL_SaveBMP_RW closes file itself when its last argument is 1; a null file leaves ok false
    // without the call.
    const bool ok = file != nullptr && SDL_SaveBMP_RW(surface, file, 1) == 0;
    SDL_FreeSurface(surface);
    std::printf("[ui] shot %s -> %s (%s)\n", name.c_str(), path.c_str(), ok ? "ok" : SDL_GetError());
    std::fflush(stdout);
}

enum class EventOutcome { none, result };

EventOutcome handle_event(UiWindowState& state, const Page& page, const SDL_Event& event, PageResult& result) {
    PageState& ps = state.page;
    switch (event.type) {
    case SDL_QUIT:
        // Quit and window close both become $close, which rom_picker_page turns into
        // exit_window_closed.
        result = {"$close", {}};
        return EventOutcome::result;
    case SDL_WINDOWEVENT:
        if (event.window.event != SDL_WINDOWEVENT_CLOSE) return EventOutcome::none;
        result = {"$close", {}};
        return EventOutcome::result;
    case SDL_KEYDOWN: {
        const bool shift = (event.key.keysym.mod & KMOD_SHIFT) != 0;
        switch (event.key.keysym.sym) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
        case SDLK_SPACE:
            // Only activate and escape can end the page; forward and left go to on_key, but its
            // return value is not used.
            return on_key(page, ps, PageKey::activate, shift, result) ? EventOutcome::result : EventOutcome::none;
        case SDLK_ESCAPE:
            return on_key(page, ps, PageKey::escape, shift, result) ? EventOutcome::result : EventOutcome::none;
        case SDLK_TAB:
        case SDLK_RIGHT:
            on_key(page, ps, PageKey::forward, shift, result);
            return EventOutcome::none;
        case SDLK_LEFT:
            on_key(page, ps, PageKey::left, shift, result);
            return EventOutcome::none;
        default:
            return EventOutcome::none;
        }
    }
    case SDL_MOUSEMOTION: {
        const LayoutPoint p = layout_point(event.motion.x, event.motion.y, state.mouse_scale);
        on_mouse_motion(ps, p.x, p.y);
        return EventOutcome::none;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        // Only the left button is handled; the press goes to on_mouse_down, and only the release
        // can yield a result.
        if (event.button.button != SDL_BUTTON_LEFT) return EventOutcome::none;
        const LayoutPoint p = layout_point(event.button.x, event.button.y, state.mouse_scale);
        if (event.type == SDL_MOUSEBUTTONDOWN) {
            on_mouse_down(ps, p.x, p.y);
            return EventOutcome::none;
        }
        return on_mouse_up(ps, p.x, p.y, result) ? EventOutcome::result : EventOutcome::none;
    }
    case SDL_DROPFILE: {
        char* file = event.drop.file;
        if (file == nullptr) return EventOutcome::none;
        // The path is copied into result before SDL's string is freed.
        result = {"$drop", file};
        SDL_free(file);
        return EventOutcome::result;
    }
    default:
        return EventOutcome::none;
    }
}

}  // namespace

// Script mode means VURK_UI_ACTIONS is set and not empty.
bool ui_script_active() {
    const char* script = std::getenv("VURK_UI_ACTIONS");
    return script != nullptr && *script != '\0';
}

FirstRunWindow::FirstRunWindow() = default;
FirstRunWindow::~FirstRunWindow() { close(); }

bool FirstRunWindow::create(bool hidden, std::string& error) {
    // Calling create on an open window does nothing and succeeds.
    if (state_) return true;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = std::string("SDL_Init failed: ") + SDL_GetError();
        return false;
    }
    auto state = std::make_unique<UiWindowState>();
    const bool scripted = ui_script_active();
    int width = layout_width;
    int height = layout_height;
    // Hidden and scripted windows keep the layout size; only a shown interactive window takes the
    // platform default size.
    if (!hidden && !scripted) platform::default_window_size(width, height);
    const Uint32 flags = SDL_WINDOW_ALLOW_HIGHDPI | (hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN);
    state->window = SDL_CreateWindow("Zandrel (N64 recomp)", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                     height, flags);
    if (state->window == nullptr) {
        error = std::string("SDL_CreateWindow failed: ") + SDL_GetError();
        return false;
    }
    int window_width = 0;
    SDL_GetWindowSize(state->window, &window_width, nullptr);
    // A window twice the layout width gives 0.5, halving mouse coordinates into layout units; a
    // zero width keeps 1.
    state->mouse_scale = window_width > 0 ? static_cast<double>(layout_width) / window_width : 1.0;

    // Hidden, scripted and VURK_UI_SOFTWARE runs go straight to the software renderer; an
    // accelerated renderer that fails also falls back to it.
    if (!hidden && !scripted && std::getenv("VURK_UI_SOFTWARE") == nullptr)
        state->renderer = SDL_CreateRenderer(state->window, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
    if (state->renderer == nullptr) state->renderer = SDL_CreateRenderer(state->window, -1, SDL_RENDERER_SOFTWARE);
    if (state->renderer == nullptr) {
        error = std::string("SDL_CreateRenderer failed: ") + SDL_GetError();
        // The window is destroyed here because state is not yet in state_, so close would not see
        // it.
        SDL_DestroyWindow(state->window);
        return false;
    }
    int output_width = 0;
    SDL_GetRendererOutputSize(state->renderer, &output_width, nullptr);
    // On a high-DPI display the output is wider than the window, so draw_scale rises above 1 while
    // mouse_scale keeps the window's ratio.
    state->draw_scale = output_width > 0 ? output_width / static_cast<double>(layout_width) : 1.0;

    load_ui_script(state->script);
    state_ = std::move(state);
    return true;
}

void FirstRunWindow::close() {
    if (!state_) return;
    SDL_DestroyRenderer(state_->renderer);
    SDL_DestroyWindow(state_->window);
    state_.reset();
}

PageResult FirstRunWindow::show_page(const Page& page, const std::function<bool(const Page&)>& poll) {
    PageResult result;
    // With no open window the page ends at once as closed.
    if (!state_) return {"$close", {}};
    UiWindowState& state = *state_;
    if (page.name != state.last_page_name) {
        std::printf("[ui] page %s: %s\n", page.name.c_str(), page.title.c_str());
        std::fflush(stdout);
        state.last_page_name = page.name;
    }
    begin_page(page, state.page, now_seconds());
    // The script's idle clock restarts with the page, so idle time counts from this page's start.
    state.script.idle_clock = state.page.start;
    const double idle_limit = ui_idle_limit();
    const ScriptView view{page, state.page, [&state](const std::string& name) { save_screenshot(state, name); }};

    Canvas canvas(state.draw_scale);
    while (true) {
        SDL_Event event;
        // All pending events are handled before the next frame is drawn; an event that yields a
        // result ends the page without drawing.
        if (SDL_PollEvent(&event)) {
            if (handle_event(state, page, event, result) == EventOutcome::result) return result;
            continue;
        }
        // poll lets the caller end the page as $done; it is checked once per frame, after the
        // events.
        if (poll && poll(page)) return {"$done", {}};
        const double now = now_seconds();
        draw_page(canvas, page, state.page, now);
        replay(state.renderer, canvas);
        // The script step runs after drawing and before present so its screenshots show this
        // frame; a scripted result ends the page before that frame is presented.
        if (ui_script_step(state.script, view, now, result)) return result;
        if (ui_script_idle_expired(state.script, page, now, idle_limit)) return {"$timeout", {}};
        SDL_RenderPresent(state.renderer);
        // The 25 ms delay caps the loop at about 40 frames a second.
        SDL_Delay(25);
    }
}

// False when no window is open; otherwise take_pick decides.
bool FirstRunWindow::take_scripted_pick(std::string& path) { return state_ && take_pick(state_->script, path); }

}  // namespace vurk::ui
