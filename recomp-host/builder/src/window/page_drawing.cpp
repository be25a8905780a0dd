/*
 * Draws a first-run page in layout units onto a Canvas. draw_page clears the frame, draws the
 * tone's top bar and the title, then either the wrapped text and detail or the build-progress
 * panel, and finally the footer and the buttons. Text goes through wrap_text, which counts UTF-8
 * characters, and then draw_text, which turns each character into glyph_rects runs and fills them
 * in one batch. draw_buttons stores the boxes it lays out in PageState::hit_boxes, so input is
 * always tested against the last frame drawn. Each character cell is 6*scale wide and each line is
 * 11*scale high.
 */
#include "page_drawing.h"

#include <algorithm>
#include <cstdio>

#include "builder/build_progress.h"
#include "font.h"

namespace vurk::ui {
namespace {

// Wrapped text runs from x 40 to 820, which is the same right edge as the buttons. At scale 2 a
// line holds 780 / 12 = 65 characters, and at scale 3 it holds 43.
constexpr int text_left = 40;
constexpr int wrap_pixels = 780;
constexpr int button_height = 44;
constexpr int button_gap = 16;
constexpr int buttons_end = 820;
// With the bar at x 40, its right border is drawn at 728 and the percentage at 744.
constexpr int bar_width = 690;

// UTF-8 continuation bytes, 10xxxxxx; every other byte counts as the start of a character.
bool continuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

struct ToneColours {
    Rgb bar;
    Rgb title;
};

// Tone 0 colours only the bar, tones 1 to 3 colour both bar and title, and any other value draws
// both in the text colour.
ToneColours tone_colours(int tone) {
    switch (tone) {
    case 0: return {palette::accent, palette::text};
    case 1: return {palette::accent, palette::accent};
    case 2: return {palette::error, palette::error};
    case 3: return {palette::success, palette::success};
    default: return {palette::text, palette::text};
    }
}

}  // namespace

std::size_t utf8_length(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !continuation(static_cast<unsigned char>(c)); }));
}

