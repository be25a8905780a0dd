#pragma once
// What the keyboard and the mouse do on a page, apart from where the events come from.
#include "builder/first_run_page.h"
#include "page_drawing.h"

namespace vurk::ui {

enum class PageKey {
    activate,  // Return, keypad Enter, Space
    escape,
    forward,   // Tab or Right; with Shift held, backward
    left,
};

// The page's state as it opens: nothing hovered or pressed, the focus on the last primary button.
void begin_page(const Page& page, PageState& state, double now);

// True with `result` set when the key ends the page.
bool on_key(const Page& page, PageState& state, PageKey key, bool shift, PageResult& result);
// Mouse points in layout units; the boxes are those of the last frame drawn.
void on_mouse_motion(PageState& state, int x, int y);
void on_mouse_down(PageState& state, int x, int y);
bool on_mouse_up(PageState& state, int x, int y, PageResult& result);

// A window point as a layout point at mouse scale m (truncated toward zero).
struct LayoutPoint {
    int x = 0;
    int y = 0;
};
LayoutPoint layout_point(double px, double py, double mouse_scale);

}  // namespace vurk::ui
