// Frames of a running renderer on the software driver under validation: builder-made display lists
// go through the State's full sync into a running workload queue, whose thread renders them into
// the shared render targets, and the present thread shows them through the present viewport. What
// comes out is compared with a CPU reference of the same frame (the clear, a shaded triangle's
// interior, a fill rectangle) at pixels three or more away from any edge, and written as a PNG
// beside that reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fixtures/dl_builder.h"
#include "gpu_fixture.h"
#include "pass_fixture.h"
#include "prism/buffer_uploader.h"
#include "prism/command_worker.h"
#include "prism/display_list_processor.h"
#include "prism/microcode_database.h"
#include "prism/present_queue.h"
#include "prism/queue_shared_state.h"
#include "prism/render_target_manager.h"
#include "prism/shader_cache.h"
#include "prism/state.h"
#include "prism/user_configuration.h"
#include "prism/workload.h"
#include "prism/workload_queue.h"
#include "thread_watchdog.h"
#include "vi_showing.h"

namespace {

using namespace lattice;
using prism_test::Float4;

constexpr uint32_t RdramSize = 16u << 20;
constexpr uint32_t ColorImage = 0x00400000;
// The second image of a double-buffered game.
constexpr uint32_t OtherImage = 0x00500000;
constexpr uint32_t Width = 320, Height = 240;
constexpr uint32_t FillCycle = 3u << 20;
// Colour and alpha dither "none".
constexpr uint32_t NoDither = (3u << 6) | (3u << 4);
// The shade colour in both cycles, and an opaque surface's blender.
constexpr uint32_t ShadeCcL = 0xFFFFFFu;
constexpr uint32_t ShadeCcH = 0xFFFE793Cu;
constexpr uint32_t OpaqueSurface = 0x0F0A4000u;
constexpr uint32_t GeometryShade = 0x00000004u;
constexpr uint32_t GeometrySmooth = 0x00200000u;

constexpr uint32_t Clear = 0x204060FF;
constexpr uint32_t RectColor = 0xF0D020FF;
constexpr uint32_t RectY = 150, RectSize = 50;

struct Vertex {
    float x, y;
    uint8_t r, g, b;
};
// A red, green and blue corner.
constexpr Vertex Triangle[3] = {{40, 200, 255, 0, 0}, {120, 40, 0, 255, 0}, {200, 200, 0, 0, 255}};

void noInterruptCheck() {}

Float4 unpack(uint32_t rgba) {
    return {((rgba >> 24) & 0xFF) / 255.0f, ((rgba >> 16) & 0xFF) / 255.0f, ((rgba >> 8) & 0xFF) / 255.0f, 1.0f};
}

// The barycentric weights of (px, py) and its distance in pixels inside the nearest edge.
struct Inside {
    float weights[3];
    float distance;
};
Inside inside(float px, float py) {
    const Vertex *v = Triangle;
    const float area = (v[1].x - v[0].x) * (v[2].y - v[0].y) - (v[1].y - v[0].y) * (v[2].x - v[0].x);
    Inside out{};
    out.distance = 1e9f;
    for (int i = 0; i < 3; i++) {
        const Vertex &a = v[(i + 1) % 3], &b = v[(i + 2) % 3];
        const float cross = (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
        out.weights[i] = cross / area;
        out.distance = std::min(out.distance, cross / std::hypot(b.x - a.x, b.y - a.y) * (area > 0 ? 1.0f : -1.0f));
    }
    return out;
}

// The frame as the console would draw it, and which pixels lie three or more away from an edge.
struct Reference {
    std::vector<Float4> pixels;
    std::vector<bool> compared;
};
Reference cpuFrame(uint32_t rectX) {
    Reference ref{std::vector<Float4>(size_t(Width) * Height, unpack(Clear)),
                  std::vector<bool>(size_t(Width) * Height, true)};
    for (uint32_t y = 0; y < Height; y++) {
        for (uint32_t x = 0; x < Width; x++) {
            const size_t i = size_t(y) * Width + x;
            const Inside in = inside(float(x) + 0.5f, float(y) + 0.5f);
            if (in.distance > -3.0f && in.distance < 3.0f) {
                ref.compared[i] = false;
            } else if (in.distance >= 3.0f) {
                Float4 c{0, 0, 0, 1};
                for (int k = 0; k < 3; k++) {
                    c[0] += in.weights[k] * Triangle[k].r / 255.0f;
                    c[1] += in.weights[k] * Triangle[k].g / 255.0f;
                    c[2] += in.weights[k] * Triangle[k].b / 255.0f;
                }
                ref.pixels[i] = c;
            }
            const bool inRectX = x >= rectX && x < rectX + RectSize, inRectY = y >= RectY && y < RectY + RectSize;
            if (inRectX && inRectY) {
                ref.pixels[i] = unpack(RectColor);
            }
            const bool nearRect = x + 3 > rectX && x < rectX + RectSize + 3 && y + 3 > RectY && y < RectY + RectSize + 3;
            const bool deepInRect = x >= rectX + 3 && x + 3 < rectX + RectSize && y >= RectY + 3 && y + 3 < RectY + RectSize;
            if (nearRect && !deepInRect) {
                ref.compared[i] = false;
            }
        }
    }
    return ref;
}

// A VI showing the 320x240 32-bit colour image at `address`.
Prism::VI viShowing(uint32_t address) { return prism_test::viShowing(address, 0x3203); }

class OutputFrameGpuTest : public prism_test::ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (HasFatalFailure()) return;
        RenderDevice *device = ctx.device.get();
        rdram = dlb_rdram_create(RdramSize);
        framebufferWorker = std::make_unique<Prism::CommandWorker>(device, "Framebuffer Graphics", RenderCommandListType::DIRECT);
        workloadWorker = std::make_unique<Prism::CommandWorker>(device, "Workload Graphics", RenderCommandListType::DIRECT);
        presentWorker = std::make_unique<Prism::CommandWorker>(device, "Present Graphics", RenderCommandListType::DIRECT);
        for (auto &uploader : uploaders) uploader = std::make_unique<Prism::BufferUploader>(device);
        shaders = std::make_unique<Prism::ShaderCache>(1, 2);
        shaders->setup(device, RenderShaderFormat::SPIRV, *library, RenderMultisampling());
        shared = std::make_unique<Prism::QueueSharedState>();
        workloads = std::make_unique<Prism::WorkloadQueue>();
        presents = std::make_unique<Prism::PresentQueue>();

        state = std::make_unique<Prism::State>(rdram, RdramSize, &miRegister, &noInterruptCheck);
        Prism::StateContext context = prism_test::stateContext(*device, processor, *workloads, *framebufferWorker, *library,
                                                               uploaders, *shaders, userConfiguration);
        context.presentQueue = presents.get();
        context.sharedResources = shared.get();
        prism_test::setupState(*state, context, database);
        dlb_init(&b, rdram, RdramSize, 0x00200000);
        prism_test::identifyTestMicrocode(processor, database, rdram);
    }

