#pragma once
// The scripted driver of the first-run window: "VURK_UI_ACTIONS" clicks through the pages, drops
// and picks files and takes screenshots, each step logged with "[ui] " on standard output.
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "builder/first_run_page.h"
#include "page_drawing.h"

namespace vurk::ui {

struct ScriptAction {
    std::string name;
    std::string value;
    bool operator==(const ScriptAction&) const = default;
};

// Lives as long as the window: the queue, the clocks and a pending pick carry over from page to
// page; only the idle clock restarts with each page.
struct ScriptState {
    std::deque<ScriptAction> queue;
    bool active = false;
    double next_action = 0.0;
    double retry_deadline = 0.0;  // 0: no retry under way
    std::string pick_path;
    bool pick_pending = false;
    double idle_clock = 0.0;
};

// "a|b=c": actions split at '|' (empty ones skipped), each at its first '='; nothing trimmed.
std::deque<ScriptAction> parse_ui_script(std::string_view script);
// Loads "VURK_UI_ACTIONS" when it is set and not empty.
void load_ui_script(ScriptState& script);
// "VURK_UI_IDLE_S", 20 s when unset.
double ui_idle_limit();

// What a step sees of the window: the page shown, the last frame's boxes and focus, and how to
// keep the frame just drawn.
struct ScriptView {
    const Page& page;
    const PageState& state;
    std::function<void(const std::string& name)> save_screenshot;
};

// Runs the next due action; true when it ends the page with `result`.
bool ui_script_step(ScriptState& script, const ScriptView& view, double now, PageResult& result);
// True (and logged) when the script has nothing left and the page has sat idle past the limit;
// a progress page never times out.
bool ui_script_idle_expired(ScriptState& script, const Page& page, double now, double limit);
// The pending pick, once.
bool take_pick(ScriptState& script, std::string& path);

}  // namespace vurk::ui
