// The renderer's door: the one header the host includes. The host creates a Renderer on its
// graphics thread from one creation value, then submits graphics tasks, dummy workloads and
// screen updates on that thread, applies settings, switches full screen and reads a statistics
// snapshot. Everything behind the door (the display-list state, the RSP and RDP, the queues and
// their threads) is reached only through these calls and the two observers below, so the host
// never holds a pointer into the renderer's internals.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/window.h"

namespace lattice {
class RenderInterface;
class RenderDevice;
class RenderCommandList;
class RenderFramebuffer;
} // namespace lattice

namespace Prism {

// The graphics API in the renderer's one numbering; the host converts to its own only where a
// file, the command line or the runtime's interface names it.
enum class GraphicsAPI : int32_t { D3D12 = 0, Vulkan = 1, Metal = 2, Automatic = 3 };

// The persistent settings (the renderer's own file keeps them under "configuration").
struct UserConfiguration {
    using GraphicsAPI = Prism::GraphicsAPI;
    enum class Resolution : int32_t { Original = 0, WindowIntegerScale = 1, Manual = 2 };
    enum class Antialiasing : int32_t { None = 0, MSAA2X = 1, MSAA4X = 2, MSAA8X = 3 };
    enum class Filtering : int32_t { Nearest = 0, Linear = 1, AntiAliasedPixelScaling = 2 };
    enum class AspectRatio : int32_t { Original = 0, Expand = 1, Manual = 2 };
    enum class Upscale2D : int32_t { Original = 0, ScaledOnly = 1, All = 2 };
    enum class RefreshRate : int32_t { Original = 0, Display = 1, Manual = 2 };
    enum class InternalColorFormat : int32_t { Standard = 0, High = 1, Automatic = 2 };
    enum class HardwareResolve : int32_t { Disabled = 0, Enabled = 1, Automatic = 2 };

    static constexpr double DefaultAspectTarget = double(16.0f / 9.0f);

    GraphicsAPI graphicsAPI = GraphicsAPI::Automatic;
    Resolution resolution = Resolution::WindowIntegerScale;
    int32_t displayBuffering = 0;
    Antialiasing antialiasing = Antialiasing::None;
    double resolutionMultiplier = 2.0;
    int32_t downsampleMultiplier = 1;
    Filtering filtering = Filtering::AntiAliasedPixelScaling;
    AspectRatio aspectRatio = AspectRatio::Original;
    double aspectTarget = DefaultAspectTarget;
    AspectRatio extAspectRatio = AspectRatio::Original;
    double extAspectTarget = DefaultAspectTarget;
    Upscale2D upscale2D = Upscale2D::ScaledOnly;
    bool threePointFiltering = true;
    RefreshRate refreshRate = RefreshRate::Original;
    int32_t refreshRateTarget = 60;
    InternalColorFormat internalColorFormat = InternalColorFormat::Automatic;
    HardwareResolve hardwareResolve = HardwareResolve::Automatic;
    bool idleWorkActive = true;
    bool developerMode = false;