    // Starts the workload thread and the present thread, as set-up does, with every presented frame
    // captured at the console's size.
    void startQueues() {
        presents->captureInterval = 1;
        presents->captureWidth = Width;
        presents->captureHeight = Height;
        presents->captureCallback = [this](const Prism::PresentQueue::Capture &capture) {
            std::lock_guard lock(captureMutex);
            captures.push_back({std::vector<uint8_t>(capture.data, capture.data + size_t(capture.rowPitch) * capture.height),
                                capture.rowPitch, capture.viAddress});
        };
        Prism::WorkloadQueueContext workloadContext;
        workloadContext.device = ctx.device.get();
        workloadContext.workloadGraphicsWorker = workloadWorker.get();
        for (int i = 0; i < 3; i++) workloadContext.bufferUploaders[i] = uploaders[3 + i].get();
        workloadContext.presentQueue = presents.get();
        workloadContext.sharedState = shared.get();
        workloadContext.shaderCache = shaders.get();
        workloadContext.shaderLibrary = library.get();
        workloads->setup(workloadContext);
        Prism::PresentQueueContext presentContext;
        presentContext.device = ctx.device.get();
        presentContext.presentWorker = presentWorker.get();
        presentContext.workloadQueue = workloads.get();
        presentContext.sharedState = shared.get();
        presentContext.shaderLibrary = library.get();
        presents->setup(presentContext);
    }

