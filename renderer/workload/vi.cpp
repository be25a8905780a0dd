/*
 * Decodes a snapshot of the VI registers into what the screen update needs: whether anything is
 * shown, the pixel size, the framebuffer start, the visible width and height, and the scale and
 * gamma factors. framebufferAddress and viewRectangle build on pixelSizeCode and the scale
 * helpers. VIHistory keeps the last three VI states and the last three intervals between VI
 * changes in ring buffers of three. It derives a steady frame rate from the intervals and checks
 * whether a framebuffer matches a recent output.
 */
#include "prism/vi.h"

#include <cmath>
#include <cstring>

namespace Prism {

namespace {

// The pixel type is the low two bits of status.
constexpr uint32_t StatusPixelType = 0x3;
constexpr uint32_t StatusGamma = 1u << 3;
constexpr uint32_t StatusSerrate = 1u << 6;

} // namespace

// Only the fields that shape the output are compared: the low 10 bits of each half of the start
// registers and the low 12 bits of each half of the scale registers, plus the width.
bool VI::sameOutput(const VI &other) const {
    constexpr uint32_t AreaMask = 0x03FF03FF;
    constexpr uint32_t ScaleMask = 0x0FFF0FFF;
    return width == other.width && (hStart & AreaMask) == (other.hStart & AreaMask) &&
           (vStart & AreaMask) == (other.vStart & AreaMask) &&
           (xScaleRegister & ScaleMask) == (other.xScaleRegister & ScaleMask) &&
           (yScaleRegister & ScaleMask) == (other.yScaleRegister & ScaleMask);
}

// Something is shown only when the horizontal start field in bits 16 to 25 is nonzero and the
// pixel type is nonzero.
bool VI::isVisible() const { return (hStart & 0x03FF0000) != 0 && (status & StatusPixelType) != 0; }

// Compares every byte of the two snapshots and returns true when they differ, not when they match.
bool VI::compare(const VI &stored) const { return std::memcmp(this, &stored, sizeof(VI)) != 0; }

// Picks the byte of the constant at the position given by the pixel type. framebufferAddress
// treats a result below 2 as having no row size.
uint8_t VI::pixelSizeCode() const { return uint8_t(0x03020000u >> ((status & StatusPixelType) * 8)); }

uint32_t VI::framebufferAddress() const {
    const uint8_t size = pixelSizeCode();
    if (size < 2) {
        return origin;
    }
    // Example: width 320 with size code 2 gives 640 bytes per row. An interlaced field with an odd
    // current value skips a second row, giving 1280.
    uint32_t rowBytes = width << (size - 1);
    if ((status & StatusSerrate) != 0 && (current & 1) != 0) {
        rowBytes *= 2;
    }
    // The start is one row before origin; an origin smaller than a row is used as it is rather
    // than wrapping.
    return origin < rowBytes ? origin : origin - rowBytes;
}

ViewRectangle VI::viewRectangle() const {
    uint32_t w = width;
    if (w == 0) {
        return {};
    }
    const float wf = float(w);
    if ((status & StatusSerrate) != 0) {
        const int32_t hActive = int32_t(hStart & 0x3FF) - int32_t((hStart >> 16) & 0x3FF);
        // In interlaced mode the width is halved when it is wider than the active horizontal span
        // allows at the current scale.
        if (wf / 1.875f > float(hActive) / xScale()) {
            w >>= 1;
        }
    }
    const int32_t vActive = int32_t(vStart & 0x3FF) - int32_t((vStart >> 16) & 0x3FF);
    // Height is the active vertical span divided by twice yScale, and doubled when the width was
    // halved. Example: a span of 474 with yScale 1 and an unchanged width gives 237.
    const long h = std::lroundf(float(vActive) / ((float(w) / wf) * (2.0f * yScale())));
    // An active area that ends before it starts shows nothing, rather than a height that wraps.
    if (w == 0 || h <= 0) {
        return {};
    }
    // Rounds h + 2 to the nearest multiple of 4: 237 becomes 239 * 0.25 = 59.75, rounded to 60, so
    // the height is 240.
    return {w, uint32_t(4 * std::lroundf(float(uint32_t(h + 2)) * 0.25f))};
}

// Register fields are fixed-point with 1024 as one: field 0x200 gives a scale of 2.0, and an
// offset field of 0x200 gives 0.5.
float VI::xScale() const { return 1024.0f / float(xScaleRegister & 0xFFF); }
float VI::yScale() const { return 1024.0f / float(yScaleRegister & 0xFFF); }
float VI::xScaleOffset() const { return float((xScaleRegister >> 16) & 0xFFF) / 1024.0f; }
float VI::yScaleOffset() const { return float((yScaleRegister >> 16) & 0xFFF) / 1024.0f; }

float VI::gamma() const { return (status & StatusGamma) != 0 ? 0.45454544f : 1.0f; }

// Always the full unit rectangle, whatever the registers hold; the crop rectangle is the same.
void VI::normalizedSourceRect(float rect[4]) const {
    rect[0] = 0.0f;
    rect[1] = 0.0f;
    rect[2] = 1.0f;
    rect[3] = 1.0f;
}

void VI::normalizedCropRect(float rect[4]) const { normalizedSourceRect(rect); }

void VIHistory::push(const VI &vi, uint32_t width) {
    // The cursor moves before the write, so slots[cursor] is always the newest entry.
    cursor = (cursor + 1) % 3;
    slots[cursor] = {vi, width};
}

void VIHistory::pushInterval(uint32_t count) {
    intervalCursor = (intervalCursor + 1) % 3;
    intervals[intervalCursor] = count;
}

// A rate is reported only when all three intervals are equal and nonzero: intervals of 2 give 30
// and intervals of 3 give 20, and any mismatch gives 0.
uint32_t VIHistory::frameRate() const {
    if (intervals[0] == 0 || intervals[0] != intervals[1] || intervals[1] != intervals[2]) {
        return 0;
    }
    return 60 / intervals[0];
}

// True when any of the three stored states had this address, width and pixel size and the same
// output shape as vi.
bool VIHistory::matches(uint32_t address, uint32_t width, uint8_t pixelSize, const VI &vi) const {
    for (const Slot &slot : slots) {
        if (slot.vi.framebufferAddress() == address && slot.width == width && slot.vi.pixelSizeCode() == pixelSize &&
            slot.vi.sameOutput(vi)) {
            return true;
        }
    }
    return false;
}

} // namespace Prism
