// The console's video interface as the renderer sees it at a screen update: the fourteen
// registers, what they say about the picture (framebuffer, pixel size, view rectangle, gamma),
// and the short history of configurations from which the game's frame rate is estimated.
#pragma once

#include <cstdint>

namespace Prism {

struct ViewRectangle {
    uint32_t width = 0;
    uint32_t height = 0;
};

// The registers in the console's order. The two scale registers carry a suffix so that their
// names stay free for the scales they encode.
struct VI {
    uint32_t status = 0;  // bits 0-1 pixel type, bit 3 gamma, bit 6 serrate
    uint32_t origin = 0;  // RDRAM address of the first scanned pixel
    uint32_t width = 0;   // framebuffer width in pixels
    uint32_t intr = 0;
    uint32_t current = 0; // bit 0: the interlaced field being scanned
    uint32_t burst = 0;
    uint32_t vSync = 0;
    uint32_t hSync = 0;
    uint32_t leap = 0;
    uint32_t hStart = 0; // bits 0-9 end, 16-25 start of the active horizontal area
    uint32_t vStart = 0; // the same for the vertical area, in half-lines
    uint32_t vBurst = 0;
    uint32_t xScaleRegister = 0; // bits 0-11 scale, 16-27 offset, both 2.10
    uint32_t yScaleRegister = 0;

    // Same width, active areas and scales: the two describe one output.
    bool sameOutput(const VI &other) const;
    bool isVisible() const;
    // True when any register differs from stored.
    bool compare(const VI &stored) const;
    // The framebuffer pixel-size code: 0 for the blank and reserved types, 2 for 16-bit, 3 for 32-bit.
    uint8_t pixelSizeCode() const;
    // The framebuffer's start: one row before the origin, two on the second interlaced field.
    uint32_t framebufferAddress() const;
    ViewRectangle viewRectangle() const;
    float xScale() const;
    float yScale() const;
    float xScaleOffset() const;
    float yScaleOffset() const;
    float gamma() const;
    // The whole picture as x, y, width, height in fractions of the view rectangle.
    void normalizedSourceRect(float rect[4]) const;
    void normalizedCropRect(float rect[4]) const;
};
static_assert(sizeof(VI) == 56, "a VI snapshot is the fourteen registers");

// The last three visible VI configurations, each with the width of the framebuffer it showed,
// and the last three counts of VI periods between picture changes.
struct VIHistory {
    struct Slot {
        VI vi;
        uint32_t width = 0;
    };
    Slot slots[3];
    uint32_t intervals[3] = {};
    int32_t cursor = 0;
    int32_t intervalCursor = 0;

    void push(const VI &vi, uint32_t width);
    VI &current() { return slots[cursor].vi; }
    const Slot &currentSlot() const { return slots[cursor]; }
    void pushInterval(uint32_t count);
    // 60 / the interval while the last three agree, else 0 (unknown).
    uint32_t frameRate() const;
    // Whether a framebuffer at address, of that width and pixel size, is what one of the history's
    // configurations showed with the same output as vi.
    bool matches(uint32_t address, uint32_t width, uint8_t pixelSize, const VI &vi) const;
};

} // namespace Prism
