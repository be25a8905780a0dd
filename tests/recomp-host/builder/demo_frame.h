#pragma once
// The demo's run frame as its design places it, computed on the CPU: the sky fill inside the
// 8-pixel border, the 32x32 checker ground quad copied at (144, 120) and the bottom row of 14 input
// squares at x = 16 + 20k, y 212-219, dark grey while no button is held. Every pixel of the
// 320x240 colour image has its RGBA16 colour, the part that draws it and a region number, so
// that edges between regions of one part (the checker's cells) count as edges too. Shared by the
// tests that read the frame back from RDRAM and from the host's window.
#include <cstdint>
#include <vector>

namespace vurk::test::demo {

inline constexpr uint32_t frame_width = 320, frame_height = 240;
// The two colour images the demo swaps.
inline constexpr uint32_t framebuffer0 = 0x780000, framebuffer1 = 0x7A5800;

// What the frame draws, as parts that are compared and reported apart.
enum Part : uint8_t { not_drawn, sky, ground, squares };
inline const char* const part_names[] = {"not drawn", "sky fill", "ground quad", "HUD squares"};

struct Frame {
    std::vector<uint16_t> colour = std::vector<uint16_t>(frame_width * frame_height, 0);
    std::vector<Part> part = std::vector<Part>(frame_width * frame_height, not_drawn);
    std::vector<uint32_t> region = std::vector<uint32_t>(frame_width * frame_height, 0);

    void fill(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, Part p, uint32_t r, uint16_t c);
};

// A run frame with no button held.
Frame run_frame();

// The 8-bit channels of an RGBA16 colour, widened as the VI frame dump and the window show it.
void channels(uint16_t c, uint8_t out[3]);

}  // namespace vurk::test::demo
