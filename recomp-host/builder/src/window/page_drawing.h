#pragma once
// How a page of the first-run window looks: the word wrap, the text and its glyphs, the buttons
// with their hit boxes, the build-progress panel and the whole page, all in layout units drawn
// onto a Canvas. Nothing here needs a window.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "builder/first_run_page.h"
#include "canvas.h"

namespace vurk::ui {

inline constexpr int layout_width = 860;
inline constexpr int layout_height = 600;

struct HitBox {
    std::string id;
    std::string label;
    bool primary = false;
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;
    bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// What belongs to the page on screen: reset when a page is shown, hit boxes rebuilt each frame.
struct PageState {
    std::vector<HitBox> hit_boxes;
    int hovered = -1;
    int pressed = -1;
    int focused = 0;
    double start = 0.0;  // seconds on the monotonic clock
};

// The bytes of `text` that begin a character (not 0x80..0xBF).
std::size_t utf8_length(std::string_view text);
// Lines of at most `width` characters (8 at least), words kept whole where they fit, each line's
// indent kept on its continuation lines.
std::vector<std::string> wrap_text(std::string_view text, int width);
// "m:ss" of the whole seconds.
std::string format_elapsed(double seconds);

// The cells of one glyph at scale s, one rectangle per run of set cells in a row.
void glyph_rects(const Canvas& canvas, int glyph, int x, int y, int scale, std::vector<PixelRect>& rects);
// One line, no wrapping, filled with one call; any byte outside printable ASCII (one UTF-8
// character at a time) is a '?'.
void draw_text(Canvas& canvas, int x, int y, int scale, Rgb colour, std::string_view text);
// At x 40, at most `max_lines` lines (the last ends in " ..." when some were left out); returns
// the y below the last line drawn.
int draw_wrapped_text(Canvas& canvas, int y, int scale, Rgb colour, std::string_view text, int max_lines);

// The buttons' boxes, right-aligned so the last ends at x 820.
std::vector<HitBox> layout_buttons(const std::vector<PageButton>& buttons, int y);
void draw_buttons(Canvas& canvas, const Page& page, PageState& state, int y);

struct ProgressRow {
    std::string text;
    int symbol = 0;  // a glyph number
    Rgb symbol_colour;
    Rgb text_colour;
};
// The panel's eight rows for the build step under way (-1 before the first, 7 when done).
std::array<ProgressRow, 8> progress_rows(int step, int done, int total);
// The bar's filled width in layout units for a fraction of 0..1.
int progress_bar_width(double fraction);
void draw_build_progress(Canvas& canvas, const BuildProgress& progress, int y, double elapsed);

// The whole frame: background, top bar, title, text or progress, detail, footer, buttons.
void draw_page(Canvas& canvas, const Page& page, PageState& state, double now);

}  // namespace vurk::ui