    void TearDown() override {
        // The present thread waits on the workload queue: it stops first.
        if (presents != nullptr) presents->stop();
        if (workloads != nullptr) workloads->stop();
        state.reset();
        presents.reset();
        workloads.reset();
        shared.reset();
        shaders.reset();
        for (auto &uploader : uploaders) uploader.reset();
        presentWorker.reset();
        workloadWorker.reset();
        framebufferWorker.reset();
        if (rdram != nullptr) dlb_rdram_destroy(rdram);
        ProgramTest::TearDown();
    }

    // One frame: a clear, a viewport and projection, the shaded triangle, a fill rectangle at
    // rectX, full sync. The full sync commits the workload to the running queue.
    void drawFrame(uint32_t rectX, uint32_t image = ColorImage) {
        const uint32_t records = dlb_here(&b);
        const uint32_t projection = records, modelview = records + 0x40, viewport = records + 0x80;
        const uint32_t vertices = records + 0x90;
        // Pixels to clip space, y down.
        const float ortho[16] = {1.0f / 160.0f, 0, 0, 0, 0, -1.0f / 120.0f, 0, 0, 0, 0, 1.0f, 0, -1.0f, 1.0f, 0, 1.0f};
        const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        const int16_t scale[4] = {Width * 2, Height * 2, 511, 0};
        const int16_t translate[4] = {Width * 2, Height * 2, 511, 0};
        dlb_put_matrix(&b, projection, ortho);
        dlb_put_matrix(&b, modelview, identity);
        dlb_put_viewport(&b, viewport, scale, translate);
        uint32_t v = vertices;
        for (const Vertex &corner : Triangle) {
            v = dlb_put_vertex(&b, v, int16_t(corner.x), int16_t(corner.y), 0, 0, 0, corner.r, corner.g, corner.b, 255);
        }
        dlb_init(&b, rdram, RdramSize, v + 0x100);

        const uint32_t start = dlb_here(&b);
        dlb_rdp_color_image(&b, 0, 3, Width, image);
        dlb_rdp_scissor(&b, 0, 0, 0, Width << 2, Height << 2);
        dlb_rdp_other_mode(&b, FillCycle | NoDither, 0);
        dlb_rdp_fill_color(&b, Clear);
        dlb_rdp_fill_rect(&b, 0, 0, (Width - 1) << 2, (Height - 1) << 2);
        dlb_f3dex2_viewport(&b, viewport);
        dlb_f3dex2_matrix(&b, projection, DLB_F3DEX2_MTX_PROJECTION | DLB_F3DEX2_MTX_LOAD);
        dlb_f3dex2_matrix(&b, modelview, DLB_F3DEX2_MTX_LOAD);
        dlb_rdp_pipe_sync(&b);
        dlb_rdp_other_mode(&b, NoDither, OpaqueSurface);
        dlb_rdp_combine(&b, ShadeCcL, ShadeCcH);
        dlb_f3dex2_geometry_mode(&b, 0xFFFFFFFFu, GeometryShade | GeometrySmooth);
        dlb_f3dex2_vertex(&b, vertices, 3, 0);
        dlb_f3dex2_triangle(&b, 0, 1, 2);
        dlb_rdp_pipe_sync(&b);
        dlb_rdp_other_mode(&b, FillCycle | NoDither, 0);
        dlb_rdp_fill_color(&b, RectColor);
        dlb_rdp_fill_rect(&b, uint16_t(rectX << 2), RectY << 2, uint16_t((rectX + RectSize - 1) << 2),
                          (RectY + RectSize - 1) << 2);
        dlb_rdp_full_sync(&b);
        dlb_f3dex2_end_display_list(&b);
        processor.processDisplayLists(start, reinterpret_cast<Prism::DisplayList *>(rdram + start));
        // The next frame's records and list go after this one's.
        dlb_init(&b, rdram, RdramSize, dlb_here(&b) + 0x100);
    }

