// The first-run window's text rules over any bytes: page texts carry file names and the build's
// own error output, and the UI script comes from the environment. The first byte picks a wrap
// width, so narrow widths and deep indents are reached too.
#include <cstdint>
#include <cstdlib>

#include "canvas.h"
#include "fuzz_input.h"
#include "page_drawing.h"
#include "ui_script.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int width = data[0] % 80;
    const std::string_view text = vurk::fuzz::as_text(data + 1, size - 1);
    for (const std::string& line : vurk::ui::wrap_text(text, width)) {
        if (line.size() > text.size() + 80) std::abort();  // a line is never longer than its indent and text
    }
    vurk::ui::Canvas canvas(1.5);
    vurk::ui::draw_wrapped_text(canvas, 44, 2, vurk::ui::palette::text, text, 8);
    vurk::ui::draw_text(canvas, 40, 484, 2, vurk::ui::palette::dim, text);
    (void)vurk::ui::layout_buttons({{std::string(text), std::string(text), true}}, 516);
    (void)vurk::ui::parse_ui_script(text);
    return 0;
}
