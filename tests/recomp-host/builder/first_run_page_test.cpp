// The first-run window's rules without a window: word wrap, text and glyphs, buttons and their
// hit boxes, focus and mouse, the build-progress panel and the page layout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "builder/build_progress.h"
#include "font.h"
#include "page_drawing.h"
#include "page_input.h"

namespace vurk::ui {
namespace {

using ::testing::ElementsAre;
using Lines = std::vector<std::string>;

// Joins count copies of word with single spaces, none at either end; a count of 0 gives an empty
// string.
std::string words(const char* word, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? " " : "") + std::string(word);
    return text;
}

// In the indent case each word is 4 columns, so two spaces, 12 words and 11 spaces make 61 and a
// 13th word would reach 66, past 65; the other 8 words go on a line that repeats the indent.
TEST(WrapText, Table) {
    const std::string long_word(100, 'x');
    const struct Case {
        const char* label;
        std::string text;
        int width;
        Lines lines;
    } cases[] = {
        {"empty text", "", 65, {}},
        {"blank lines stay", "a\n\n   \nb", 65, {"a", "", "", "b"}},
        {"CR LF like LF", "one two\r\nthree\r\n", 65, {"one two", "three", ""}},
        {"runs of blanks collapse", "a  \t b", 65, {"a b"}},
        {"indent kept on continuation lines", "  " + words("word", 20), 65,
         {"  " + words("word", 12), "  " + words("word", 8)}},
        {"a long word is cut", long_word, 65, {std::string(65, 'x'), std::string(35, 'x')}},
        {"a long word fills the rest of a line", "ab " + long_word, 65,
         {"ab " + std::string(62, 'x'), std::string(38, 'x')}},
        {"width below 8 counts as 8", "abcdefghij", 3, {"abcdefgh", "ij"}},
        // An indent of the whole width or more is held to one column less, so the text still
        // gets a column and the wrap ends.
        {"indent of the width", std::string(8, ' ') + "x", 8, {"       x"}},
        {"indent beyond the width", std::string(30, ' ') + "ab", 8, {"       ", "       a", "       b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(wrap_text(c.text, c.width), c.lines) << c.label;
}

// Indents just below, at, just past and far past each width, width 0 included, must still give at
// least one line, none longer than the width once widths below 8 count as 8.
TEST(WrapText, HugeIndentsAndWordsAlwaysEnd) {
    for (int width : {0, 8, 9, 65}) {
        for (int indent : {width - 1, width, width + 1, 5 * width}) {
            // Clamping at 0 keeps the indent of -1 at width 0 from becoming a huge std::size_t.
            const std::string text = std::string(static_cast<std::size_t>(std::max(indent, 0)), ' ') + std::string(40, 'y');
            const Lines lines = wrap_text(text, width);
            ASSERT_FALSE(lines.empty()) << width << " " << indent;
            for (const std::string& line : lines) EXPECT_LE(line.size(), static_cast<std::size_t>(std::max(width, 8)));
        }
    }
}

// The two-byte é and the three-byte € count once each, so the length is 4, not 7. format_elapsed
// drops fractions (75.9 is 1:15, not 1:16), keeps minutes past 59 and shows negative times as
// 0:00.
TEST(Text, Utf8LengthAndElapsed) {
    EXPECT_EQ(utf8_length("Ab\xC3\xA9\xE2\x82\xAC"), 4u);
    EXPECT_EQ(format_elapsed(75.9), "1:15");
    EXPECT_EQ(format_elapsed(0.4), "0:00");
    EXPECT_EQ(format_elapsed(3600), "60:00");
    EXPECT_EQ(format_elapsed(-3), "0:00");
}

TEST(Text, GlyphCellsBecomeRowRunsAtTheDrawScale) {
    Canvas unit(1.0);
    std::vector<PixelRect> rects;
    glyph_rects(unit, 'A' - 32, 10, 20, 2, rects);
    // ".###." then "#...#" three times, "#####", "#...#" twice.
    ASSERT_EQ(rects.size(), 1u + 6 + 1 + 4);
    // Each run of set cells in a row is one rectangle. The first is the three cells of ".###."
    // from column 1: x is 10 + 1 * 2 = 12, width 3 * 2 = 6, height 2.
    EXPECT_EQ(rects[0].x, 12);
    EXPECT_EQ(rects[0].y, 20);
    EXPECT_EQ(rects[0].w, 6);
    EXPECT_EQ(rects[0].h, 2);
    // Halves round away from zero and neighbours share their edge.
    const Canvas scaled(1.5);
    // Each edge is rounded on its own at scale 1.5: a spans 1.5 to 3, so 2 to 3 and width 1; b
    // spans 3 to 4.5, so 3 to 5 and width 2, starting where a ends.
    const PixelRect a = scaled.to_pixels(1, 1, 1, 1);
    const PixelRect b = scaled.to_pixels(2, 1, 1, 1);
    EXPECT_EQ(a.x, 2);
    EXPECT_EQ(a.w, 1);
    EXPECT_EQ(b.x, a.x + a.w);
    EXPECT_EQ(b.w, 2);
    // The given glyphs, a descender and the panel's symbols.
    EXPECT_EQ(glyph(',' - 32)[7 * glyph_columns + 1], 1);
    EXPECT_EQ(glyph('g' - 32)[8 * glyph_columns + 1], 1);
    EXPECT_EQ(glyph(glyph_check)[1 * glyph_columns + 4], 1);
    EXPECT_EQ(glyph(0), Glyph{});
}

// Flattens all fills' rectangles in drawing order into {x, y, w, h}, dropping colour and the batch
// flag.
std::vector<std::vector<int>> fill_rects(const Canvas& canvas) {
    std::vector<std::vector<int>> all;
    for (const Fill& fill : canvas.fills())
        for (const PixelRect& r : fill.rects) all.push_back({r.x, r.y, r.w, r.h});
    return all;
}

TEST(Text, OneUtf8CharacterIsOneQuestionMarkInOneFill) {
    Canvas utf8(1.0);
    // The literal is split after \xA9 because a following b would be read as one more hex digit of
    // that escape.
    draw_text(utf8, 40, 10, 2, palette::text, "a\xC3\xA9" "b\x01");
    Canvas ascii(1.0);
    draw_text(ascii, 40, 10, 2, palette::text, "a?b?");
    ASSERT_EQ(utf8.fills().size(), 1u);
    EXPECT_TRUE(utf8.fills()[0].batch);
    EXPECT_EQ(fill_rects(utf8), fill_rects(ascii));
}

TEST(Text, WrappedTextShowsItsLineLimitWithDots) {
    Canvas canvas(1.0);
    // Three lines at scale 3 (43 characters each), two shown.
    const std::string title = words("abcdefghi", 12);
    // Twelve 9-letter words with spaces are 119 characters; four words (39 columns) fit in 43 and
    // a fifth would need 49, so there are three lines. The second shown line takes " ..." and the
    // result is the y below it, 44 + 2 * 33, 33 being the line step at scale 3.
    EXPECT_EQ(draw_wrapped_text(canvas, 44, 3, palette::text, title, 2), 44 + 66);
    Canvas expected(1.0);
    const Lines lines = wrap_text(title, 43);
    ASSERT_EQ(lines.size(), 3u);
    draw_text(expected, 40, 44, 3, palette::text, lines[0]);
    draw_text(expected, 40, 77, 3, palette::text, lines[1] + " ...");
    EXPECT_EQ(fill_rects(canvas), fill_rects(expected));
}

TEST(Buttons, WidthsFromTheLabelAndRightAligned) {
    const std::vector<HitBox> boxes =
        layout_buttons({{"choose", "Choose ROM...", true}, {"quit", "Quit", false}, {"x", "R\xC3\xA9", false}}, 516);
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].w, 12 * 13 + 48);
    EXPECT_EQ(boxes[1].w, 96);
    EXPECT_EQ(boxes[2].w, 72);  // the two-byte character counts once
    // Buttons end at 820 and sit 16 apart, so the first starts at 820 - 72 - 16 - 96 - 16 - 204 =
    // 416.
    EXPECT_EQ(boxes[2].x + boxes[2].w, 820);
    EXPECT_EQ(boxes[1].x + boxes[1].w + 16, boxes[2].x);
    EXPECT_EQ(boxes[0].x, 836 - (204 + 16) - (96 + 16) - (72 + 16));
    EXPECT_EQ(boxes[0].y, 516);
    EXPECT_EQ(boxes[0].h, 44);
    EXPECT_TRUE(boxes[0].contains(boxes[0].x, 516));
    EXPECT_FALSE(boxes[0].contains(boxes[0].x + boxes[0].w, 516));
    EXPECT_FALSE(boxes[0].contains(boxes[0].x, 560));
}

Page page_with(std::vector<PageButton> buttons) {
    Page page("test", "Title", 0, "");
    page.buttons = std::move(buttons);
    return page;
}

TEST(Focus, KeysMoveAndChoose) {
    const Page three = page_with({{"a", "A", false}, {"b", "B", false}, {"c", "C", false}});
    PageState state;
    PageResult result;
    begin_page(three, state, 0);
    EXPECT_EQ(state.focused, 0);
    const struct Step {
        PageKey key;
        bool shift;
        int focus;
    } steps[] = {{PageKey::forward, false, 1}, {PageKey::forward, false, 2}, {PageKey::forward, false, 0},
                 {PageKey::forward, true, 2},  {PageKey::left, false, 1},     {PageKey::left, false, 0},
                 {PageKey::left, false, 2}};
    // Forward wraps from 2 to 0, Shift turns it back, and left goes back wrapping from 0 to 2;
    // none of these ends the page.
    for (const Step& s : steps) {
        EXPECT_FALSE(on_key(three, state, s.key, s.shift, result));
        EXPECT_EQ(state.focused, s.focus);
    }
    ASSERT_TRUE(on_key(three, state, PageKey::activate, false, result));
    EXPECT_EQ(result.action, "c");
    EXPECT_FALSE(on_key(three, state, PageKey::escape, false, result)) << "no cancel or quit button";

    // The last primary button has the focus; Escape takes the first "cancel" or "quit".
    const Page picker = page_with({{"choose", "Choose", true}, {"quit", "Quit", false}, {"cancel", "Cancel", true}});
    // begin_page resets the reused state's focus, here to cancel at index 2, yet Escape takes quit
    // at index 1 by order, not by focus.
    begin_page(picker, state, 0);
    EXPECT_EQ(state.focused, 2);
    ASSERT_TRUE(on_key(picker, state, PageKey::escape, false, result));
    EXPECT_EQ(result.action, "quit");

    const Page none = page_with({});
    begin_page(none, state, 0);
    for (PageKey key : {PageKey::activate, PageKey::escape, PageKey::forward, PageKey::left})
        EXPECT_FALSE(on_key(none, state, key, false, result));
}

TEST(Focus, MouseChoosesOnlyWhereItWasPressed) {
    const Page two = page_with({{"a", "A", false}, {"b", "B", true}});
    PageState state;
    PageResult result;
    begin_page(two, state, 0);
    state.hit_boxes = layout_buttons(two.buttons, 516);
    const HitBox a = state.hit_boxes[0];
    const HitBox b = state.hit_boxes[1];
    on_mouse_motion(state, a.x + 1, a.y + 1);
    EXPECT_EQ(state.hovered, 0);
    on_mouse_down(state, a.x + 1, a.y + 1);
    // A release away from the pressed button ends nothing and clears the press; a press and
    // release both inside b end the page even though the two points differ.
    EXPECT_FALSE(on_mouse_up(state, b.x + 1, b.y + 1, result));
    EXPECT_EQ(state.pressed, -1);
    on_mouse_down(state, b.x + 1, b.y + 1);
    ASSERT_TRUE(on_mouse_up(state, b.x + 2, b.y + 2, result));
    EXPECT_EQ(result.action, "b");
    on_mouse_motion(state, 0, 0);
    EXPECT_EQ(state.hovered, -1);
    // Points are multiplied by the factor and cut down: 99.9 * 0.5 = 49.95 gives 49 and 10.5 * 0.5
    // = 5.25 gives 5.
    const LayoutPoint p = layout_point(99.9, 10.5, 0.5);
    EXPECT_EQ(p.x, 49);
    EXPECT_EQ(p.y, 5);
}

TEST(Progress, RowsFollowTheStep) {
    // Before any step (-1) every row is a dim dot with dim text, except that the last row's dot is
    // in the track colour.
    const auto before = progress_rows(-1, 0, 0);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(before[i].symbol, glyph_dot);
        EXPECT_EQ(before[i].text_colour, palette::dim);
        EXPECT_EQ(before[i].symbol_colour, i == 7 ? palette::track : palette::dim) << i;
    }
    EXPECT_EQ(before[0].text, "Find the compiler");
    EXPECT_EQ(before[7].text, "Done: starting the game");

    // Step 3's row shows no count even with 12 of 340 passed; steps 4 and 5 below append one, and
    // with 0 of 0 it is left off.
    const auto translating = progress_rows(3, 12, 340);
    EXPECT_EQ(translating[2].symbol, glyph_check);
    EXPECT_EQ(translating[3].symbol, glyph_arrow);
    EXPECT_EQ(translating[3].symbol_colour, palette::accent);
    EXPECT_EQ(translating[3].text, "Translate the audio code");
    EXPECT_EQ(translating[4].symbol, glyph_dot);

    const auto compiling = progress_rows(4, 12, 340);
    EXPECT_EQ(compiling[4].text, "Compile the game code  (12 of 340)");
    EXPECT_EQ(compiling[4].text_colour, palette::text);
    EXPECT_EQ(progress_rows(5, 1, 2)[5].text, "Compile the glue and audio code  (1 of 2)");
    EXPECT_EQ(progress_rows(5, 0, 0)[5].text, "Compile the glue and audio code");

    for (const ProgressRow& row : progress_rows(7, 0, 0)) {
        EXPECT_EQ(row.symbol, glyph_check);
        EXPECT_EQ(row.symbol_colour, palette::success);
    }
}

// The bar's fill: the one rectangle at the bar's corner that is neither the track nor a frame.
std::vector<Fill> bar_fills(const Canvas& canvas, int y) {
    std::vector<Fill> found;
    for (const Fill& fill : canvas.fills()) {
        if (fill.batch || fill.rects.size() != 1) continue;
        const PixelRect& r = fill.rects[0];
        // The bar is 20 high at x 40, 238 below the y given to draw_build_progress; a width of 690
        // is the track and a width of 2 a frame edge.
        if (r.x == 40 && r.y == y + 238 && r.h == 20 && r.w != 690 && r.w != 2) found.push_back(fill);
    }
    return found;
}

TEST(Progress, BarWidthAndColour) {
    EXPECT_EQ(progress_bar_width(0.999), 689);
    EXPECT_EQ(progress_bar_width(1.0), 690);
    EXPECT_EQ(progress_bar_width(0.0), 0);

    BuildProgress progress;
    progress.step = 4;
    progress.done = 12;
    progress.total = 340;
    Canvas canvas(1.0);
    draw_build_progress(canvas, progress, 100, 75.9);
    const auto healthy = bar_fills(canvas, 100);
    ASSERT_EQ(healthy.size(), 1u);
    // At step 4 the bar starts at 0.14 and the count fills 0.6 more: 0.14 + 0.6 * 12 / 340 is
    // about 0.1612, times 690 about 111.2, so 111.
    EXPECT_EQ(healthy[0].rects[0].w, static_cast<int>(690 * (0.14 + 0.6 * 12 / 340)));
    EXPECT_EQ(healthy[0].colour, palette::accent);

    progress.status = build_status_failed;
    Canvas failed(1.0);
    draw_build_progress(failed, progress, 100, 75.9);
    const auto red = bar_fills(failed, 100);
    ASSERT_EQ(red.size(), 1u);
    EXPECT_EQ(red[0].colour, palette::error);
    // The elapsed time is the last line drawn.
    Canvas elapsed(1.0);
    // 75.9 s reads 1:15; the line is 274 below the panel top of 100, and only the last rectangle
    // of each canvas is compared.
    draw_text(elapsed, 40, 374, 2, palette::dim, "Elapsed 1:15");
    EXPECT_EQ(fill_rects(failed).back(), fill_rects(elapsed).back());
}

TEST(PageLayout, ToneColoursTheBarAndTitleAndButtonsFollowTheFooter) {
    // Tone 9, outside 0 to 3, falls back to the text colour.
    const struct Case {
        int tone;
        Rgb bar;
    } cases[] = {{0, palette::accent}, {1, palette::accent}, {2, palette::error}, {3, palette::success}, {9, palette::text}};
    for (const Case& c : cases) {
        Page page("p", "Title", c.tone, "Body");
        page.footer = "Footer";
        page.buttons = {{"quit", "Quit", true}};
        PageState state;
        Canvas canvas(1.0);
        draw_page(canvas, page, state, 0);
        EXPECT_EQ(canvas.clear_colour(), palette::background);
        ASSERT_FALSE(canvas.fills().empty());
        EXPECT_EQ(canvas.fills()[0].colour, c.bar) << c.tone;
        EXPECT_EQ(fill_rects(canvas)[0], (std::vector<int>{0, 0, 860, 6}));
        // draw_page records the button's box in state.hit_boxes, at the same y 516 that the
        // Buttons test passes to layout_buttons.
        ASSERT_EQ(state.hit_boxes.size(), 1u);
        EXPECT_EQ(state.hit_boxes[0].y, 516);
    }
}

}  // namespace
}  // namespace vurk::ui
