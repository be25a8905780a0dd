// The UI script without a window: its grammar, each action on a page, retries and the idle
// time-out, run against a clock the test sets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "builder/build_progress.h"
#include "page_drawing.h"
#include "ui_script.h"

namespace vurk::ui {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// Standard output of one scope; given back even when an assertion leaves the test early, so
// its message is not swallowed.
class CapturedOutput {
public:
    CapturedOutput() { CaptureStdout(); }
    // If the test left before text() was called, the captured output is written back to stdout, so
    // the failure messages stay visible.
    ~CapturedOutput() {
        if (!taken_) std::fputs(GetCapturedStdout().c_str(), stdout);
    }
    // Ends the capture; it is meant to be called once per scope.
    std::string text() {
        taken_ = true;
        return GetCapturedStdout();
    }

private:
    bool taken_ = false;
};

// The cases show the rules. Empty pieces between bars are dropped, and only the first '=' splits.
// A piece with no '=' or a trailing '=' gets an empty value, and spaces and case are kept as
// written.
TEST(UiScriptGrammar, SplitsAtBarsAndTheFirstEquals) {
    const struct Case {
        const char* script;
        std::vector<ScriptAction> actions;
    } cases[] = {
        {"a=b=c", {{"a", "b=c"}}},
        {"||", {}},
        {"", {}},
        {"|waitpage=welcome||shot=x|", {{"waitpage", "welcome"}, {"shot", "x"}}},
        {"quit|click=|=v", {{"quit", ""}, {"click", ""}, {"", "v"}}},
        {" Click = a ", {{" Click ", " a "}}},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_ui_script(c.script);
        // The parsed result is copied into a vector so it can be compared whatever container
        // parse_ui_script returns.
        EXPECT_EQ(std::vector<ScriptAction>(parsed.begin(), parsed.end()), c.actions) << c.script;
    }
}

// A page and its last frame's state, as the window would hand them to a step.
struct Scene {
    Page page{"welcome", "Choose your game", 0, "text"};
    PageState state;
    std::vector<std::string> shots;
    ScriptState script;