    // Queues a screen update of a VI showing the image at address and waits until it is shown.
    void present(uint32_t address) { present(viShowing(address)); }
    void present(const Prism::VI &vi) {
        state->updateScreen(vi, false);
        presents->waitForPresentId(state->presentIdCounter);
        presents->syncWithPresentThread();
    }

    // The picture the game wrote at address itself: every byte of a word differs, so a swapped or
    // shifted word shows.
    Reference writeRdramPicture(uint32_t address) {
        Reference ref{std::vector<Float4>(size_t(Width) * Height), std::vector<bool>(size_t(Width) * Height, true)};
        for (uint32_t y = 0; y < Height; y++) {
            for (uint32_t x = 0; x < Width; x++) {
                const uint32_t word = ((x * 3) & 0xFF) << 24 | ((y * 5) & 0xFF) << 16 | (((x ^ y) * 7) & 0xFF) << 8 | 0xFF;
                std::memcpy(rdram + address + (y * Width + x) * 4, &word, 4);
                ref.pixels[size_t(y) * Width + x] = unpack(word);
            }
        }
        return ref;
    }

    // A block of one colour the game's CPU writes into the image at address, and where it lands
    // in the reference: compared three or more pixels inside its edges.
    void writeBlock(uint32_t address, uint32_t x0, uint32_t y0, uint32_t size, uint32_t rgba, Reference &ref) {
        for (uint32_t y = y0; y < y0 + size; y++) {
            for (uint32_t x = x0; x < x0 + size; x++) {
                std::memcpy(rdram + address + (y * Width + x) * 4, &rgba, 4);
            }
        }
        markRect(ref, x0, y0, size, size, rgba);
    }

    static void markRect(Reference &ref, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, uint32_t rgba) {
        for (uint32_t y = y0 >= 3 ? y0 - 3 : 0; y < std::min(Height, y0 + h + 3); y++) {
            for (uint32_t x = x0 >= 3 ? x0 - 3 : 0; x < std::min(Width, x0 + w + 3); x++) {
                const size_t i = size_t(y) * Width + x;
                const bool inside = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
                const bool deep = x >= x0 + 3 && x + 3 < x0 + w && y >= y0 + 3 && y + 3 < y0 + h;
                if (inside) ref.pixels[i] = unpack(rgba);
                if (!deep) ref.compared[i] = false;
            }
        }
    }

    // A frame that only fills a rectangle of the image at address, as a game's small graphics task
    // around a picture its CPU draws.
    void fillFrame(uint32_t image, uint32_t x0, uint32_t y0, uint32_t size, uint32_t rgba) {
        const uint32_t start = dlb_here(&b);
        dlb_rdp_color_image(&b, 0, 3, Width, image);
        dlb_rdp_scissor(&b, 0, 0, 0, Width << 2, Height << 2);
        dlb_rdp_other_mode(&b, FillCycle | NoDither, 0);
        dlb_rdp_fill_color(&b, rgba);
        dlb_rdp_fill_rect(&b, uint16_t(x0 << 2), uint16_t(y0 << 2), uint16_t((x0 + size - 1) << 2),
                          uint16_t((y0 + size - 1) << 2));
        dlb_rdp_full_sync(&b);
        dlb_f3dex2_end_display_list(&b);
        processor.processDisplayLists(start, reinterpret_cast<Prism::DisplayList *>(rdram + start));
        dlb_init(&b, rdram, RdramSize, dlb_here(&b) + 0x100);
    }

    // Compares the last capture with the reference.
    void compareLastCapture(const std::string &name, uint32_t address, const Reference &ref) {
        std::lock_guard lock(captureMutex);
        ASSERT_FALSE(captures.empty());
        const Captured &last = captures.back();
        ASSERT_EQ(last.address, address);
        ASSERT_EQ(last.bytes.size(), size_t(last.pitch) * Height);
        compareAndWrite(name, last.bytes.data(), last.pitch, true, ref);
    }

