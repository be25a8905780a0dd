// "Render to RAM" on the software driver under validation: builder-made display lists switch it on
// with the extended command, and the full sync renders the workload on the State's own worker and
// writes the colour image back into RDRAM. What comes back is compared word for word with a CPU
// fill of the same rectangles, and written as a PNG beside that reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "pass_fixture.h"
#include "prism/rdp.h"

namespace {

using namespace lattice;
using namespace prism_test;

constexpr uint32_t Width = PassWidth, Height = PassHeight;
constexpr uint32_t FillCycle = 3u << 20;
// Colour and alpha dither "none".
constexpr uint32_t NoDither = (3u << 6) | (3u << 4);

// Combiner words whose colour and alpha are the primitive's in both cycles.
constexpr uint32_t PrimCcL = (15u << 20) | (31u << 15) | (7u << 12) | (7u << 9) | (15u << 5) | 31u;
constexpr uint32_t PrimCcH = (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (3u << 15) | (7u << 12) |
                             (3u << 9) | (3u << 6) | (7u << 3) | 3u;

struct Rect {
    uint16_t ulx, uly, lrx, lry; // pixels, lower-right inclusive as fill mode draws
    uint32_t fill;               // the fill colour register
};

class RenderToRamGpuTest : public RenderToRamTest {
protected:
    // A display list that switches render to RAM on, then a raw RDP list (where the RDP's own
    // triangles live): a background fill and a triangle in one-cycle mode whose combiner gives the
    // primitive colour.
    void renderTriangle(const float x[3], const float y[3], uint32_t background, uint32_t prim) {
        const uint32_t list = dlb_here(&b);
        switchRenderToRamOn();
        dlb_f3dex2_end_display_list(&b);
        runDisplayList(list);
        const uint32_t start = dlb_here(&b);
        dlb_rdp_color_image(&b, 0, 3, Width, ColorImage);
        dlb_rdp_scissor(&b, 0, 0, 0, Width << 2, Height << 2);
        dlb_rdp_other_mode(&b, FillCycle | NoDither, 0);
        dlb_rdp_fill_color(&b, background);
        dlb_rdp_fill_rect(&b, 0, 0, (Width - 1) << 2, (Height - 1) << 2);
        dlb_rdp_pipe_sync(&b);
        dlb_rdp_other_mode(&b, NoDither, 0);
        dlb_rdp_combine(&b, PrimCcL, PrimCcH);
        dlb_rdp_prim_color(&b, 0, 0, prim);
        dlb_rdp_triangle(&b, x, y);
        dlb_rdp_full_sync(&b);
        processor.processRDPLists(start, reinterpret_cast<Prism::DisplayList *>(rdram + start),
                                  reinterpret_cast<Prism::DisplayList *>(rdram + dlb_here(&b)));
    }

    // One display list: render to RAM on, the colour image, fill mode, the rectangles, full sync.
    void renderFills(uint8_t siz, const std::vector<Rect> &rects) {
        const uint32_t start = dlb_here(&b);
        switchRenderToRamOn();
        dlb_rdp_color_image(&b, 0, siz, Width, ColorImage);
        dlb_rdp_scissor(&b, 0, 0, 0, Width << 2, Height << 2);
        dlb_rdp_other_mode(&b, FillCycle | NoDither, 0);
        for (const Rect &r : rects) {
            dlb_rdp_fill_color(&b, r.fill);
            dlb_rdp_fill_rect(&b, uint16_t(r.ulx << 2), uint16_t(r.uly << 2), uint16_t(r.lrx << 2),
                              uint16_t(r.lry << 2));
        }
        dlb_rdp_full_sync(&b);
        dlb_f3dex2_end_display_list(&b);
        runDisplayList(start);
    }

    // What fill mode writes: the register's whole word at 32 bits, its halfword of the pixel's
    // column parity at 16 bits.
    static std::vector<uint32_t> cpuFills(uint8_t siz, const std::vector<Rect> &rects) {
        std::vector<uint32_t> image(size_t(Width) * Height, 0);
        for (const Rect &r : rects) {
            for (uint32_t y = r.uly; y <= r.lry && y < Height; y++) {
                for (uint32_t x = r.ulx; x <= r.lrx && x < Width; x++) {
                    image[size_t(y) * Width + x] = siz == 3 ? r.fill : (x & 1 ? r.fill & 0xFFFF : r.fill >> 16);
                }
            }
        }
        return image;
    }

    // A pixel of the colour image as an opaque colour for the picture.
    static Float4 rgba32ToColor(uint32_t value) {
        return {((value >> 24) & 0xFF) / 255.0f, ((value >> 16) & 0xFF) / 255.0f, ((value >> 8) & 0xFF) / 255.0f,
                1.0f};
    }
    static Float4 rgba16ToColor(uint32_t value) {
        return {((value >> 11) & 31) / 31.0f, ((value >> 6) & 31) / 31.0f, ((value >> 1) & 31) / 31.0f, 1.0f};
    }

    // Compares RDRAM's colour image with the reference word for word, leaving out the pixels not
    // marked as compared, and writes both side by side.
    void compareAndWrite(const std::string &name, uint8_t siz, const std::vector<uint32_t> &expected,
                         const std::vector<bool> &compared = {}) {
        EXPECT_EQ(prism_test::compareAndWrite(name, rdramImage(siz), expected, Width, Height, compared,
                                              siz == 3 ? rgba32ToColor : rgba16ToColor),
                  0u)
            << name;
    }
};

TEST_F(RenderToRamGpuTest, TwoFillsReadBackIntoRdramWordForWord) {
    struct Case {
        const char *name;
        uint8_t siz;
        std::vector<Rect> rects;
    };
    const Case cases[] = {
        {"render_to_ram_rgba32", 3, {{0, 0, Width - 1, Height - 1, 0x204060FF}, {40, 30, 199, 119, 0xFF8000FF}}},
        // Two 5551 pixels a word: a red box inside a blue background.
        {"render_to_ram_rgba16", 2, {{0, 0, Width - 1, Height - 1, 0x003F003Fu}, {40, 30, 199, 119, 0xF801F801u}}},
    };
    for (const Case &c : cases) {
        renderFills(c.siz, c.rects);
        compareAndWrite(c.name, c.siz, cpuFills(c.siz, c.rects));
    }
}

// A fill with no scissor set whose lower-right corner lies on the pixel past the image (fill mode
// draws it inclusively), as the host's stand-in frame before the game's first task asks: the clear
// keeps to what the target holds, under validation, and the image fills whole.
TEST_F(RenderToRamGpuTest, AFillPastTheImagesEdgeWithoutAScissorClearsOnlyTheImage) {
    const uint32_t start = dlb_here(&b);
    dlb_extended_control(&b, 0xE0, 1, Extended);
    dlb_extended(&b, Extended, RenderToRamCommand, 1);
    dlb_rdp_color_image(&b, 0, 3, Width, ColorImage);
    dlb_rdp_other_mode(&b, FillCycle | NoDither, 0);
    dlb_rdp_fill_color(&b, 0x204060FF);
    dlb_rdp_fill_rect(&b, 0, 0, Width << 2, Height << 2);
    dlb_rdp_full_sync(&b);
    dlb_f3dex2_end_display_list(&b);
    processor.processDisplayLists(start, reinterpret_cast<Prism::DisplayList *>(rdram + start));
    compareAndWrite("render_to_ram_fill_past_edge", 3, cpuFills(3, {{0, 0, Width, Height, 0x204060FF}}));
}

// The same fills with four samples a pixel asked for: a device without programmable sample
// locations (the software driver) renders them with one, and either way they read back unchanged,
// through the resolve when the target has samples to resolve.
class RenderToRamFourSamplesGpuTest : public RenderToRamGpuTest {
protected:
    void SetUp() override {
        userConfiguration.antialiasing = Prism::UserConfiguration::Antialiasing::MSAA4X;
        RenderToRamGpuTest::SetUp();
    }
};

TEST_F(RenderToRamFourSamplesGpuTest, FillsReadBackUnchangedAtTheSampleCountTheDeviceAllows) {
    const uint32_t samples = ctx.device->getCapabilities().sampleLocations ? 4u : 1u;
    ASSERT_EQ(state->renderTargetManager.multisampling.sampleCount, samples);
    EXPECT_EQ(state->sampleCountShift, samples == 4 ? 2u : 0u);
    const std::vector<Rect> rects = {{0, 0, Width - 1, Height - 1, 0x204060FF}, {40, 30, 199, 119, 0xFF8000FF}};
    renderFills(3, rects);
    compareAndWrite("render_to_ram_rgba32_4x", 3, cpuFills(3, rects));
    const Prism::RenderTarget &target =
        state->renderTargetManager.get({ColorImage, Width, 3, Prism::RenderTargetColor});
    EXPECT_EQ(target.hasResolvedTexture(), samples > 1);
}

TEST_F(RenderToRamGpuTest, RdramTheGameRewroteIsReloadedAndComesBackUnchanged) {
    const std::vector<Rect> first = {{0, 0, Width - 1, Height - 1, 0x204060FF}};
    renderFills(3, first);
    // The game's CPU paints the whole image; every byte of a word differs so that a swapped or
    // shifted word shows.
    std::vector<uint32_t> expected(size_t(Width) * Height);
    for (uint32_t y = 0; y < Height; y++) {
        for (uint32_t x = 0; x < Width; x++) {
            const uint32_t word = (x << 24) | (y << 16) | (((x * 7) ^ y) & 0xFF) << 8 | ((x + 3 * y) & 0xFF);
            expected[size_t(y) * Width + x] = word;
            std::memcpy(rdram + ColorImage + (y * Width + x) * 4, &word, 4);
        }
    }
    // The next frame draws one small box over it.
    const std::vector<Rect> box = {{100, 100, 131, 115, 0x11223344}};
    renderFills(3, box);
    for (uint32_t y = box[0].uly; y <= box[0].lry; y++) {
        for (uint32_t x = box[0].ulx; x <= box[0].lrx; x++) expected[size_t(y) * Width + x] = box[0].fill;
    }
    compareAndWrite("render_to_ram_reload", 3, expected);
}

// The signed distance in pixels of (px, py) inside every edge of the triangle (negative outside).
float insideDistance(const float x[3], const float y[3], float px, float py) {
    const float area = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
    float nearest = 1e9f;
    for (int i = 0; i < 3; i++) {
        const int j = (i + 1) % 3;
        const float ex = x[j] - x[i], ey = y[j] - y[i];
        const float cross = ex * (py - y[i]) - ey * (px - x[i]);
        nearest = std::min(nearest, cross / std::hypot(ex, ey) * (area > 0 ? 1.0f : -1.0f));
    }
    return nearest;
}

TEST_F(RenderToRamGpuTest, AFlatTriangleMatchesTheCpuRasteriserInsideItsEdges) {
    // Top and bottom on the major edge, the third vertex to its right.
    const float x[3] = {60.0f, 120.0f, 280.0f};
    const float y[3] = {30.0f, 220.0f, 90.0f};
    const uint32_t background = 0x204060FF, prim = 0x40C080FF;
    renderTriangle(x, y, background, prim);

    std::vector<uint32_t> expected(size_t(Width) * Height, background);
    std::vector<bool> compared(expected.size(), true);
    for (uint32_t py = 0; py < Height; py++) {
        for (uint32_t px = 0; px < Width; px++) {
            const float inside = insideDistance(x, y, float(px) + 0.5f, float(py) + 0.5f);
            if (inside > 1.0f) {
                expected[size_t(py) * Width + px] = prim;
            } else if (inside > -1.0f) {
                compared[size_t(py) * Width + px] = false;
            }
        }
    }
    compareAndWrite("render_to_ram_triangle", 3, expected, compared);
}

} // namespace