    explicit Scene(const char* text) {
        page.buttons = {{"choose", "Choose ROM...", true}, {"quit", "Quit", false}};
        // The hit boxes come from the page's own two buttons, so a click by name can find choose
        // or quit and nothing else.
        state.hit_boxes = layout_buttons(page.buttons, 516);
        script.queue = parse_ui_script(text);
        script.active = true;
    }
    bool step(double now, PageResult& result) {
        // Each step gets a fresh view of the page and its state. Shot actions record their names
        // in shots rather than grabbing a frame.
        const ScriptView view{page, state, [this](const std::string& name) { shots.push_back(name); }};
        return ui_script_step(script, view, now, result);
    }
};

TEST(UiScript, WaitpageThenClickEndsThePageHalfASecondLater) {
    Scene scene("waitpage=welcome|click=quit");
    PageResult result;
    CapturedOutput capture;
    // Trace: at 0.0 waitpage matches and schedules the click half a second later. At 0.45 the
    // click is not due yet. At 0.5 it ends the page with the quit button's action.
    EXPECT_FALSE(scene.step(0.0, result));
    EXPECT_FALSE(scene.step(0.45, result));
    EXPECT_TRUE(scene.step(0.5, result));
    const std::string out = capture.text();
    EXPECT_EQ(result.action, "quit");
    EXPECT_EQ(out, "[ui] script: waitpage=welcome on page 'welcome'\n[ui] script: click=quit on page 'welcome'\n");
}

TEST(UiScript, EachActionDoesItsPart) {
    Scene scene("shot=start|pick=/roms/a.z64|wait=2|drop=/roms/b.z64|key=enter|key=escape|key=tab|quit|a=b=c");
    PageResult result;
    CapturedOutput capture;
    // Shot runs at once and puts the next action at 0.1. Pick then stores its path for take_pick,
    // and only one take sees it. The wait runs at the time the pick left, and moves the clock 2 s
    // on to 2.15.
    EXPECT_FALSE(scene.step(0.0, result));
    EXPECT_THAT(scene.shots, ElementsAre("start"));
    EXPECT_DOUBLE_EQ(scene.script.next_action, 0.1);
    EXPECT_FALSE(scene.step(0.05, result)) << "not due yet";
    EXPECT_EQ(scene.script.queue.size(), 8u);
    EXPECT_FALSE(scene.step(0.1, result));
    std::string pick;
    ASSERT_TRUE(take_pick(scene.script, pick));
    EXPECT_EQ(pick, "/roms/a.z64");
    EXPECT_FALSE(take_pick(scene.script, pick)) << "a pick is taken once";
    EXPECT_FALSE(scene.step(scene.script.next_action, result));  // wait=2
    const double waited = scene.script.next_action;
    EXPECT_NEAR(waited, 2.15, 1e-9);
    ASSERT_TRUE(scene.step(waited, result));
    EXPECT_EQ(result.action, "$drop");
    EXPECT_EQ(result.value, "/roms/b.z64");
    const double after_drop = scene.script.next_action;
    EXPECT_NEAR(after_drop, waited + 0.3, 1e-9);
    scene.state.focused = 7;  // beyond the boxes: the last box
    // Enter presses the focused button, which is quit here. Escape then gives $close, tab is
    // skipped, and the quit action also gives $close. The last action, a=b=c, is logged as
    // unknown.
    ASSERT_TRUE(scene.step(after_drop, result));
    EXPECT_EQ(result.action, "quit");
    ASSERT_TRUE(scene.step(after_drop, result));
    EXPECT_EQ(result.action, "$close");
    EXPECT_FALSE(scene.step(after_drop, result)) << "an unknown key is skipped";
    ASSERT_TRUE(scene.step(after_drop, result));
    EXPECT_EQ(result.action, "$close");
    EXPECT_FALSE(scene.step(after_drop, result));
    EXPECT_EQ(scene.script.next_action, after_drop) << "keys and quit leave the clock alone";
    const std::string out = capture.text();
    EXPECT_THAT(out, HasSubstr("[ui] script: a=b=c on page 'welcome'\n[ui] script: unknown action a\n"));
    EXPECT_TRUE(scene.script.queue.empty());
}

TEST(UiScript, ClickOnAMissingButtonIsRetriedThenGivenUp) {
    Scene scene("click=retry|click=quit");
    PageResult result;
    CapturedOutput capture;
    double now = 0.0;
    double previous = 0.0;
    int attempts = 0;
    // The loop jumps the clock straight to each next_action while both actions are still queued.
    // The 100-try limit stops it if the click is never dropped.
    while (scene.script.queue.size() == 2) {
        EXPECT_FALSE(scene.step(now, result));
        ++attempts;
        ASSERT_LT(attempts, 100);
        previous = now;
        now = scene.script.next_action;
    }
    const std::string out = capture.text();
    // Tried every 0.2 s and dropped at the first try 10 s or more after the first.
    EXPECT_GE(previous, 10.0);
    EXPECT_LT(previous, 10.2);
    // Going from 0 to at least 10 in 0.2 s steps takes at least 51 tries.
    EXPECT_GE(attempts, 51);
    std::size_t tries = 0;
    // Counts the log lines to check that every try printed one.
    for (std::size_t at = 0; (at = out.find("[ui] script: click=retry on page 'welcome'\n", at)) != std::string::npos; ++at)
        ++tries;
    EXPECT_EQ(tries, static_cast<std::size_t>(attempts));
    EXPECT_THAT(out, HasSubstr("[ui] script: gave up on click=retry (page 'welcome')\n"));
    // A retry_deadline back at 0 means the next action starts without a retry pending.
    EXPECT_EQ(scene.script.retry_deadline, 0.0);
    ASSERT_TRUE(scene.step(now, result));
    EXPECT_EQ(result.action, "quit");
}

TEST(UiScript, WaitpageWaitsForItsPage) {
    Scene scene("waitpage=building|shot=building");
    PageResult result;
    CapturedOutput capture;
    // Waitpage stays at the front while the page has another name. Once the page matches at 0.2,
    // the shot waits half a second and has been taken by 0.7.
    EXPECT_FALSE(scene.step(0.0, result));
    EXPECT_EQ(scene.script.queue.size(), 2u);
    scene.page.name = "building";
    EXPECT_FALSE(scene.step(0.2, result));
    EXPECT_EQ(scene.script.retry_deadline, 0.0);
    EXPECT_FALSE(scene.step(0.7, result));
    EXPECT_THAT(scene.shots, ElementsAre("building"));
}

TEST(UiScript, IdleTimeOutOnlyWithNothingLeftAndNoProgress) {
    Scene scene("||");
    Page& page = scene.page;
    scene.script.idle_clock = 100.0;
    CapturedOutput capture;
    // Idle time expires once now passes idle_clock plus the limit: 120.5 passes 100 + 20, 119 does
    // not. It never expires while a build's progress is shown, while actions remain (which also
    // moves the clock to now), or when no script is active. Only the one expiry prints a line.
    EXPECT_FALSE(ui_script_idle_expired(scene.script, page, 119.0, 20.0));
    EXPECT_TRUE(ui_script_idle_expired(scene.script, page, 120.5, 20.0));
    BuildProgress progress;
    page.progress = &progress;
    EXPECT_FALSE(ui_script_idle_expired(scene.script, page, 500.0, 20.0)) << "a build is never cut short";
    page.progress = nullptr;
    scene.script.queue.push_back({"wait", "1"});
    EXPECT_FALSE(ui_script_idle_expired(scene.script, page, 500.0, 20.0));
    EXPECT_EQ(scene.script.idle_clock, 500.0) << "a waiting queue keeps the page busy";
    ScriptState inactive;
    EXPECT_FALSE(ui_script_idle_expired(inactive, page, 1e9, 20.0));
    EXPECT_EQ(capture.text(), "[ui] script: nothing left to do on page 'welcome' (waited 20 s)\n");
}

TEST(UiScript, LoadedFromTheEnvironment) {
    // "||" makes an active script with nothing queued, while an empty VURK_UI_ACTIONS leaves the
    // script inactive. An unreadable VURK_UI_IDLE_S gives a limit of 0, and an unset one gives 20.
    setenv("VURK_UI_ACTIONS", "||", 1);
    setenv("VURK_UI_IDLE_S", "soon", 1);
    ScriptState script;
    load_ui_script(script);
    EXPECT_TRUE(script.active);
    EXPECT_TRUE(script.queue.empty());
    EXPECT_EQ(ui_idle_limit(), 0.0);
    unsetenv("VURK_UI_IDLE_S");
    EXPECT_EQ(ui_idle_limit(), 20.0);
    setenv("VURK_UI_ACTIONS", "", 1);
    ScriptState none;
    load_ui_script(none);
    EXPECT_FALSE(none.active);
    unsetenv("VURK_UI_ACTIONS");
}

}  // namespace
}  // namespace vurk::ui