    // Compares an RGBA8 (or, with bgra, B8G8R8A8) image with the reference within 2/255 where it
    // is compared, and writes both side by side.
    void compareAndWrite(const std::string &name, const uint8_t *bytes, uint32_t rowPitch, bool bgra,
                         const Reference &ref) {
        size_t misses = 0;
        std::vector<Float4> sheet(size_t(Width) * 2 * Height);
        for (uint32_t y = 0; y < Height; y++) {
            for (uint32_t x = 0; x < Width; x++) {
                const uint8_t *t = bytes + size_t(y) * rowPitch + x * 4;
                const Float4 got{(bgra ? t[2] : t[0]) / 255.0f, t[1] / 255.0f, (bgra ? t[0] : t[2]) / 255.0f, 1.0f};
                const size_t i = size_t(y) * Width + x;
                const Float4 &want = ref.pixels[i];
                bool same = true;
                for (int c = 0; c < 3; c++) same = same && std::fabs(got[c] - want[c]) <= 2.0f / 255.0f + 1e-6f;
                if (ref.compared[i] && !same && misses++ < 3) {
                    ADD_FAILURE() << name << ": pixel " << x << "," << y << " is (" << got[0] * 255 << ", "
                                  << got[1] * 255 << ", " << got[2] * 255 << "), the reference (" << want[0] * 255
                                  << ", " << want[1] * 255 << ", " << want[2] * 255 << ")";
                }
                sheet[size_t(y) * Width * 2 + x] = got;
                sheet[size_t(y) * Width * 2 + Width + x] = want;
            }
        }
        EXPECT_EQ(misses, 0u) << name;
        prism_test::writePng(name + ".png", sheet, Width * 2, Height);
    }

    Prism::UserConfiguration userConfiguration;
    struct Captured {
        std::vector<uint8_t> bytes;
        uint32_t pitch = 0;
        uint32_t address = 0;
    };
    std::mutex captureMutex;
    std::vector<Captured> captures;
    uint8_t *rdram = nullptr;
    uint32_t miRegister = 0;
    Prism::DisplayListProcessor processor;
    Prism::MicrocodeDatabase database;
    std::unique_ptr<Prism::CommandWorker> framebufferWorker, workloadWorker, presentWorker;
    std::unique_ptr<Prism::BufferUploader> uploaders[6];
    std::unique_ptr<Prism::ShaderCache> shaders;
    std::unique_ptr<Prism::QueueSharedState> shared;
    std::unique_ptr<Prism::WorkloadQueue> workloads;
    std::unique_ptr<Prism::PresentQueue> presents;
    std::unique_ptr<Prism::State> state;
    DlbBuilder b{};
};

TEST_F(OutputFrameGpuTest, ACommittedWorkloadIsRenderedIntoItsFramebuffersSharedTarget) {
    ThreadWatchdog watchdog("a workload rendered by the workload thread", std::chrono::seconds(240));
    startQueues();
    const uint32_t rectX = 220;
    drawFrame(rectX);
    workloads->waitForWorkloadId(state->workloadIdCounter);
    workloads->syncWithWorker();
    ASSERT_EQ(workloads->processedId(), 1u);

    std::lock_guard lock(shared->renderTargetMutex);
    Prism::RenderTarget &target = shared->renderTargetManager->get({ColorImage, Width, 3, Prism::RenderTargetColor});
    ASSERT_TRUE(target.isUsable());
    ASSERT_GE(target.width, Width);
    ASSERT_GE(target.height, Height);
    EXPECT_EQ(target.resolutionScale[0], 1.0f);
    const std::vector<uint8_t> bytes =
        readBytes(*target.texture, RenderFormat::R8G8B8A8_UNORM, target.width, target.height, 4);
    compareAndWrite("output_frame_target", bytes.data(), target.width * 4, false, cpuFrame(rectX));
}

