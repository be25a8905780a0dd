// The application window on a real SDL window under Xvfb: attaching, full screen, the display
// rate, moves and the event filter.
#include <gtest/gtest.h>

#include <SDL.h>

#include <vector>

#include "prism/application_window.h"

namespace {

// usesWindowMessageFilter decides whether the window installs its SDL event filter. sdlEventFilter
// records each event type and returns true only for consumedType. The test below shows that such
// an event is dropped and not passed to the previous filter.
struct RecordingListener : Prism::ApplicationWindow::Listener {
    bool wantsEvents = true;
    // A user event type distinct from the SDL_USEREVENT that the filter test lets through.
    uint32_t consumedType = SDL_USEREVENT + 1;
    std::vector<uint32_t> seen;
    bool usesWindowMessageFilter() override { return wantsEvents; }
    bool sdlEventFilter(SDL_Event *event) override {
        seen.push_back(event->type);
        return event->type == consumedType;
    }
};

class ApplicationWindowTest : public ::testing::Test {
protected:
    // SDL is initialised for each test and shut down in TearDown. SDL has no display unless one is
    // available, for example under Xvfb.
    void SetUp() override { ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << "no display: " << SDL_GetError(); }
    void TearDown() override { SDL_Quit(); }
};

TEST(RefreshRate, RatesOneShortOfTenRoundUpAndInterlacedModesDouble) {
    const struct {
        int32_t rate;
        bool interlaced;
        int32_t expected;
    } cases[] = {{59, false, 60}, {119, false, 120}, {143, false, 143}, {144, false, 144}, {30, true, 60}, {0, false, 0}};
    for (const auto &c : cases) EXPECT_EQ(Prism::roundRefreshRate(c.rate, c.interlaced), c.expected) << c.rate;
}

TEST_F(ApplicationWindowTest, AttachesToWindowOneAndSwitchesFullScreenTwice) {
    // This window is created before the ApplicationWindow, so it is the window that
    // attach(nullptr) is expected to pick up.
    SDL_Window *host = SDL_CreateWindow("host", 10, 20, 320, 240, SDL_WINDOW_RESIZABLE);
    ASSERT_NE(host, nullptr) << SDL_GetError();
    RecordingListener listener;
    {
        Prism::ApplicationWindow window;
        window.attach(nullptr, &listener);
        EXPECT_EQ(window.window, host) << "without a window of its own it takes SDL's window 1";
        EXPECT_EQ(window.sdlWindow, host);

        // Two rounds show that entering and leaving full screen can be repeated.
        for (int round = 0; round < 2; round++) {
            window.setFullScreen(true);
            EXPECT_TRUE(window.fullScreen);
            EXPECT_NE(SDL_GetWindowFlags(host) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
            window.setFullScreen(true);
            EXPECT_TRUE(window.fullScreen) << "entering twice changes nothing";
            window.setFullScreen(false);
            EXPECT_FALSE(window.fullScreen);
            EXPECT_EQ(SDL_GetWindowFlags(host) & SDL_WINDOW_FULLSCREEN_DESKTOP, 0u);
        }

        // The detected rate must equal the rounded rate of the display the window is on, taken as
        // not interlaced.
        window.detectRefreshRate();
        EXPECT_GE(window.getRefreshRate(), 0);
        SDL_DisplayMode mode;
        ASSERT_EQ(SDL_GetCurrentDisplayMode(SDL_GetWindowDisplayIndex(host), &mode), 0);
        EXPECT_EQ(window.getRefreshRate(), Prism::roundRefreshRate(mode.refresh_rate, false));

        // windowMoved is true on its first call and after a change of position, and false
        // otherwise. Each true result updates lastX and lastY.
        EXPECT_TRUE(window.windowMoved()) << "the first call";
        EXPECT_FALSE(window.windowMoved());
        SDL_SetWindowPosition(host, 60, 70);
        // Pumps events so SDL takes in the position change from the display server.
        SDL_PumpEvents();
        int x = 0, y = 0;
        SDL_GetWindowPosition(host, &x, &y);
        // If the window manager does not honour the move, the test stops here rather than blaming
        // windowMoved.
        ASSERT_EQ(x, 60) << "the display server did not move the window";
        EXPECT_TRUE(window.windowMoved());
        EXPECT_EQ(window.lastX, 60);
        EXPECT_EQ(window.lastY, y);
        EXPECT_FALSE(window.windowMoved());
    }
    SDL_DestroyWindow(host);
}

TEST_F(ApplicationWindowTest, TheEventFilterReachesTheListenerAndThePreviousFilter) {
    SDL_Window *host = SDL_CreateWindow("host", 0, 0, 64, 64, 0);
    ASSERT_NE(host, nullptr) << SDL_GetError();
    // The counter is static because a lambda without captures, which is what converts to
    // SDL_EventFilter, cannot capture it. It is reset so each run starts at 0.
    static int previousCalls = 0;
    previousCalls = 0;
    // The previous filter returns 1, which keeps every event it sees.
    SDL_SetEventFilter([](void *, SDL_Event *) { previousCalls++; return 1; }, nullptr);
    RecordingListener listener;
    {
        Prism::ApplicationWindow window;
        window.attach(host, &listener);
        // checkEventFilter installs the window's filter in front of the previous one.
        window.checkEventFilter();
        ASSERT_TRUE(window.sdlFilterInstalled);
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        SDL_Event event{};
        event.type = SDL_USEREVENT;
        // SDL_PushEvent returns 1 when the event is queued and 0 when a filter drops it. The user
        // event passes the listener and reaches the previous filter. The consumed type stops at
        // the listener, so previousCalls stays at 1.
        EXPECT_EQ(SDL_PushEvent(&event), 1) << "passed on to the previous filter";
        event.type = listener.consumedType;
        EXPECT_EQ(SDL_PushEvent(&event), 0) << "consumed by the listener";
        EXPECT_EQ(previousCalls, 1);
        EXPECT_EQ(listener.seen, (std::vector<uint32_t>{SDL_USEREVENT, listener.consumedType}));
    }
    // After the window is destroyed, SDL's filter is once again the one installed before attach.
    SDL_EventFilter restored = nullptr;
    void *data = nullptr;
    EXPECT_TRUE(SDL_GetEventFilter(&restored, &data));
    EXPECT_NE(restored, nullptr) << "the previous filter is back";
    // The test removes the filter so the SDL_Quit in TearDown starts from no filter.
    SDL_SetEventFilter(nullptr, nullptr);
    SDL_DestroyWindow(host);
}

TEST_F(ApplicationWindowTest, AListenerThatWantsNoEventsGetsNoFilter) {
    SDL_Window *host = SDL_CreateWindow("host", 0, 0, 64, 64, 0);
    ASSERT_NE(host, nullptr) << SDL_GetError();
    RecordingListener listener;
    // With wantsEvents false, no filter is installed, sdlWindow stays null, and the pushed event
    // never reaches the listener.
    listener.wantsEvents = false;
    Prism::ApplicationWindow window;
    window.attach(host, &listener);
    window.checkEventFilter();
    EXPECT_FALSE(window.sdlFilterInstalled);
    EXPECT_EQ(window.sdlWindow, nullptr);
    SDL_Event event{};
    event.type = SDL_USEREVENT;
    SDL_PushEvent(&event);
    EXPECT_TRUE(listener.seen.empty());
    SDL_DestroyWindow(host);
}

TEST_F(ApplicationWindowTest, CreateCentresA1280By720Window) {
    RecordingListener listener;
    Prism::ApplicationWindow window;
    // create makes the window itself, so the test destroys it.
    ASSERT_TRUE(window.create("PRISM", &listener));
    int w = 0, h = 0;
    SDL_GetWindowSize(window.window, &w, &h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    SDL_DestroyWindow(window.window);
}

} // namespace
