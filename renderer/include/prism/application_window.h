// The renderer's view of the SDL window it presents into: it routes SDL events to its listener
// (the inspector and the function keys), switches full screen and measures the display's rate.
#pragma once

#include <cstdint>

struct SDL_Window;
union SDL_Event;

namespace Prism {

class ApplicationWindow {
public:
    struct Listener {
        // True when the listener wants to see the window's events.
        virtual bool usesWindowMessageFilter() = 0;
        // True when it consumed the event, which then goes no further.
        virtual bool sdlEventFilter(SDL_Event *event) = 0;

    protected:
        ~Listener() = default;
    };

    ApplicationWindow() = default;
    ApplicationWindow(const ApplicationWindow &) = delete;
    ApplicationWindow &operator=(const ApplicationWindow &) = delete;
    // Puts back the event filter that was installed before this window's.
    ~ApplicationWindow();

    // Uses the host's window; without one, SDL's window 1.
    void attach(SDL_Window *window, Listener *listener);
    // Creates a resizable 1280 x 720 window centred on the primary display; false after a failure
    // line naming the SDL call.
    bool create(const char *title, Listener *listener);
    // Installs the SDL event filter once the listener wants it and the SDL window is known.
    void checkEventFilter();
    void setFullScreen(bool fullScreen);
    void detectRefreshRate();
    int32_t getRefreshRate() const { return refreshRate; }
    // True when the window's top-left corner moved since the last call; the first call is true.
    bool windowMoved();

    SDL_Window *window = nullptr;
    Listener *listener = nullptr;
    int32_t refreshRate = 0;
    bool fullScreen = false;
    bool wasMaximized = false;
    int32_t lastX = 0x7FFFFFFF;
    int32_t lastY = 0x7FFFFFFF;
    // The SDL window whose events reach the listener; null when the listener wants none.
    SDL_Window *sdlWindow = nullptr;
    int (*previousFilter)(void *, SDL_Event *) = nullptr;
    void *previousFilterData = nullptr;
    bool sdlFilterInstalled = false;
};

// A display rate as the renderer counts it: doubled for an interlaced mode, and a rate one short
// of a multiple of ten (59, 119) taken as that multiple.
int32_t roundRefreshRate(int32_t rate, bool interlaced);

} // namespace Prism