TEST_F(OutputFrameGpuTest, ThePresentThreadShowsTheFrameTheVideoInterfaceScansOut) {
    ThreadWatchdog watchdog("a frame rendered and presented", std::chrono::seconds(240));
    startQueues();
    // The game's CPU left something else in the images; each frame draws over all of it. The game
    // draws into one image while the video interface shows the other.
    writeRdramPicture(ColorImage);
    writeRdramPicture(OtherImage);
    struct Frame {
        uint32_t rectX;
        uint32_t image;
    };
    for (const Frame frame : {Frame{220, ColorImage}, Frame{160, OtherImage}}) {
        drawFrame(frame.rectX, frame.image);
        present(frame.image);
        compareLastCapture("output_frame_presented_" + std::to_string(frame.rectX), frame.image,
                           cpuFrame(frame.rectX));
    }
    EXPECT_EQ(presents->captureCounter.load(), 2u);
    // The present marked the framebuffer it showed, which names the next workload's present key.
    std::lock_guard lock(shared->renderTargetMutex);
    const Prism::Framebuffer *shown = shared->framebufferManager->find(OtherImage);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->presentMatch);
}

TEST_F(OutputFrameGpuTest, WithoutAKnownFramebufferOrWithF3ThePictureIsRebuiltFromRdram) {
    ThreadWatchdog watchdog("pictures rebuilt from RDRAM", std::chrono::seconds(240));
    startQueues();
    drawFrame(220);
    // No workload drew at this address: the picture is what RDRAM holds there.
    constexpr uint32_t Elsewhere = 0x00600000;
    const Reference elsewhere = writeRdramPicture(Elsewhere);
    present(Elsewhere);
    compareLastCapture("output_frame_rdram", Elsewhere, elsewhere);
    // F3: even the framebuffer the workload drew shows RDRAM, where the game's CPU wrote its own
    // picture after the frame.
    const Reference written = writeRdramPicture(ColorImage);
    presents->skipFramebufferLookup = true;
    present(ColorImage);
    compareLastCapture("output_frame_rdram_f3", ColorImage, written);
    // And F3 off shows the rendered frame again.
    presents->skipFramebufferLookup = false;
    state->updateScreen(viShowing(Elsewhere), false);
    present(ColorImage);
    compareLastCapture("output_frame_rendered_again", ColorImage, cpuFrame(220));
}

// A VI that points outside RDRAM, or one with no width, has no picture: the present clears the
// screen (nothing to capture) and goes on; the next readable VI shows its picture again.
TEST_F(OutputFrameGpuTest, AVideoInterfaceShowingNothingReadableGivesABlackScreen) {
    ThreadWatchdog watchdog("pictures of bad VIs", std::chrono::seconds(240));
    startQueues();
    drawFrame(220);
    Prism::VI noWidth = viShowing(ColorImage);
    noWidth.width = 0;
    struct Case {
        const char *name;
        Prism::VI vi;
    };
    for (const Case &c : {Case{"outside RDRAM", viShowing(RdramSize + 0x100000)},
                          Case{"past the 24 address bits", viShowing(0x7FF00000)}, Case{"no width", noWidth}}) {
        SCOPED_TRACE(c.name);
        const uint64_t captured = presents->captureCounter.load(), frames = presents->frameCounter.load();
        present(c.vi);
        EXPECT_EQ(presents->presentedPresentId(), state->presentIdCounter) << "the present was handled";
        EXPECT_GT(presents->frameCounter.load(), frames);
        EXPECT_EQ(presents->captureCounter.load(), captured) << "no picture: the screen is only cleared";
    }
    present(ColorImage);
    compareLastCapture("output_frame_after_bad_vis", ColorImage, cpuFrame(220));
}

