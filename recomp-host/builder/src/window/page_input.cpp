/*
 * Turns keys and mouse events into focus, hover and press changes on a PageState, and into a
 * PageResult carrying the chosen button's id when the page ends. Mouse points are looked up in the
 * hit boxes from the last frame drawn. begin_page resets the state when a page opens.
 */
#include "page_input.h"

namespace vurk::ui {
namespace {

// Returns the first box containing the point, or -1 if none does.
int box_at(const PageState& state, int x, int y) {
    for (std::size_t i = 0; i < state.hit_boxes.size(); ++i) {
        if (state.hit_boxes[i].contains(x, y)) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

void begin_page(const Page& page, PageState& state, double now) {
    state.start = now;
    state.hovered = -1;
    state.pressed = -1;
    state.focused = 0;
    for (std::size_t i = 0; i < page.buttons.size(); ++i) {
        // The last primary button gets the focus; if there is none, the focus stays on the first
        // button.
        if (page.buttons[i].primary) state.focused = static_cast<int>(i);
    }
}

bool on_key(const Page& page, PageState& state, PageKey key, bool shift, PageResult& result) {
    const int count = static_cast<int>(page.buttons.size());
    switch (key) {
    case PageKey::activate:
        if (count == 0) return false;
        // The double modulo maps any focus value, even a negative one, into 0..count-1. For
        // example, focus -1 with 3 buttons picks button 2.
        result = {page.buttons[static_cast<std::size_t>(((state.focused % count) + count) % count)].id, {}};
        return true;
    case PageKey::escape:
        for (const PageButton& button : page.buttons) {
            // Escape picks the first button whose id is "cancel" or "quit"; if neither exists,
            // Escape does nothing.
            if (button.id == "cancel" || button.id == "quit") {
                result = {button.id, {}};
                return true;
            }
        }
        return false;
    case PageKey::forward:
        if (count > 0) state.focused = shift ? (state.focused + count - 1) % count : (state.focused + 1) % count;
        return false;
    case PageKey::left:
        if (count > 0) state.focused = (state.focused + count - 1) % count;
        return false;
    }
    return false;
}

void on_mouse_motion(PageState& state, int x, int y) { state.hovered = box_at(state, x, y); }

void on_mouse_down(PageState& state, int x, int y) { state.pressed = box_at(state, x, y); }

bool on_mouse_up(PageState& state, int x, int y, PageResult& result) {
    const int box = box_at(state, x, y);
    // A click counts only when it is released over the same box it was pressed on; a miss clears
    // the press.
    if (box != -1 && box == state.pressed) {
        result = {state.hit_boxes[static_cast<std::size_t>(box)].id, {}};
        return true;
    }
    state.pressed = -1;
    return false;
}

LayoutPoint layout_point(double px, double py, double mouse_scale) {
    return {static_cast<int>(px * mouse_scale), static_cast<int>(py * mouse_scale)};
}

}  // namespace vurk::ui
