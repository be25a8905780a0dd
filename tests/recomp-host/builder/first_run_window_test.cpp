// The first-run window on a display: each page as SDL draws it against a CPU drawing of the same
// fills, events from the queue, the poll and the UI script inside the page loop.
#include <SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "builder/build_progress.h"
#include "builder/first_run_window.h"
#include "canvas.h"
#include "fixtures/temp_folder.h"
#include "page_drawing.h"
#include "page_image.h"
#include "page_input.h"
#include "scoped_env.h"

namespace vurk::ui {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

using test::ScopedEnv;

// What the page's fills make, drawn by the CPU.
test::Image rasterise(const Canvas& canvas, int width, int height) {
    // Starts every pixel at the clear colour, fully opaque, then paints each fill's rectangles in
    // order, clipped to the image, so a later fill covers an earlier one.
    const Rgb clear = canvas.clear_colour();
    test::Image image{width, height, std::vector<test::Rgba>(static_cast<std::size_t>(width) * height, {clear.r, clear.g, clear.b, 255})};
    for (const Fill& fill : canvas.fills()) {
        for (const PixelRect& r : fill.rects) {
            for (int y = std::max(r.y, 0); y < std::min(r.y + r.h, height); ++y)
                for (int x = std::max(r.x, 0); x < std::min(r.x + r.w, width); ++x)
                    image.pixels[static_cast<std::size_t>(y) * width + x] = {fill.colour.r, fill.colour.g, fill.colour.b, 255};
        }
    }
    return image;
}

int differing_pixels(const test::Image& a, const test::Image& b) {
    // -1 marks differing sizes; otherwise only red, green and blue are compared and alpha is
    // ignored.
    if (a.width != b.width || a.height != b.height) return -1;
    int count = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i) {
        const test::Rgba p = a.pixels[i];
        const test::Rgba q = b.pixels[i];
        count += p.r != q.r || p.g != q.g || p.b != q.b;
    }
    return count;
}

// The body holds a blank line, an indented line long enough to wrap and a two-byte é, so the
// window and the CPU drawing must agree on wrapped indents and character substitution.
Page welcome_page() {
    Page page("welcome", "Choose your game", 0,
              "To play, this app needs your own copy of Zandrel.\n\n  An indented line that is long enough to wrap "
              "onto a second line keeps its indent there, caf\xC3\xA9 and all.");
    page.footer = "Drag the ROM file onto this window, or click Choose ROM.";
    page.buttons = {{"choose", "Choose ROM...", true}, {"quit", "Quit", false}};
    return page;
}

// Each page is shot by the window under a script and compared with the CPU's drawing of the same
// frame; the shots are kept as PNG files beside the test's output.
TEST(FirstRunWindow, ScreenshotsMatchTheCpuDrawing) {
    test::TempFolder shots{"first-run-shots"};
    BuildProgress progress;
    progress.step = 4;
    progress.done = 12;
    progress.total = 340;

    Page failed("build_failed", "The game could not be prepared", 2, "compiling funcs_3.c failed (exit 1)");
    failed.detail = "    funcs_3.c:12: error: unknown type name 'gpr'\n    1 error generated.\n\n";
    failed.footer = "The full log is first-run.log in the log folder.";
    failed.buttons = {{"open_logs", "Open log folder", false}, {"retry", "Retry", true}, {"quit", "Quit", false}};
    Page building("building", "Preparing Zandrel from your cartridge dump...", 0, "This happens once.");
    building.buttons = {{"cancel", "Cancel", false}};
    building.progress = &progress;
    Page no_buttons("done", "A title long enough to wrap onto a third line at scale three, which is cut with dots", 3, "");

    Page welcome = welcome_page();
    for (const Page* page : {&welcome, &failed, &building, &no_buttons}) {
        SCOPED_TRACE(page->name);
        // Each page gets its own window: the script takes a shot named after the page and then
        // quits, which ends show_page with "$close".
        const std::string script = "shot=" + page->name + "|quit";
        ScopedEnv actions("VURK_UI_ACTIONS", script.c_str());
        ScopedEnv folder("VURK_UI_SHOT_DIR", shots.path().c_str());
        FirstRunWindow window;
        std::string error;
        ASSERT_TRUE(window.create(false, error)) << error;
        CaptureStdout();
        const PageResult result = window.show_page(*page);
        const std::string out = GetCapturedStdout();
        window.close();
        EXPECT_EQ(result.action, "$close");
        const fs::path bmp = shots / (page->name + ".bmp");
        // The shot is a BMP named after the page in VURK_UI_SHOT_DIR, and its line on stdout ends
        // in "(ok)".
        EXPECT_THAT(out, HasSubstr("[ui] shot " + page->name + " -> " + bmp.string() + " (ok)\n"));

        const test::Image shot = test::load_bmp(bmp);
        // Under a script the shot has the layout's own size, so it can be compared pixel by pixel
        // with a drawing at scale 1.0.
        ASSERT_EQ(shot.width, layout_width) << "a scripted window is not scaled";
        ASSERT_EQ(shot.height, layout_height);
        EXPECT_TRUE(test::write_png(fs::path(FIRST_RUN_TEST_OUTPUT_DIR) / (page->name + ".png"), shot));
        // The first frame: its page has just begun, so the elapsed time reads 0:00.
        PageState state;
        begin_page(*page, state, 0);
        Canvas canvas(1.0);
        // The expected frame is drawn with an elapsed time of 0.0, and the match must be exact,
        // not near.
        draw_page(canvas, *page, state, 0.0);
        const test::Image expected = rasterise(canvas, shot.width, shot.height);
        EXPECT_TRUE(test::write_png(fs::path(FIRST_RUN_TEST_OUTPUT_DIR) / (page->name + "-cpu.png"), expected));
        EXPECT_EQ(differing_pixels(shot, expected), 0);
    }
}

