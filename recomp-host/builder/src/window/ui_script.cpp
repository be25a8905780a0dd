/*
 * Runs a test script of window actions read from VURK_UI_ACTIONS. load_ui_script fills the
 * ScriptState queue, and each ui_script_step call runs at most one action whose time has come,
 * with next_action spacing the steps. Actions that wait for a page name or a button go back to the
 * front of the queue through retry_script_action until a deadline passes. Clicks, drops and keys
 * end the page through PageResult, while a pick is held until take_pick collects it.
 */
#include "ui_script.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vurk::ui {
namespace {

// Puts a waiting action back for another try 0.2 s from now, until `limit` seconds have passed
// since its first try; then drops it.
bool retry_script_action(ScriptState& script, const ScriptAction& action, const Page& page, double now,
                         double limit) {
    // All retries share retry_deadline, and 0 means no retry is under way. The first failed try
    // sets it; a success or a give-up clears it.
    if (script.retry_deadline == 0.0) script.retry_deadline = now + limit;
    if (now < script.retry_deadline) {
        // The action goes back to the front, so it runs again before any later action.
        script.queue.push_front(action);
        script.next_action = now + 0.2;
        return true;
    }
    script.retry_deadline = 0.0;
    std::printf("[ui] script: gave up on %s=%s (page '%s')\n", action.name.c_str(), action.value.c_str(),
                page.name.c_str());
    // The dropped action is logged, and the script continues with the next one.
    return false;
}

}  // namespace

std::deque<ScriptAction> parse_ui_script(std::string_view script) {
    std::deque<ScriptAction> actions;
    while (true) {
        const std::size_t bar = script.find('|');
        const std::string_view part = script.substr(0, bar);
        if (!part.empty()) {
            const std::size_t equals = part.find('=');
            // Without an '=' the value is empty. Only the first '=' splits, so "b=c=d" gets the
            // value "c=d".
            if (equals == std::string_view::npos)
                actions.push_back({std::string(part), {}});
            else
                actions.push_back({std::string(part.substr(0, equals)), std::string(part.substr(equals + 1))});
        }
        if (bar == std::string_view::npos) break;
        script.remove_prefix(bar + 1);
    }
    return actions;
}

void load_ui_script(ScriptState& script) {
    const char* text = std::getenv("VURK_UI_ACTIONS");
    // If the variable is unset or empty, the script stays inactive and the idle check never fires.
    if (text == nullptr || *text == '\0') return;
    for (ScriptAction& action : parse_ui_script(text)) script.queue.push_back(std::move(action));
    script.active = true;
}

double ui_idle_limit() {
    const char* text = std::getenv("VURK_UI_IDLE_S");
    // atof returns 0 for text that is not a number.
    return text != nullptr ? std::atof(text) : 20.0;
}

bool ui_script_step(ScriptState& script, const ScriptView& view, double now, PageResult& result) {
    // The action is removed from the queue before it runs; only a retry puts it back.
    if (script.queue.empty() || now < script.next_action) return false;
    const ScriptAction action = std::move(script.queue.front());
    script.queue.pop_front();
    const Page& page = view.page;
    std::printf("[ui] script: %s%s%s on page '%s'\n", action.name.c_str(), action.value.empty() ? "" : "=",
                action.value.c_str(), page.name.c_str());
    // Flushing makes each step appear at once in captured output.
    std::fflush(stdout);

    const std::vector<HitBox>& boxes = view.state.hit_boxes;
    if (action.name == "waitpage") {
        if (page.name == action.value) {
            script.retry_deadline = 0.0;
            // A matching page allows half a second before the next action.
            script.next_action = now + 0.5;
        } else {
            retry_script_action(script, action, page, now, 60.0);
        }
    } else if (action.name == "wait") {
        script.next_action = now + std::atof(action.value.c_str());
    } else if (action.name == "shot") {
        if (view.save_screenshot) view.save_screenshot(action.value);
        script.next_action = now + 0.1;
    } else if (action.name == "pick") {
        script.pick_path = action.value;
        script.pick_pending = true;
        script.next_action = now + 0.05;
    } else if (action.name == "click") {
        for (const HitBox& box : boxes) {
            if (box.id == action.value) {
                script.retry_deadline = 0.0;
                result = {action.value, {}};
                script.next_action = now + 0.3;
                return true;
            }
        }
        // If no drawn box has that id, the click keeps retrying for up to 10 s.
        retry_script_action(script, action, page, now, 10.0);
    } else if (action.name == "drop") {
        result = {"$drop", action.value};
        script.next_action = now + 0.3;
        return true;
    } else if (action.name == "key") {
        // Enter picks the focused box, clamped to the boxes drawn. Key names other than enter and
        // escape do nothing and are not logged.
        if (action.value == "enter" && !boxes.empty()) {
            const int last = static_cast<int>(boxes.size()) - 1;
            result = {boxes[static_cast<std::size_t>(std::max(0, std::min(view.state.focused, last)))].id, {}};
            return true;
        }
        if (action.value == "escape") {
            result = {"$close", {}};
            return true;
        }
    } else if (action.name == "quit") {
        result = {"$close", {}};
        return true;
    } else {
        std::printf("[ui] script: unknown action %s\n", action.name.c_str());
    }
    return false;
}

bool ui_script_idle_expired(ScriptState& script, const Page& page, double now, double limit) {
    if (!script.active) return false;
    // While actions remain, the idle clock keeps restarting, so the limit counts from the last
    // call that still saw actions queued.
    if (!script.queue.empty()) {
        script.idle_clock = now;
        return false;
    }
    if (page.progress != nullptr || now - script.idle_clock <= limit) return false;
    std::printf("[ui] script: nothing left to do on page '%s' (waited %.0f s)\n", page.name.c_str(), limit);
    std::fflush(stdout);
    return true;
}

bool take_pick(ScriptState& script, std::string& path) {
    // Clearing the flag means each pick is handed out only once.
    if (!script.pick_pending) return false;
    path = script.pick_path;
    script.pick_pending = false;
    return true;
}

}  // namespace vurk::ui
