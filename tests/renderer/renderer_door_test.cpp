// The renderer through its door on the software driver under validation, in an SDL window under
// Xvfb: a task's steps in order with the task observer's reads and writes, the frame observer on
// the present thread, and a settings value reaching the place each field is read from by the next
// workload.
#include <SDL.h>
#include <gtest/gtest.h>
#include <xxhash.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/dl_builder.h"
#include "fixtures/microcode_segments.h"
#include "platform/display.h"
#include "prism/queue_shared_state.h"
#include "prism/renderer_internal.h"
#include "prism/state.h"
#include "prism/workload.h"
#include "sdl_test_window.h"
#include "vulkan_context.h"

namespace {

// 8 MiB of RDRAM (8 << 20 = 8,388,608 bytes). Every fixed address below lies inside it, including
// the colour image's second origin, ColorImage + 0x40000, used by the first test.
constexpr uint32_t RdramSize = 8u << 20;
// The text segment is 0x1000 bytes long, so it ends at 0x101000, before the data segment at
// 0x102000; the two never overlap.
constexpr uint32_t UcodeText = 0x00100000;
constexpr uint32_t UcodeData = 0x00102000;
constexpr uint32_t ListAddress = 0x00200000;
constexpr uint32_t MatrixAddress = 0x00280000;
constexpr uint32_t ColorImage = 0x00300000;
// The two matrix flags ORed together, giving 6, so that the F3DEX2 matrix command loads the
// projection rather than multiplying into it.
constexpr uint32_t G_MTX_PROJECTION_LOAD = 0x04 | 0x02;

// Records what the door's task hooks see, and makes the writes a task observer may make.
struct RecordingObserver : Prism::TaskObserver {
    // Records the start and the list address, then uses each write a task observer may make. The
    // group read back through topTransformGroup(true) shows the write took effect within the same
    // call, and the split state set here is what the first test later finds in hostSplit.
    void taskBegin(Prism::TaskAccess &task, uint32_t displayList) override {
        events.push_back("begin");
        beginList = displayList;
        Prism::TransformGroupCall group;
        group.id = 7;
        group.projection = true;
        for (uint8_t &setting : group.settings) setting = 0;
        task.setTransformGroup(group);
        groupSeen = task.topTransformGroup(true).id;
        task.setGameFrameRate(30);
        task.setSplitState(true, true);
    }
    // Records each command's opcode, the top byte of w0. The projection is copied only once, on
    // the first command after 0xDA, because the load has not run while 0xDA itself is being
    // announced.
    void command(Prism::TaskAccess &task, const Prism::DisplayListCommand &command) override {
        events.push_back("command");
        commands.push_back(command.w0 >> 24);
        // The projection load has run by the time the next command is announced.
        if (loadSeen && projection.empty()) {
            const float *top = task.projectionMatrix();
            projection.assign(top, top + 16);
        }
        // Set after the copy above, so the copy happens on the following command, once the load
        // has run.
        if ((command.w0 >> 24) == 0xDA) loadSeen = true;
        EXPECT_EQ(task.currentCommand().w0, command.w0);
    }
    void taskEnd(Prism::TaskAccess &) override { events.push_back("end"); }