// A game's CPU draws over a frame after the renderer drew it (a notice, a fade, a software
// overlay). With "Render to RAM" the screen update finds the shown framebuffer's bytes changed
// since the renderer wrote them back, uploads the changes, and the present shows them over the
// rendered frame; a later frame that fills only a corner of the same image keeps them, in the
// window and in RDRAM.
TEST_F(OutputFrameGpuTest, WhatTheGamesCpuDrawsOverARenderedFrameIsShownAndKept) {
    ThreadWatchdog watchdog("a CPU change uploaded and shown", std::chrono::seconds(240));
    state->options.renderToRam = true;
    startQueues();
    drawFrame(220);
    present(ColorImage);
    compareLastCapture("output_frame_before_cpu", ColorImage, cpuFrame(220));

    constexpr uint32_t BlockX = 30, BlockY = 20, BlockSize = 40, Block = 0x10E0A0FF;
    Reference ref = cpuFrame(220);
    writeBlock(ColorImage, BlockX, BlockY, BlockSize, Block, ref);
    const uint64_t presented = presents->captureCounter.load();
    present(ColorImage);
    EXPECT_EQ(presents->captureCounter.load(), presented + 1) << "the change queues a present";
    compareLastCapture("output_frame_cpu_block", ColorImage, ref);

    constexpr uint32_t CornerX = 270, CornerY = 10, CornerSize = 30, Corner = 0xE02040FF;
    fillFrame(ColorImage, CornerX, CornerY, CornerSize, Corner);
    markRect(ref, CornerX, CornerY, CornerSize, CornerSize, Corner);
    present(ColorImage);
    compareLastCapture("output_frame_cpu_block_kept", ColorImage, ref);
    uint32_t word = 0;
    std::memcpy(&word, rdram + ColorImage + ((BlockY + 5) * Width + BlockX + 5) * 4, 4);
    EXPECT_EQ(word, Block) << "written back over the block by the frame that drew only the corner";
    {
        std::lock_guard flags(presents->flagMapMutex);
        for (const auto &[id, entry] : presents->changePool.entries) {
            EXPECT_FALSE(entry.inUse) << "upload " << id << " is free once its present was shown";
        }
    }
}

// Shown at twice the game's rate, a workload becomes two output frames: the first into its
// framebuffer's own target, the second into an interpolation target, and the present shows both.
// The rates are low so that the software driver renders the second frame inside its budget.
TEST_F(OutputFrameGpuTest, AWorkloadShownAtTwiceTheGamesRateIsPresentedAsTwoFrames) {
    ThreadWatchdog watchdog("interpolated frames", std::chrono::seconds(240));
    Prism::UserConfiguration config;
    config.refreshRate = Prism::UserConfiguration::RefreshRate::Manual;
    config.refreshRateTarget = 2;
    shared->publishUserConfig(config, true);
    // The workload thread renders each workload with the settings it was built under.
    Prism::RendererSettings stamped;
    stamped.user = config;
    state->settings = std::make_shared<const Prism::RendererSettings>(stamped);
    startQueues();
    // Double-buffered frames at an unknown rate are one frame each; the present marks the
    // framebuffer it showed, which interpolation needs.
    drawFrame(220, ColorImage);
    present(ColorImage);
    drawFrame(160, OtherImage);
    present(OtherImage);
    const size_t before = [&] {
        std::lock_guard lock(captureMutex);
        return captures.size();
    }();
    ASSERT_EQ(before, 2u);

    state->setGameFrameRate(1);
    drawFrame(100, ColorImage);
    present(ColorImage);
    // The present thread calls back under the render-target mutex: the captures are taken out
    // before the shared state is looked at.
    std::vector<Captured> frames;
    {
        std::lock_guard lock(captureMutex);
        frames.assign(captures.begin() + std::ptrdiff_t(before), captures.end());
    }
    ASSERT_EQ(frames.size(), 2u) << "the interpolated workload is presented as two frames";
    const Reference ref = cpuFrame(100);
    for (size_t i = 0; i < frames.size(); i++) {
        ASSERT_EQ(frames[i].address, ColorImage);
        compareAndWrite("output_frame_interpolated_" + std::to_string(i), frames[i].bytes.data(), frames[i].pitch, true,
                        ref);
    }
    {
        std::lock_guard targets(shared->renderTargetMutex);
        ASSERT_EQ(shared->interpolationTargets.size(), 1u);
        EXPECT_EQ(shared->interpolationTargets[0]->address, ColorImage);
    }
    std::lock_guard records(shared->interpolationMutex);
    const Prism::PresentationRecord &record = shared->interpolationSlots[shared->currentSlot & 1];
    EXPECT_EQ(record.frameCount, 2u);
    EXPECT_EQ(record.rendered, 1u) << "the frame drawn into the interpolation target";
    EXPECT_EQ(record.presented, 1u);
}

} // namespace