// A shown window without a script draws with an accelerated renderer where there is one;
// "VURK_UI_SOFTWARE" asks for SDL's software renderer instead.
TEST(FirstRunWindow, TheSoftwareRendererWhenTheVariableAsks) {
    ScopedEnv no_script{"VURK_UI_ACTIONS", nullptr};
    ScopedEnv software{"VURK_UI_SOFTWARE", "1"};
    FirstRunWindow window;
    std::string error;
    ASSERT_TRUE(window.create(false, error)) << error;
    SDL_Renderer* renderer = nullptr;
    // The window's SDL handle is found by scanning window IDs 1 to 255 and taking the renderer of
    // the first window found that has one.
    for (Uint32 id = 1; id < 256 && renderer == nullptr; ++id) {
        if (SDL_Window* shown = SDL_GetWindowFromID(id)) renderer = SDL_GetRenderer(shown);
    }
    ASSERT_NE(renderer, nullptr);
    SDL_RendererInfo info{};
    ASSERT_EQ(SDL_GetRendererInfo(renderer, &info), 0) << SDL_GetError();
    EXPECT_NE(info.flags & SDL_RENDERER_SOFTWARE, 0u) << info.name;
    window.close();
}

// A window without a script, so events come only from the queue.
class QueuedEvents : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(window.create(true, error)) << error;
        // Pumping then flushing drops whatever window creation queued, so each test sees only the
        // events it pushes.
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override { window.close(); }

    // Only the key and its modifiers are set; the rest of the event stays zero.
    static void push_key(SDL_Keycode key, Uint16 mod = KMOD_NONE) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.keysym.sym = key;
        event.key.keysym.mod = mod;
        SDL_PushEvent(&event);
    }
    // Fills the button part of the event for both press and release types, always with the left
    // button.
    static void push_mouse(Uint32 type, int x, int y) {
        SDL_Event event{};
        event.type = type;
        event.button.button = SDL_BUTTON_LEFT;
        event.button.x = x;
        event.button.y = y;
        SDL_PushEvent(&event);
    }

    ScopedEnv no_script{"VURK_UI_ACTIONS", nullptr};
    FirstRunWindow window;
};

