#include "platform/display.h"

#include <SDL.h>
#include <gtest/gtest.h>

namespace vurk::platform {
namespace {

// SDL's video subsystem stays up for the life of the test process: brought up again after a quit,
// SDL does not always find its X11 driver and falls back to one without native windows.
bool video_ready() {
    static const bool ready = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    return ready;
}

TEST(WindowIsVisible, FollowsTheWindowsState) {
    ASSERT_TRUE(video_ready()) << SDL_GetError();
    EXPECT_TRUE(window_is_visible(nullptr));
    SDL_Window* window = SDL_CreateWindow("Zandrel", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    EXPECT_FALSE(window_is_visible(window));
    SDL_ShowWindow(window);
    EXPECT_TRUE(window_is_visible(window));
    SDL_HideWindow(window);
    EXPECT_FALSE(window_is_visible(window));
    SDL_DestroyWindow(window);
}

// Under Xvfb the window is an X11 window: the value carries the display connection, the window id
// and the drawable size, which is all a graphics surface needs.
TEST(NativeWindow, CarriesTheX11WindowAndItsSize) {
    ASSERT_TRUE(video_ready()) << SDL_GetError();
    NativeWindow none;
    EXPECT_FALSE(native_window(nullptr, none));
    EXPECT_FALSE(none.present());
    SDL_Window* window = SDL_CreateWindow("Zandrel", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    NativeWindow native;
    ASSERT_TRUE(native_window(window, native)) << SDL_GetError();
    EXPECT_EQ(native.system, WindowSystem::x11);
    EXPECT_NE(native.display, nullptr);
    EXPECT_NE(native.handle, 0u);
    EXPECT_TRUE(native.present());
    EXPECT_EQ(native.width, 320u);
    EXPECT_EQ(native.height, 240u);
    SDL_DestroyWindow(window);
}

}  // namespace
}  // namespace vurk::platform