    // Clamps every field into its range; false only when Metal had to become Automatic.
    bool validate();
    uint32_t msaaSampleCount() const;
};

// Emulation switches, not kept between runs.
struct EmulatorConfiguration {
    bool postBlendNoise = true;
    bool postBlendNoiseNegative = false;
    bool renderToRAM = true;
    bool copyWithGPU = true;
};

enum class PresentationMode : int32_t { Console = 0, SkipBuffering = 1, PresentEarly = 2 };

// Enhancement switches, not kept between runs.
struct EnhancementConfiguration {
    uint32_t reinterpretationFixULS = 1;
    PresentationMode presentationMode = PresentationMode::SkipBuffering;
    uint32_t removeBlackBorders = 1;
    bool fixRectLR = true;
    bool forceBranch = false;
    bool fixBilerpMismatch = true;
    bool framebufferFastPath = true;
    uint32_t scaleLOD = 0;
};

// Every setting the renderer renders with, as one value: the host hands a whole value over, the
// renderer applies it between two workloads and each workload renders with the snapshot it was
// stamped with, so no frame mixes two settings.
struct RendererSettings {
    // Raised whenever a field changes meaning, so that a value kept by an older host is refused.
    static constexpr uint32_t CurrentVersion = 1;
    uint32_t version = CurrentVersion;
    UserConfiguration user;
    EmulatorConfiguration emulator;
    EnhancementConfiguration enhancement;
};

enum class SetupResult : int32_t {
    Success = 0,
    DynamicLibrariesNotFound = 1,
    InvalidGraphicsAPI = 2,
    GraphicsAPINotFound = 3,
    GraphicsDeviceNotFound = 4,
};

// What the frame capture receives on the present thread; the pixels are B8G8R8A8, rows rowPitch
// apart, valid only during the call.
struct FrameCapture {
    const uint8_t *data = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t rowPitch = 0;
    uint64_t frameIndex = 0;
    bool presented = false;
    uint32_t viAddress = 0;
    uint32_t viWidth = 0;
    uint32_t viHeight = 0;
    uint8_t viPixelSize = 0;
};

// The menus' drawing: init once the device exists, draw over each presented frame, deinit at
// teardown.
struct UiHookSet {
    void (*init)(lattice::RenderInterface *, lattice::RenderDevice *) = nullptr;
    void (*draw)(lattice::RenderCommandList *, lattice::RenderFramebuffer *) = nullptr;
    void (*deinit)() = nullptr;
};

// A transform group as the interpolation tags matrices: an id and per-component modes (position,
// rotation, scale, skew, perspective, vertices, texture coordinates, tile, look-at, ordering,
// aspect, editing).
struct TransformGroupCall {
    uint32_t id = 0xFFFFFFFF;
    bool push = false;
    bool projection = false;
    uint8_t decompose = 1;
    uint8_t settings[12] = {2, 2, 2, 2, 2, 0, 0, 2, 2, 1, 0, 0};
    bool byAddress1 = false;
    bool byAddress2 = false;
};

// One display-list command as the processor is about to run it.
struct DisplayListCommand {
    uint32_t address = 0; // an RDRAM offset
    uint32_t w0 = 0;
    uint32_t w1 = 0;
};

class State;
struct Application;

// What a task observer may read of the task being parsed and the few things it may change. Valid
// only inside the observer's calls, on the graphics thread.
class TaskAccess {
public:
    TaskAccess(State &state, const DisplayListCommand *command) : state_(state), command_(command) {}

    // A segmented address resolved through the RSP's segment table, masked into RDRAM.
    uint32_t fromSegmented(uint32_t address) const;
    // The top of the projection and modelview stacks, 16 floats row-major; their depths.
    const float *projectionMatrix() const;
    const float *modelViewMatrix() const;
    int32_t projectionStackSize() const;
    int32_t modelViewStackSize() const;
    // Entry i (0 the bottom) of each stack; null past its depth.
    const float *projectionMatrixAt(int32_t index) const;
    const float *modelViewMatrixAt(int32_t index) const;
    // The group on top of either stack's group stack.
    TransformGroupCall topTransformGroup(bool projection) const;
    // The command running now (the one the observer's command call announced last).
    DisplayListCommand currentCommand() const;

