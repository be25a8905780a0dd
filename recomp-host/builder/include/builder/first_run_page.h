#pragma once
// One page of the first-run window and how it ended: what the flow shows and what it gets back.
#include <string>
#include <utility>
#include <vector>

namespace vurk {
struct BuildProgress;
}

namespace vurk::ui {

struct PageButton {
    std::string id;     // what the page returns when the button is chosen
    std::string label;
    bool primary = false;  // accent colours; the last primary button has the focus at first
};

// Made from a name, a title, a tone and a text; the other fields start empty.
struct Page {
    Page() = default;
    Page(std::string name_, std::string title_, int tone_, std::string text_)
        : name(std::move(name_)), title(std::move(title_)), tone(tone_), text(std::move(text_)) {}

    std::string name;   // logged, and what a UI script's waitpage matches
    std::string title;
    int tone = 0;       // 0 accent bar, 1 accent bar and title, 2 error, 3 success
    std::string text;   // '\n' starts a line; a line's leading spaces are its indent
    std::string detail;
    std::string footer;
    std::vector<PageButton> buttons;
    // A progress page: the build's panel takes the place of the detail. Owned by the caller.
    const BuildProgress* progress = nullptr;
};

// `action` is a button's id, or "$close" (the window was closed), "$drop" (`value` holds the
// dropped file), "$done" (the page's poll said so) or "$timeout" (a UI script had nothing left).
struct PageResult {
    std::string action;
    std::string value;
};

}  // namespace vurk::ui