// Works one source line at a time, split at '\n' with a trailing '\r' dropped. An empty text gives
// no lines, and a text ending in '\n' gives a last empty line.
std::vector<std::string> wrap_text(std::string_view text, int width) {
    const std::size_t w_max = static_cast<std::size_t>(std::max(width, 8));
    std::vector<std::string> lines;
    if (text.empty()) return lines;
    while (true) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        // find_first_not_of gives npos on an empty or all-space line; the min turns that into
        // size(), so such a line becomes one empty output line.
        const std::size_t spaces = std::min(line.find_first_not_of(' '), line.size());
        if (spaces == line.size()) {
            lines.emplace_back();
        } else {
            // An indent as wide as the line would leave no room for a single byte of text.
            const std::string indent(std::min(spaces, w_max - 1), ' ');
            // Because the indent is capped at w_max - 1, avail is always at least 1.
            const std::size_t avail = w_max - indent.size();
            std::string cur = indent;
            bool first = true;
            // Ends the current line and starts the next one at the same indent.
            auto emit = [&] {
                lines.push_back(cur);
                cur = indent;
            };
            std::string_view rest = line.substr(spaces);
            while (true) {
                const std::size_t start = rest.find_first_not_of(" \t\r\v\f");
                if (start == std::string_view::npos) break;
                rest.remove_prefix(start);
                std::string_view word = rest.substr(0, rest.find_first_of(" \t\r\v\f"));
                rest.remove_prefix(word.size());

                // A word longer than a whole line is cut into byte slices. If more than 5 columns
                // remain, the first slice fills them after a space; otherwise the line ends and
                // the slice takes a full line. Example: with w_max 20, cur "abc" and a 30-byte
                // word, room_left is 16, so "abc " plus 16 bytes makes one line and the remaining
                // 14 fit on the next.
                while (utf8_length(word) > avail) {
                    const long room_left = static_cast<long>(w_max) - static_cast<long>(cur.size()) - (first ? 0 : 1);
                    std::size_t room;
                    if (room_left <= 5) {
                        emit();
                        room = avail;
                    } else {
                        if (!first) cur += ' ';
                        room = static_cast<std::size_t>(room_left);
                    }
                    cur.append(word.substr(0, room));
                    word.remove_prefix(std::min(room, word.size()));
                    emit();
                    // Each slice ends its line, so whatever follows starts a fresh line without a
                    // leading space.
                    first = true;
                }
                if (!word.empty()) {
                    // A word that fits on a line but not in the rest of this one moves whole to
                    // the next line; the +1 is the separating space.
                    if (!first && cur.size() + utf8_length(word) + 1 > w_max) {
                        emit();
                    } else if (!first) {
                        cur += ' ';
                    }
                    cur.append(word);
                    first = false;
                }
            }
            // The unfinished last line of each source line is always kept.
            lines.push_back(cur);
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Negative seconds show as 0:00, and minutes are not wrapped into hours. Examples: 125.7 gives
// "2:05" and 3700 gives "61:40".
std::string format_elapsed(double seconds) {
    const long whole = seconds > 0 ? static_cast<long>(seconds) : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

// Each run's size is the difference of two canvas.pixel edges rather than scale times a count.
// Adjacent rows therefore share the same pixel edge.
void glyph_rects(const Canvas& canvas, int number, int x, int y, int scale, std::vector<PixelRect>& rects) {
    const Glyph& cells = glyph(number);
    for (int r = 0; r < glyph_rows; ++r) {
        int c = 0;
        while (c < glyph_columns) {
            if (!cells[r * glyph_columns + c]) {
                ++c;
                continue;
            }
            const int c0 = c;
            while (c < glyph_columns && cells[r * glyph_columns + c]) ++c;
            const int left = canvas.pixel(x + c0 * scale);
            const int top = canvas.pixel(y + r * scale);
            rects.push_back({left, top, canvas.pixel(x + c * scale) - left, canvas.pixel(y + (r + 1) * scale) - top});
        }
    }
}

// Each character advances 6 * scale, which is five glyph columns plus one blank. A byte of 0x80 or
// more absorbs the continuation bytes after it, so a multi-byte character draws a single '?'.
// Control bytes and 0x7F each draw their own '?'.
void draw_text(Canvas& canvas, int x, int y, int scale, Rgb colour, std::string_view text) {
    std::vector<PixelRect> rects;
    int i = 0;
    for (std::size_t at = 0; at < text.size(); ++at, ++i) {
        const auto byte = static_cast<unsigned char>(text[at]);
        int number = glyph_question;
        if (byte >= 0x20 && byte <= 0x7E) {
            number = byte - 32;
        } else if (byte >= 0x80) {
            while (at + 1 < text.size() && continuation(static_cast<unsigned char>(text[at + 1]))) ++at;
        }
        // Glyph 0, the space, adds no rectangles; it only advances the position.
        if (number != 0) glyph_rects(canvas, number, x + 6 * scale * i, y, scale, rects);
    }
    canvas.fill_batch(colour, std::move(rects));
}

int draw_wrapped_text(Canvas& canvas, int y, int scale, Rgb colour, std::string_view text, int max_lines) {
    const std::vector<std::string> lines = wrap_text(text, wrap_pixels / (6 * scale));
    // A negative max_lines draws nothing, and count never exceeds the number of wrapped lines.
    const int count = std::max(0, std::min(static_cast<int>(lines.size()), max_lines));
    for (int i = 0; i < count; ++i) {
        const bool cut = i == count - 1 && static_cast<int>(lines.size()) > max_lines;
        draw_text(canvas, text_left, y + 11 * scale * i, scale, colour, cut ? lines[i] + " ..." : lines[i]);
    }
    // Line pitch is 11 * scale, nine glyph rows plus two of spacing. The returned y counts only
    // the lines actually drawn.
    return y + 11 * scale * count;
}

std::vector<HitBox> layout_buttons(const std::vector<PageButton>& buttons, int y) {
    std::vector<int> widths;
    int sum = 0;
    for (const PageButton& button : buttons) {
        // At scale 2 each character is 12 wide, plus 24 of padding on each side, which is where
        // draw_buttons places the label.
        widths.push_back(12 * static_cast<int>(utf8_length(button.label)) + 48);
        sum += widths.back() + button_gap;
    }
    std::vector<HitBox> boxes;
    // sum includes one gap too many, so starting at 820 + 16 - sum puts the last box's right edge
    // at 820. Example: "OK" (72 wide) and "Cancel" (120) give sum 224 and x 612, so the boxes span
    // 612..684 and 700..820.
    int x = buttons_end + button_gap - sum;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        boxes.push_back({buttons[i].id, buttons[i].label, buttons[i].primary, x, y, widths[i], button_height});
        x += widths[i] + button_gap;
    }
    return boxes;
}

void draw_buttons(Canvas& canvas, const Page& page, PageState& state, int y) {
    // The mouse handlers and the script look buttons up in these boxes, so rebuilding them every
    // frame keeps them matching what is on screen.
    state.hit_boxes = layout_buttons(page.buttons, y);
    for (int i = 0; i < static_cast<int>(state.hit_boxes.size()); ++i) {
        const HitBox& b = state.hit_boxes[static_cast<std::size_t>(i)];
        // This is the palette index: 0 normal, 1 hovered, 2 hovered while pressed. A pressed
        // button the mouse has left draws as normal.
        const int look = i == state.hovered ? (i == state.pressed ? 2 : 1) : 0;
        if (b.primary) {
            canvas.fill_rect(b.x, b.y, b.w, b.h, palette::primary[look]);
            draw_text(canvas, b.x + 24, b.y + 15, 2, palette::primary_label, b.label);
        } else {
            canvas.fill_rect(b.x, b.y, b.w, b.h, palette::secondary[look]);
            // Secondary buttons get a 2-unit border inside their box.
            canvas.fill_rect(b.x, b.y, b.w, 2, palette::rule);
            canvas.fill_rect(b.x, b.y + 42, b.w, 2, palette::rule);
            canvas.fill_rect(b.x, b.y, 2, 44, palette::rule);
            canvas.fill_rect(b.x + b.w - 2, b.y, 2, 44, palette::rule);
            draw_text(canvas, b.x + 24, b.y + 15, 2, palette::text, b.label);
        }
        // The focus ring is a 2-unit outline drawn 4 units outside the box.
        if (i == state.focused) {
            canvas.fill_rect(b.x - 4, b.y - 4, b.w + 8, 2, palette::text);
            canvas.fill_rect(b.x - 4, b.y + 46, b.w + 8, 2, palette::text);
            canvas.fill_rect(b.x - 4, b.y - 4, 2, 52, palette::text);
            canvas.fill_rect(b.x + b.w + 2, b.y - 4, 2, 52, palette::text);
        }
    }
}

std::array<ProgressRow, 8> progress_rows(int step, int done, int total) {
    std::array<ProgressRow, 8> rows;
    for (int i = 0; i < 8; ++i) {
        ProgressRow& row = rows[static_cast<std::size_t>(i)];
        // Every row from build_step_count up to 7 reads the final "Done" text.
        row.text = i < build_step_count ? step_title(i) : "Done: starting the game";
        // Only steps 4 and 5 show a count, and only once total is above zero.
        if (i == step && (i == 4 || i == 5) && total > 0)
            row.text += "  (" + std::to_string(done) + " of " + std::to_string(total) + ")";
        // A step of 7 or more checks every row, while -1 fails both tests and leaves all eight
        // rows as dots. Example: step 3 checks rows 0 to 2, puts the arrow on row 3 and dots on
        // rows 4 to 7.
        if (step >= 0 && (step >= 7 || i < step)) {
            row.symbol = glyph_check;
            row.symbol_colour = palette::success;
            row.text_colour = palette::text;
        } else if (i == step) {
            row.symbol = glyph_arrow;
            row.symbol_colour = palette::accent;
            row.text_colour = palette::text;
        } else {
            row.symbol = glyph_dot;
            // The last row's dot uses the track colour instead of dim.
            row.symbol_colour = i == 7 ? palette::track : palette::dim;
            row.text_colour = palette::dim;
        }
    }
    return rows;
}

// The fraction is clamped and the width truncated, so 0.5 gives 345.
int progress_bar_width(double fraction) { return static_cast<int>(bar_width * std::clamp(fraction, 0.0, 1.0)); }

void draw_build_progress(Canvas& canvas, const BuildProgress& progress, int y, double elapsed) {
    // Each atomic is loaded on its own, so step, done and total may come from different moments of
    // the build.
    const auto rows = progress_rows(progress.step.load(), progress.done.load(), progress.total.load());
    for (int i = 0; i < 8; ++i) {
        const ProgressRow& row = rows[static_cast<std::size_t>(i)];
        std::vector<PixelRect> symbol;
        // Rows are 28 units apart, and each symbol sits 2 units below its text.
        glyph_rects(canvas, row.symbol, text_left, y + 28 * i + 2, 2, symbol);
        canvas.fill_batch(row.symbol_colour, std::move(symbol));
        draw_text(canvas, 76, y + 28 * i, 2, row.text_colour, row.text);
    }
    // 224 is the height of the eight 28-unit rows.
    const int bar_y = y + 224;
    const double fraction = build_progress_fraction(progress);
    canvas.fill_rect(text_left, bar_y + 14, bar_width, 20, palette::track);
    canvas.fill_rect(text_left, bar_y + 14, progress_bar_width(fraction), 20,
                     progress.status.load() != 0 ? palette::error : palette::accent);
    canvas.fill_rect(text_left, bar_y + 14, bar_width, 2, palette::rule);
    canvas.fill_rect(text_left, bar_y + 32, bar_width, 2, palette::rule);
    canvas.fill_rect(text_left, bar_y + 14, 2, 20, palette::rule);
    // The right border sits at 40 + 690 - 2.
    canvas.fill_rect(728, bar_y + 14, 2, 20, palette::rule);
    char percent[16];
    // %3d pads the number to three places, so the percent sign stays in place as the number grows.
    std::snprintf(percent, sizeof percent, "%3d%%", static_cast<int>(100 * std::clamp(fraction, 0.0, 1.0)));
    draw_text(canvas, 744, bar_y + 17, 2, palette::text, percent);
    draw_text(canvas, text_left, bar_y + 50, 2, palette::dim, "Elapsed " + format_elapsed(elapsed));
}

void draw_page(Canvas& canvas, const Page& page, PageState& state, double now) {
    const ToneColours tone = tone_colours(page.tone);
    canvas.clear(palette::background);
    canvas.fill_rect(0, 0, layout_width, 6, tone.bar);
    // The title is drawn at scale 3 with at most two lines, followed by 18 units of space.
    int y = draw_wrapped_text(canvas, 44, 3, tone.title, page.title, 2) + 18;
    if (page.progress != nullptr) {
        // A progress page shows at most three lines of text and never draws the detail.
        if (!page.text.empty()) y = draw_wrapped_text(canvas, y, 2, palette::text, page.text, 3) + 14;
        draw_build_progress(canvas, *page.progress, y, now - state.start);
    } else {
        // Text and detail must end above the footer line at 484, or at 496 when there is no
        // footer.
        const int bottom = page.footer.empty() ? 496 : 474;
        if (!page.text.empty()) {
            // fit is the number of 22-unit scale-2 lines that fit. When there is a detail, the
            // text gets fit - 5 lines but never fewer than 3. Example: a one-line title leaves y
            // at 95, so fit is (496 - 95) / 22 = 18; that allows 18 lines alone or 13 next to a
            // detail.
            const int fit = (bottom - y) / 22;
            const int limit = page.detail.empty() ? std::max(fit, 1) : std::max(fit, 8) - 5;
            y = draw_wrapped_text(canvas, y, 2, palette::text, page.text, limit) + 14;
        }
        if (!page.detail.empty()) {
            const int height = bottom - y;
            // The rule and the detail's line count are both kept at least 1, even when the text
            // used up all the room.
            canvas.fill_rect(28, y - 4, 3, std::max(height, 1), palette::rule);
            draw_wrapped_text(canvas, y, 2, palette::dim, page.detail, std::max(height / 22, 1));
        }
    }
    if (!page.footer.empty()) draw_text(canvas, text_left, 484, 2, palette::dim, page.footer);
    // The buttons always sit at y 516, however much the text above used.
    draw_buttons(canvas, page, state, 516);
}

}  // namespace vurk::ui