    // Event names in the order the hooks ran; the first test expects "begin" first and "end" last.
    std::vector<std::string> events;
    std::vector<uint32_t> commands;
    // Empty until the command after the matrix load; the first test then expects 16 floats.
    std::vector<float> projection;
    uint32_t beginList = 0;
    uint32_t groupSeen = 0;
    bool loadSeen = false;
};

// Counts only captures that carry data at the 64x48 size requested in creation.capture. The
// counter is atomic because frameCaptured runs on the present thread while the test thread reads
// it.
struct CountingFrames : Prism::FrameObserver {
    void frameCaptured(const Prism::FrameCapture &capture) override {
        if (capture.data != nullptr && capture.width == 64 && capture.height == 48) frames.fetch_add(1);
    }
    std::atomic<uint32_t> frames{0};
};

class RendererDoorTest : public ::testing::Test {
protected:
    // Order matters: the display check and window come first, then RDRAM with the microcode
    // written into it. The microcode rows are hashed from those same bytes, and only then is the
    // renderer created over the window and RDRAM.
    void SetUp() override {
        ASSERT_TRUE(lattice::test::sdlVideoReady()) << "SDL video needs a display (run under xvfb-run): "
                                                   << SDL_GetError();
        window = SDL_CreateWindow("prism door", 0, 0, 320, 240, SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        rdram = dlb_rdram_create(RdramSize);
        ASSERT_NE(rdram, nullptr);
        resources = std::filesystem::path(::testing::TempDir()) / "prism-door-resources";
        std::filesystem::create_directories(resources);
        // The hashes below are taken over the same sizes written here, 0x1000 bytes of text and
        // 0x800 of data, so each row's size and hash match what is in RDRAM.
        fixtures::writeMicrocodeSegment(rdram, UcodeText, 0x1000, 0x1000);
        fixtures::writeMicrocodeSegment(rdram, UcodeData, 0x800, 0x2000);
        std::ofstream(resources / "microcode.txt")
            << fixtures::microcodeRow(true, 0x1000, XXH3_64bits(rdram + UcodeText, 0x1000), {"F3DEX2.fifo 2.08"})
            << fixtures::microcodeRow(false, 0x800, XXH3_64bits(rdram + UcodeData, 0x800), {"F3DEX2.fifo 2.08"});

        Prism::RendererCreation creation;
        ASSERT_TRUE(vurk::platform::native_window(window, creation.window)) << SDL_GetError();
        creation.rdram = rdram;
        creation.rdramSize = RdramSize;
        // The renderer gets pointers into vi rather than copies of the values, so a later write
        // such as vi[1] = ... is seen at the next updateScreen.
        for (int i = 0; i < 14; i++) creation.viRegisters[i] = &vi[i];
        creation.resourcesPath = resources;
        creation.settings.user.graphicsAPI = Prism::GraphicsAPI::Vulkan;
        creation.settings.enhancement.presentationMode = Prism::PresentationMode::PresentEarly;
        creation.taskObserver = &observer;
        creation.frameObserver = &frames;
        // Interval 1 at 64x48: the first test checks capture().interval == 1, and CountingFrames
        // counts only frames of this size.
        creation.capture = {1, 64, 48};
        // The lambda holds its own copy of the shared_ptr, so the validation log lives as long as
        // the factory does. Any API other than Vulkan gets no interface.
        creation.interfaceFactory = [log = validation](Prism::GraphicsAPI api) -> std::unique_ptr<lattice::RenderInterface> {
            if (api != Prism::GraphicsAPI::Vulkan) return nullptr;
            return lattice::test::createValidatedInterface(log);
        };
        Prism::Renderer::Created created = Prism::Renderer::create(creation);
        ASSERT_EQ(created.error, Prism::SetupResult::Success);
        EXPECT_EQ(created.chosenAPI, Prism::GraphicsAPI::Vulkan);
        renderer = std::move(created.renderer);
    }
    // Shutdown comes before RDRAM and the window are freed, because the renderer was created over
    // both. The validation log is read last, so errors raised during shutdown are counted too.
    void TearDown() override {
        if (renderer != nullptr) renderer->shutdown();
        renderer.reset();
        if (rdram != nullptr) dlb_rdram_destroy(rdram);
        if (window != nullptr) SDL_DestroyWindow(window);
        std::filesystem::remove_all(resources);
        EXPECT_TRUE(lattice::test::noValidationErrors(validation->take()));
    }

    // A list that loads a projection matrix and fills the 320x240 16-bit colour image; otherModeH
    // may add bits to the fill mode's other mode.
    void submitFillTask(uint32_t otherModeH = 0x382C30) {
        // A diagonal of 2, 3, 1, 1, so that elements 0 and 5 of the loaded projection can be
        // checked as 2 and 3.
        const float scale[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        DlbBuilder b;
        dlb_init(&b, rdram, RdramSize, ListAddress);
        dlb_put_matrix(&b, MatrixAddress, scale);
        dlb_f3dex2_matrix(&b, MatrixAddress, G_MTX_PROJECTION_LOAD);
        // siz 2 is 16-bit, at a width of 320, the same picture the fixture's VI registers show.
        dlb_rdp_color_image(&b, 0, 2, 320, ColorImage);
        // Scissor corners are in quarter pixels: 320 << 2 = 1280 and 240 << 2 = 960.
        dlb_rdp_scissor(&b, 0, 0, 0, 320 << 2, 240 << 2);
        dlb_rdp_other_mode(&b, otherModeH, 0);
        dlb_rdp_fill_color(&b, 0xF801F801);
        // The lower-right corner is inclusive in fill mode, so 319 and 239 cover the whole 320x240
        // image.
        dlb_rdp_fill_rect(&b, 0, 0, 319 << 2, 239 << 2);
        dlb_rdp_full_sync(&b);
        dlb_f3dex2_end_display_list(&b);
        // The first test reads the observer as soon as this returns, with no wait, so the task's
        // hooks have run by then.
        renderer->submitTask({UcodeText, UcodeData, ListAddress});
    }

    SDL_Window *window = nullptr;
    uint8_t *rdram = nullptr;
    // A VI showing a 320x240 16-bit picture at the colour image.
    uint32_t vi[14] = {0x3202, ColorImage, 320, 2, 0, 0x3E52239, 0x20D, 0xC15, 0xC150C15, 0x6C02EC, 0x2501FF,
                       0xE0204, 0x200, 0x400};
    std::filesystem::path resources;
    RecordingObserver observer;
    CountingFrames frames;
    std::shared_ptr<lattice::test::ValidationLog> validation = std::make_shared<lattice::test::ValidationLog>();
    std::unique_ptr<Prism::Renderer> renderer;
};

TEST_F(RendererDoorTest, ATasksStepsRunInOrderAndTheObserversWritesReachTheRenderer) {
    submitFillTask();
    Prism::Application &app = Prism::applicationOf(*renderer);

    ASSERT_GE(observer.events.size(), 3u);
    EXPECT_EQ(observer.events.front(), "begin");
    EXPECT_EQ(observer.events.back(), "end");
    EXPECT_EQ(observer.beginList, ListAddress);
    EXPECT_EQ(observer.commands.front(), 0xDAu) << "the matrix load is announced first";
    EXPECT_EQ(observer.commands.back(), 0xDFu) << "the end of the list last";
    ASSERT_EQ(observer.projection.size(), 16u);
    EXPECT_EQ(observer.projection[0], 2.0f);
    EXPECT_EQ(observer.projection[5], 3.0f);
    EXPECT_EQ(observer.groupSeen, 7u);
    // Both values are 1 because taskBegin called setSplitState(true, true).
    EXPECT_EQ(app.sharedResources->hostSplit.split_wide_active.load(), 1);
    EXPECT_EQ(app.sharedResources->hostSplit.hud_task_seen.load(), 1);

    // The dummy workload is one more workload; in "Present Early" its full sync presents the
    // colour image the VI showed last (its origin one row past the image's start), and the
    // present thread's captures at 64x48 every frame reach the frame observer.
    vi[1] = ColorImage + 320 * 2;
    renderer->updateScreen(true, false);
    renderer->submitDummyWorkload(ColorImage);
    // Two workloads: the fill task submitted above and the dummy.
    EXPECT_EQ(renderer->statistics().workloads, 2u);
    for (int i = 0; i < 4; i++) {
        // Alternates the origin between ColorImage and 0x40000 bytes past it, so consecutive
        // updates never see the same origin.
        vi[1] = ColorImage + uint32_t(i % 2) * 0x40000;
        renderer->updateScreen(true, false);
    }
    // Waits for idle so that captures still in flight on the present thread are counted before the
    // check.
    renderer->waitForIdle();
    EXPECT_GT(frames.frames.load(), 0u);
    EXPECT_EQ(renderer->capture().interval, 1u);
}

// One row per field of the settings value that the renderer reads after set-up: changed, handed
// over, and the next task's workload finds it where its reader looks.
TEST_F(RendererDoorTest, EachSettingReachesItsReaderByTheNextWorkload) {
    using User = Prism::UserConfiguration;
    // The reader functions look directly at the application's shared resources and State, the
    // places the workload thread reads each value from.
    Prism::Application &app = Prism::applicationOf(*renderer);
    struct Row {
        const char *field;
        void (*change)(Prism::RendererSettings &);
        bool (*read)(Prism::Application &);
    };
    const Row rows[] = {
        {"resolution", [](auto &s) { s.user.resolution = User::Resolution::Manual; },
         [](auto &a) { return a.sharedResources->userConfig.resolution == User::Resolution::Manual; }},
        {"resolutionMultiplier", [](auto &s) { s.user.resolutionMultiplier = 3.0; },
         [](auto &a) { return a.sharedResources->userConfig.resolutionMultiplier == 3.0; }},
        {"downsampleMultiplier", [](auto &s) { s.user.downsampleMultiplier = 2; },
         [](auto &a) { return a.sharedResources->userConfig.downsampleMultiplier == 2; }},
        {"antialiasing", [](auto &s) { s.user.antialiasing = User::Antialiasing::MSAA4X; },
         [](auto &a) { return a.sharedResources->userConfig.antialiasing == User::Antialiasing::MSAA4X; }},
        {"filtering", [](auto &s) { s.user.filtering = User::Filtering::Linear; },
         [](auto &a) { return a.sharedResources->userConfig.filtering == User::Filtering::Linear; }},
        {"aspectRatio", [](auto &s) { s.user.aspectRatio = User::AspectRatio::Expand; },
         [](auto &a) { return a.sharedResources->userConfig.aspectRatio == User::AspectRatio::Expand; }},
        {"aspectTarget", [](auto &s) { s.user.aspectTarget = 2.0; },
         [](auto &a) { return a.sharedResources->userConfig.aspectTarget == 2.0; }},
        {"extAspectRatio", [](auto &s) { s.user.extAspectRatio = User::AspectRatio::Manual; },
         [](auto &a) { return a.sharedResources->userConfig.extAspectRatio == User::AspectRatio::Manual; }},
        {"extAspectTarget", [](auto &s) { s.user.extAspectTarget = 2.5; },
         [](auto &a) { return a.sharedResources->userConfig.extAspectTarget == 2.5; }},
        {"upscale2D", [](auto &s) { s.user.upscale2D = User::Upscale2D::All; },
         [](auto &a) { return a.state->context.userConfiguration->upscale2D == User::Upscale2D::All; }},
        {"threePointFiltering", [](auto &s) { s.user.threePointFiltering = false; },
         [](auto &a) { return !a.state->context.userConfiguration->threePointFiltering; }},
        {"refreshRate", [](auto &s) { s.user.refreshRate = User::RefreshRate::Manual; },
         [](auto &a) { return a.sharedResources->userConfig.refreshRate == User::RefreshRate::Manual; }},
        {"refreshRateTarget", [](auto &s) { s.user.refreshRateTarget = 30; },
         [](auto &a) { return a.sharedResources->userConfig.refreshRateTarget == 30; }},
        {"developerMode", [](auto &s) { s.user.developerMode = true; },
         [](auto &a) { return a.state->options.developerMode; }},
        {"renderToRAM", [](auto &s) { s.emulator.renderToRAM = false; },
         [](auto &a) { return !a.state->options.renderToRam; }},
        {"copyWithGPU", [](auto &s) { s.emulator.copyWithGPU = false; },
         [](auto &a) { return !a.state->options.copyWithGpu; }},
        {"presentationMode", [](auto &s) { s.enhancement.presentationMode = Prism::PresentationMode::Console; },
         [](auto &a) { return a.sharedResources->enhancementConfig.presentationMode == Prism::PresentationMode::Console; }},
        {"fixRectLR", [](auto &s) { s.enhancement.fixRectLR = false; },
         [](auto &a) { return !a.state->options.fixRectLRWithScissor; }},
        {"forceBranch", [](auto &s) { s.enhancement.forceBranch = true; },
         [](auto &a) { return a.state->options.forceBranch; }},
        {"fixBilerpMismatch", [](auto &s) { s.enhancement.fixBilerpMismatch = false; },
         [](auto &a) { return !a.state->options.fixBilerpMismatch; }},
        {"framebufferFastPath", [](auto &s) { s.enhancement.framebufferFastPath = false; },
         [](auto &a) { return !a.state->options.framebufferFastPath; }},
    };
    // Each row starts from renderer->settings(), which already holds the earlier rows' changes.
    // Changes therefore accumulate; for example, resolutionMultiplier is still 3.0 when the
    // version check at the end runs.
    for (const Row &row : rows) {
        Prism::RendererSettings settings = renderer->settings();
        row.change(settings);
        // Proves the row really changes something; without this check, a value already in place
        // would pass the final check vacuously.
        ASSERT_FALSE(row.read(app)) << row.field << " already holds the new value";
        ASSERT_TRUE(renderer->applySettings(settings, false)) << row.field;
        // The new value only arrives with the next workload, and waitForIdle lets the workload
        // thread take it before it is read.
        submitFillTask();
        renderer->waitForIdle();
        EXPECT_TRUE(row.read(app)) << row.field;
        EXPECT_TRUE(app.sharedResources->userConfigApplied) << row.field << ": the workload thread took the value";
    }

    Prism::RendererSettings older = renderer->settings();
    // A version one above CurrentVersion must be refused as a whole, leaving the multiplier at the
    // 3.0 an earlier row set.
    older.version = Prism::RendererSettings::CurrentVersion + 1;
    older.user.resolutionMultiplier = 5.0;
    EXPECT_FALSE(renderer->applySettings(older, false)) << "a value of another version is refused";
    EXPECT_EQ(renderer->settings().user.resolutionMultiplier, 3.0);
}

// What the full sync handed over of each workload, taken on the graphics thread as it commits.
struct Committed {
    // The settings snapshot the workload was built with. Two workloads built under different
    // values hold different pointers.
    std::shared_ptr<const Prism::RendererSettings> settings;
    uint32_t videoWidth = 0;
    uint32_t videoHeight = 0;
    bool lodScaled = false;
};

// Installed as the State's workload sink, with user pointing at the test's vector. lodScaled is
// true if any of the workload's render params has bit 28 set. The tests read the vector only after
// waitForIdle.
void recordCommitted(void *user, Prism::Workload &workload) {
    Committed committed{workload.settings, workload.videoWidth, workload.videoHeight, false};
    for (const Prism::RenderParams &params : workload.renderParams) {
        committed.lodScaled = committed.lodScaled || (params.flags & (1u << 28)) != 0;
    }
    static_cast<std::vector<Committed> *>(user)->push_back(committed);
}

// One row per setting read live while the game runs: changed between two workloads, the first
// was built with the old value and the second with the new, and the new value has its effect.
TEST_F(RendererDoorTest, ALiveSettingChangedBetweenTwoWorkloadsReachesOnlyTheSecond) {
    Prism::Application &app = Prism::applicationOf(*renderer);
    std::vector<Committed> committed;
    // Cleared at the end of the test, because committed is a local vector that a later workload
    // must not push into.
    app.state->workloadSink = &recordCommitted;
    app.state->workloadSinkUser = &committed;
    // The fill with texture LOD on in its other mode, so that LOD scaling shows in its flags.
    const uint32_t lodOn = 0x382C30 | (1u << 16);
    struct Row {
        const char *field;
        void (*change)(Prism::RendererSettings &);
        bool (*effect)(Prism::Application &, const Committed &);
    };
    const Row rows[] = {
        {"scaleLOD", [](auto &s) { s.enhancement.scaleLOD = 1; },
         [](auto &, const Committed &c) { return c.lodScaled; }},
        {"reinterpretationFixULS", [](auto &s) { s.enhancement.reinterpretationFixULS = 0; },
         [](auto &a, const Committed &) { return !a.state->options.reinterpretFixUls; }},
        {"postBlendNoise", [](auto &s) { s.emulator.postBlendNoise = false; },
         [](auto &, const Committed &c) { return !c.settings->emulator.postBlendNoise; }},
        {"postBlendNoiseNegative", [](auto &s) { s.emulator.postBlendNoiseNegative = true; },
         [](auto &, const Committed &c) { return c.settings->emulator.postBlendNoiseNegative; }},
        {"removeBlackBorders", [](auto &s) { s.enhancement.removeBlackBorders = 0; },
         [](auto &a, const Committed &) {
             // enhancementConfig is read under the shared resources' mutex.
             std::lock_guard lock(a.sharedResources->mutex);
             return a.sharedResources->enhancementConfig.removeBlackBorders == 0;
         }},
        {"idleWorkActive", [](auto &s) { s.user.idleWorkActive = false; },
         [](auto &, const Committed &c) { return !c.settings->user.idleWorkActive; }},
    };
    for (const Row &row : rows) {
        // Each row commits exactly two workloads, the first under the old value and the second
        // under the new one.
        committed.clear();
        submitFillTask(lodOn);
        Prism::RendererSettings settings = renderer->settings();
        row.change(settings);
        ASSERT_TRUE(renderer->applySettings(settings, false)) << row.field;
        submitFillTask(lodOn);
        renderer->waitForIdle();
        ASSERT_EQ(committed.size(), 2u) << row.field;
        EXPECT_NE(committed[0].settings, committed[1].settings) << row.field << ": one snapshot per value";
        // Some rows read their effect from live application state instead of the committed record,
        // so the first commit shows the effect too. This check therefore fails only when the first
        // shows the effect and both workloads share one snapshot.
        EXPECT_FALSE(row.effect(app, committed[0]) && committed[0].settings == committed[1].settings) << row.field;
        EXPECT_TRUE(row.effect(app, committed[1])) << row.field;
    }
    app.state->workloadSink = nullptr;
}

// A 640x480 interlaced VI (half the vertical scale of the 240-line picture) gives the next
// workload a 640x480 video size, which the output frame's scale is worked out from.
TEST_F(RendererDoorTest, AHighResolutionViSetsTheWorkloadsVideoSize) {
    Prism::Application &app = Prism::applicationOf(*renderer);
    std::vector<Committed> committed;
    app.state->workloadSink = &recordCommitted;
    app.state->workloadSinkUser = &committed;
    // A width of 640 instead of the fixture's 320, with the control word and several timing and
    // scale registers changed as well.
    const uint32_t highResolution[14] = {0x3242, ColorImage, 640, 2, 0, 0x3E52239, 0x20C, 0xC15, 0xC150C15,
                                         0x6C02EC, 0x2101FF, 0xE0204, 0x400, 0x800};
    // Written through the array the renderer holds pointers into. updateScreen then reads it
    // before the task is submitted, so that task's workload carries the new video size.
    std::memcpy(vi, highResolution, sizeof(vi));
    renderer->updateScreen(true, false);
    submitFillTask();
    renderer->waitForIdle();
    // Cleared before the assertions, so a failing ASSERT that returns early cannot leave the sink
    // pointing at the local vector.
    app.state->workloadSink = nullptr;
    ASSERT_EQ(committed.size(), 1u);
    EXPECT_EQ(committed[0].videoWidth, 640u);
    EXPECT_EQ(committed[0].videoHeight, 480u);
}

} // namespace