    // The only writes a task observer makes.
    void setTransformGroup(const TransformGroupCall &call);
    void setGameFrameRate(uint16_t rate);
    // The host's split-screen decision of this task, which the framebuffer renderer reads.
    void setSplitState(bool wideActive, bool hudTaskSeen);

private:
    State &state_;
    const DisplayListCommand *command_;
};

// The host's per-task hooks; all three run on the graphics thread inside submitTask.
class TaskObserver {
public:
    virtual ~TaskObserver() = default;
    // After the RSP was reset and the task's microcode loaded, before the parse.
    virtual void taskBegin(TaskAccess &task, uint32_t displayList) {
        (void)task;
        (void)displayList;
    }
    // Before each command of the parse runs.
    virtual void command(TaskAccess &task, const DisplayListCommand &command) {
        (void)task;
        (void)command;
    }
    // After the parse.
    virtual void taskEnd(TaskAccess &task) { (void)task; }
};

// Capture settings the present thread reads; a frame observer may change them between frames.
struct CaptureSettings {
    uint32_t interval = 0; // every n-th presented frame is captured; 0: only on request
    uint32_t width = 0;    // the capture's size; 0 by 0 captures nothing
    uint32_t height = 0;
};

// The host's hook on the present thread: every captured frame, in present order.
class FrameObserver {
public:
    virtual ~FrameObserver() = default;
    virtual void frameCaptured(const FrameCapture &capture) = 0;
};

// Everything the renderer is created with. The pointers lie in the host's memory and outlive the
// renderer.
struct RendererCreation {
    // The host's window and the id of the thread that pumps its events; no window: the renderer
    // opens its own.
    vurk::platform::NativeWindow window;
    uint32_t windowThreadId = 0;
    uint8_t *rdram = nullptr;
    // The bytes of RDRAM the renderer may read.
    uint32_t rdramSize = 0x800000;
    // status, origin, width, interrupt line, current line, burst, v-sync, h-sync, leap, h-start,
    // v-start, v-burst, x-scale, y-scale: the VI snapshot each screen update shows.
    const uint32_t *viRegisters[14] = {};
    // Where "microcode.txt" lies.
    std::filesystem::path resourcesPath;
    RendererSettings settings;
    bool fullScreen = false;
    CaptureSettings capture;
    FrameObserver *frameObserver = nullptr;
    TaskObserver *taskObserver = nullptr;
    UiHookSet uiHooks;
    // Makes the graphics interface of an API, null when the API cannot be had; unset, the
    // platform's own. Tests put a validated one here.
    std::function<std::unique_ptr<lattice::RenderInterface>(GraphicsAPI)> interfaceFactory;
};

// One graphics task: addresses as RDRAM offsets.
struct GraphicsTask {
    uint32_t ucodeText = 0;
    uint32_t ucodeData = 0;
    uint32_t displayList = 0;
};

// What the renderer shows of itself; a copy, safe to read on any thread's behalf.
struct RendererStatistics {
    GraphicsAPI chosenAPI = GraphicsAPI::Vulkan;
    // The sample count in force after set-up checked what the device supports.
    uint32_t msaaSampleCount = 1;
    UserConfiguration::RefreshRate refreshRate = UserConfiguration::RefreshRate::Original;
    // The render threads' view: the scale the workload thread worked out, the swap chain's size
    // and rate, and the aspect they render with.
    float resolutionScaleX = 1.0f;
    float resolutionScaleY = 1.0f;
    uint32_t swapChainWidth = 0;
    uint32_t swapChainHeight = 0;
    uint32_t displayRefreshRate = 0;
    UserConfiguration::AspectRatio aspectRatio = UserConfiguration::AspectRatio::Original;
    double aspectTarget = UserConfiguration::DefaultAspectTarget;
    // Frames the present thread composed, and those it put in the window.
    uint64_t presentedFrames = 0;
    uint64_t windowPresents = 0;
    // Workloads built so far (each task's full syncs and each dummy workload).
    uint64_t workloads = 0;
};

class Renderer {
public:
    struct Created {
        std::unique_ptr<Renderer> renderer; // null unless error is Success
        SetupResult error = SetupResult::Success;
        GraphicsAPI chosenAPI = GraphicsAPI::Vulkan;
    };

    // Builds the renderer on the calling thread, which becomes its graphics thread. Anything but
    // Success has printed its reason.
    static Created create(const RendererCreation &creation);
    ~Renderer();
    Renderer(const Renderer &) = delete;
    Renderer &operator=(const Renderer &) = delete;

    // The graphics thread's calls.
    // One task: the RSP reset, the microcode loaded, the observer's begin, the parse, its end.
    void submitTask(const GraphicsTask &task);
    // One workload that fills a 16-bit 320 x 240 colour image at colorImage with colour 0.
    void submitDummyWorkload(uint32_t colorImage);
    // One VI screen update; present says whether the frame reaches the window, menuOverlay
    // whether the menus are drawn over it.
    void updateScreen(bool present, bool menuOverlay);
    // The whole value in force from the next workload on; discardFramebuffers asks the render
    // threads for new targets (a new size, aspect or sample count). An older version is refused.
    bool applySettings(const RendererSettings &settings, bool discardFramebuffers);
    void setFullScreen(bool fullScreen);
    // Returns once the render threads have consumed everything submitted.
    void waitForIdle();
    // Stops the render threads and releases the GPU objects; nothing but the destructor follows.
    void shutdown();

    // Any thread.
    RendererStatistics statistics() const;
    // The settings the next workload renders with.
    RendererSettings settings() const;
    // The capture size and interval, read by the present thread at its next frame.
    void setCapture(const CaptureSettings &capture);
    CaptureSettings capture() const;
    // Captures the next presented frame whatever the interval.
    void requestCapture();

private:
    struct Impl;
    explicit Renderer(std::unique_ptr<Impl> impl);
    // The renderer's own tests and tools reach the application through prism/renderer_internal.h,
    // which the host may not include.
    friend Application &applicationOf(Renderer &renderer);
    std::unique_ptr<Impl> impl_;
};

} // namespace Prism
