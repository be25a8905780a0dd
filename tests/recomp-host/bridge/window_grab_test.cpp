// The window grabber that the end-to-end runs read the host's window with: a window filled with
// two known colours is read back pixel for pixel, a window is asked to close as its close button
// does, and a title that names no window says so.
#include "fixtures/window_grab.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include "sdl_test_window.h"

namespace {

// Paints the left half (200,30,90) and the right half (10,220,40), then samples one pixel inside
// each half, so a grab that swaps channels, mirrors the image or reads a stale frame fails.
TEST(WindowGrab, ReadsTheWindowsPixelsAndKeepsThemAsPng) {
    ASSERT_TRUE(lattice::test::sdlVideoReady()) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("grab me", 0, 0, 64, 48, SDL_WINDOW_SHOWN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    lattice::test::pumpUntilSize(window, 64, 48);
    SDL_Surface* surface = SDL_GetWindowSurface(window);
    ASSERT_NE(surface, nullptr) << SDL_GetError();
    SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 200, 30, 90));
    // Covers columns 32 to 63 at full height, so x=50 lands in this colour and x=10 keeps the
    // first fill.
    const SDL_Rect right{32, 0, 32, 48};
    SDL_FillRect(surface, &right, SDL_MapRGB(surface->format, 10, 220, 40));
    // Presenting the surface, pumping events and the 50 ms pause all come before the grab, which
    // reads what is on screen rather than the surface in memory.
    SDL_UpdateWindowSurface(window);
    SDL_PumpEvents();
    SDL_Delay(50);

    std::string error;
    const auto image = fixtures::grabWindow("grab me", error);
    ASSERT_TRUE(image.has_value()) << error;
    EXPECT_EQ(image->width, 64u);
    EXPECT_EQ(image->height, 48u);
    const uint8_t* left = image->pixel(10, 20);
    const uint8_t* other = image->pixel(50, 20);
    // Widening the channels to int makes a failure print numbers, where uint8_t would print as
    // characters; the order compared is red, green, blue.
    EXPECT_EQ((std::vector<int>{left[0], left[1], left[2]}), (std::vector<int>{200, 30, 90}));
    EXPECT_EQ((std::vector<int>{other[0], other[1], other[2]}), (std::vector<int>{10, 220, 40}));
    EXPECT_TRUE(fixtures::writePng(*image, std::string(WINDOW_GRAB_OUTPUT_DIR) + "/window_grab.png"));
    SDL_DestroyWindow(window);
}

TEST(WindowGrab, ClosesTheWindowAsItsCloseButtonDoes) {
    ASSERT_TRUE(lattice::test::sdlVideoReady()) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("close me", 0, 0, 64, 48, SDL_WINDOW_SHOWN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    lattice::test::pumpUntilSize(window, 64, 48);
    std::string error;
    ASSERT_TRUE(fixtures::closeWindow("close me", error)) << error;
    bool closed = false;
    // Polls up to 500 times, 10 ms apart, so about five seconds, for a close event carrying this
    // window's ID; each pass drains the whole queue.
    for (int i = 0; i < 500 && !closed; i++) {
        SDL_Event event;
        while (SDL_PollEvent(&event) != 0) {
            // Once set, closed stays true while the rest of the queue is drained.
            closed = closed || (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE &&
                                event.window.windowID == SDL_GetWindowID(window));
        }
        SDL_Delay(10);
    }
    EXPECT_TRUE(closed) << "SDL saw no close request for the window";
    SDL_DestroyWindow(window);
    // With the window destroyed no window bears the title, so the second close fails and its error
    // quotes the title.
    EXPECT_FALSE(fixtures::closeWindow("close me", error));
    EXPECT_NE(error.find("\"close me\""), std::string::npos) << error;
}

TEST(WindowGrab, AMissingWindowIsNamedInTheError) {
    std::string error;
    // The error is expected to quote the title that matched nothing.
    EXPECT_FALSE(fixtures::grabWindow("Zandrel (no such window)", error).has_value());
    EXPECT_NE(error.find("\"Zandrel (no such window)\""), std::string::npos) << error;
}

}  // namespace
