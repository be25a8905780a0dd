#include "platform/display.h"

#include <SDL.h>
#include <gtest/gtest.h>

namespace vurk::platform {
namespace {

TEST(WindowIsVisible, FollowsTheWindowsState) {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    EXPECT_TRUE(window_is_visible(nullptr));
    SDL_Window* window = SDL_CreateWindow("Zandrel", 0, 0, 320, 240, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    EXPECT_FALSE(window_is_visible(window));
    SDL_ShowWindow(window);
    EXPECT_TRUE(window_is_visible(window));
    SDL_HideWindow(window);
    EXPECT_FALSE(window_is_visible(window));
    SDL_DestroyWindow(window);
    SDL_Quit();
}

}  // namespace
}  // namespace vurk::platform