TEST_F(QueuedEvents, KeysDropsAndCloseEndThePage) {
    Page page("keys", "Keys", 0, "");
    page.buttons = {{"a", "A", false}, {"b", "B", true}, {"quit", "Quit", false}};

    push_key(SDLK_TAB, KMOD_LSHIFT);  // from b back to a
    push_key(SDLK_RETURN);
    EXPECT_EQ(window.show_page(page).action, "a");

    // The focus is back on b, so Right moves it to quit.
    push_key(SDLK_RIGHT);
    push_key(SDLK_SPACE);
    EXPECT_EQ(window.show_page(page).action, "quit") << "the focus starts on the primary button again";

    push_key(SDLK_ESCAPE);
    EXPECT_EQ(window.show_page(page).action, "quit");

    SDL_Event drop{};
    drop.type = SDL_DROPFILE;
    // The path is copied with SDL_strdup, as in the drop events SDL makes itself, and comes back
    // as the result's value.
    drop.drop.file = SDL_strdup("/roms/dropped.z64");
    SDL_PushEvent(&drop);
    const PageResult dropped = window.show_page(page);
    EXPECT_EQ(dropped.action, "$drop");
    EXPECT_EQ(dropped.value, "/roms/dropped.z64");

    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    SDL_PushEvent(&close);
    EXPECT_EQ(window.show_page(page).action, "$close");
}

TEST_F(QueuedEvents, ClicksHitTheButtonsOfTheLastFrameAndThePollEndsThePage) {
    Page page("mouse", "Mouse", 0, "");
    page.buttons = {{"a", "A", false}, {"b", "B", true}};
    int polls = 0;
    // The poll is asked before each frame: the second ask comes after one frame was drawn.
    EXPECT_EQ(window.show_page(page, [&](const Page&) { return ++polls == 2; }).action, "$done");
    EXPECT_EQ(polls, 2);

    // The buttons are laid out by hand at y 516 to find where the window drew them.
    const std::vector<HitBox> boxes = layout_buttons(page.buttons, 516);
    push_mouse(SDL_MOUSEBUTTONDOWN, boxes[0].x + 5, boxes[0].y + 5);
    push_mouse(SDL_MOUSEBUTTONUP, boxes[1].x + 5, boxes[1].y + 5);  // released elsewhere: nothing
    push_mouse(SDL_MOUSEBUTTONDOWN, boxes[1].x + 5, boxes[1].y + 5);
    // Press and release both inside b, at points one pixel apart, choose b.
    push_mouse(SDL_MOUSEBUTTONUP, boxes[1].x + 6, boxes[1].y + 6);
    EXPECT_EQ(window.show_page(page).action, "b");
}

TEST(FirstRunWindowScript, PicksTimeOutsAndPageLines) {
    // A shot without VURK_UI_SHOT_DIR is only reported; pick stores a path for take_scripted_pick;
    // click=choose ends the first show_page, and wait=0.1 is left for the second.
    ScopedEnv actions("VURK_UI_ACTIONS", "shot=nowhere|pick=/roms/picked.z64|click=choose|wait=0.1");
    ScopedEnv folder("VURK_UI_SHOT_DIR", nullptr);
    // Once the script runs out, the page waits 0.2 s of idle time and ends with "$timeout".
    ScopedEnv idle("VURK_UI_IDLE_S", "0.2");
    FirstRunWindow window;
    std::string error;
    ASSERT_TRUE(window.create(false, error)) << error;
    CaptureStdout();
    const Page page = welcome_page();
    const PageResult chosen = window.show_page(page);
    std::string picked;
    // The picked path is handed out once; the second take finds nothing.
    const bool first = window.take_scripted_pick(picked);
    const bool again = window.take_scripted_pick(picked);
    const PageResult idle_end = window.show_page(page);
    const std::string out = GetCapturedStdout();
    window.close();

    EXPECT_EQ(chosen.action, "choose");
    EXPECT_TRUE(first);
    EXPECT_FALSE(again);
    EXPECT_EQ(picked, "/roms/picked.z64");
    EXPECT_EQ(idle_end.action, "$timeout");
    // The page line appears once though the page is shown twice, and the wait step and the idle
    // end come during the second showing.
    EXPECT_EQ(out,
              "[ui] page welcome: Choose your game\n"
              "[ui] script: shot=nowhere on page 'welcome'\n"
              "[ui] shot nowhere: VURK_UI_SHOT_DIR is not set\n"
              "[ui] script: pick=/roms/picked.z64 on page 'welcome'\n"
              "[ui] script: click=choose on page 'welcome'\n"
              "[ui] script: wait=0.1 on page 'welcome'\n"
              "[ui] script: nothing left to do on page 'welcome' (waited 0 s)\n");
    EXPECT_FALSE(window.take_scripted_pick(picked)) << "closed";
}

}  // namespace
}  // namespace vurk::ui
