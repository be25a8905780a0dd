// The door's side of the renderer: the application with its host stand-ins, the order of a task's
// steps, and the copies the statistics snapshot takes. Everything here runs on the graphics thread
// unless its comment says otherwise.
#include "prism/renderer.h"
#include "prism/renderer_internal.h"

#include <atomic>
#include <mutex>

#include "lattice/render_interface.h"
#include "prism/application.h"
#include "prism/display_list_processor.h"
#include "prism/queue_shared_state.h"
#include "prism/rdp.h"
#include "prism/rsp.h"
#include "prism/state.h"

namespace Prism {

namespace {

// The MI interrupt word the renderer raises bits in; the host's runtime sends the game's SP and
// DP messages itself when a task returns, so nobody is told.
void checkNoInterrupts() {}

} // namespace

// Members are destroyed in reverse order, so application goes before the header, memories and
// registers its core record points at.
struct Renderer::Impl {
    // Stand-ins for the cartridge header, the RSP memories, and the MI interrupt word followed by
    // the eight DP command registers: the application's core record points at them.
    uint8_t header[64] = {};
    uint8_t dmem[4096] = {};
    uint8_t imem[4096] = {};
    // Index 0 is the MI interrupt word and indices 1 to 8 are the DP registers, matching the
    // pointers create hands to the core record.
    uint32_t registers[9] = {};
    std::unique_ptr<Application> application;
    TaskObserver *taskObserver = nullptr;
    FrameObserver *frameObserver = nullptr;
    // The settings value last handed over, as the host asked for it; any thread may read it
    // through settings().
    mutable std::mutex settingsMutex;
    RendererSettings settings;
    // What is in force of it once set-up checked the device: the sample count can be lower.
    std::atomic<uint32_t> sampleCount{1};
    // The command being traced. Each TaskAccess keeps a pointer to it, so observers see the latest
    // command through an access made earlier.
    DisplayListCommand currentCommand;
    // Lets shutdown end the application only once.
    bool ended = false;

    // Installed by create only when a task observer is given, so taskObserver is never null here;
    // user is the Impl registered as trace user data.
    static void onCommand(void *user, State *state, uint32_t address, uint32_t w0, uint32_t w1) {
        Impl &impl = *static_cast<Impl *>(user);
        impl.currentCommand = {address, w0, w1};
        TaskAccess access(*state, &impl.currentCommand);
        impl.taskObserver->command(access, impl.currentCommand);
    }
};

Renderer::Renderer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Renderer::~Renderer() = default;

// On a failed setup the result carries the error and chosen API but no renderer, and the Impl with
// its application is destroyed on return.
Renderer::Created Renderer::create(const RendererCreation &creation) {
    auto impl = std::make_unique<Impl>();
    Application::Core core;
    core.window = creation.window;
    core.header = impl->header;
    core.rdram = creation.rdram;
    core.rdramSize = creation.rdramSize;
    core.dmem = impl->dmem;
    core.imem = impl->imem;
    core.miInterrupt = &impl->registers[0];
    for (int i = 0; i < 8; i++) core.dpRegisters[i] = &impl->registers[1 + i];
    // All 14 VI register pointers come from the host unchanged.
    for (int i = 0; i < 14; i++) core.viRegisters[i] = creation.viRegisters[i];
    core.checkInterrupts = checkNoInterrupts;

    // The host's settings are the only ones: the renderer's own file is neither read nor written.
    ApplicationConfiguration config;
    config.appId = "prism";
    config.useUserPath = true;
    config.useConfigurationFile = false;
    config.resourcesPath = creation.resourcesPath;
    impl->application = std::make_unique<Application>(core, config);
    Application &app = *impl->application;
    // The application's own interface factory stays unless the host supplies one.
    if (creation.interfaceFactory) app.interfaceFactory = creation.interfaceFactory;
    app.userConfig = creation.settings.user;
    app.emulatorConfig = creation.settings.emulator;
    app.enhancementConfig = creation.settings.enhancement;
    // UI hooks are installed only when at least one of the three is set.
    if (creation.uiHooks.init != nullptr || creation.uiHooks.draw != nullptr || creation.uiHooks.deinit != nullptr) {
        setUiHooks(creation.uiHooks);
    }

    Created created;
    created.error = app.setup(creation.windowThreadId);
    created.chosenAPI = app.chosenAPI;
    if (created.error != SetupResult::Success) return created;

    // Capture settings and observers are wired only after setup succeeded, since presentQueue is
    // used through a reference.
    PresentQueue &present = *app.presentQueue;
    present.captureWidth = creation.capture.width;
    present.captureHeight = creation.capture.height;
    present.captureInterval = creation.capture.interval;
    if (creation.frameObserver != nullptr) {
        FrameObserver *observer = creation.frameObserver;
        // The lambda captures the observer pointer by value, so the frame observer must outlive
        // the present queue's use of the callback.
        present.captureCallback = [observer](const FrameCapture &capture) { observer->frameCaptured(capture); };
    }
    impl->frameObserver = creation.frameObserver;
    impl->taskObserver = creation.taskObserver;
    if (impl->taskObserver != nullptr) {
        // Tracing is switched on only with a task observer, so tasks without one pay no
        // per-command callback.
        app.displayListProcessor->traceCallback = &Impl::onCommand;
        app.displayListProcessor->traceUserData = impl.get();
    }
    {
        std::lock_guard lock(impl->settingsMutex);
        impl->settings = creation.settings;
    }
    // Set-up lowers a sample count the device cannot do.
    impl->sampleCount.store(app.userConfig.msaaSampleCount());
    app.setFullScreen(creation.fullScreen);
    // The constructor taking an Impl is called with new here rather than through make_unique.
    created.renderer.reset(new Renderer(std::move(impl)));
    return created;
}

// Each task starts from a reset RSP and freshly loaded microcode. The current command is cleared
// before taskBegin, so the observer never sees a command left from the previous task.
void Renderer::submitTask(const GraphicsTask &task) {
    Application &app = *impl_->application;
    State &state = *app.state;
    state.rsp->reset();
    app.displayListProcessor->loadGBI(task.ucodeText, task.ucodeData, true);
    // The access keeps a pointer to currentCommand, so taskEnd sees the last command traced during
    // processing.
    TaskAccess access(state, &impl_->currentCommand);
    impl_->currentCommand = {};
    if (impl_->taskObserver != nullptr) impl_->taskObserver->taskBegin(access, task.displayList);
    app.processDisplayLists(app.core.rdram, task.displayList, 0, true);
    if (impl_->taskObserver != nullptr) impl_->taskObserver->taskEnd(access);
}

void Renderer::submitDummyWorkload(uint32_t colorImage) {
    State &state = *impl_->application->state;
    // The fill is bracketed by display-list timing and ended with fullSync, as a real task's
    // display lists would be.
    state.beginDisplayListTiming();
    // A 16-bit RGBA colour image of 320 by 240 filled with colour 0 in fill mode.
    state.rdp->setColorImage(0, 2, 320, colorImage);
    state.rdp->setOtherMode(0x382C30, 0);
    state.rdp->setFillColor(0);
    state.rdp->fillRect(0, 0, 1280, 960);
    state.fullSync();
    state.endDisplayListTiming();
}

void Renderer::updateScreen(bool present, bool menuOverlay) {
    Application &app = *impl_->application;
    // Both flags are stored before updateScreen so it reads this call's values.
    app.presentQueue->presentEnabled.store(present);
    app.presentQueue->menuOverlay.store(menuOverlay);
    app.updateScreen();
}

// A version mismatch returns false without changing anything. Antialiasing is compared with the
// old settings under the lock before they are overwritten.
bool Renderer::applySettings(const RendererSettings &settings, bool discardFramebuffers) {
    if (settings.version != RendererSettings::CurrentVersion) return false;
    Application &app = *impl_->application;
    bool newSampleCount = false;
    {
        std::lock_guard lock(impl_->settingsMutex);
        newSampleCount = settings.user.antialiasing != impl_->settings.user.antialiasing;
        impl_->settings = settings;
    }
    app.userConfig = settings.user;
    app.emulatorConfig = settings.emulator;
    app.enhancementConfig = settings.enhancement;
    // Display-list options, user config and presentation config are applied in that order.
    // Multisampling is rebuilt only when antialiasing changed, and the sample count is read
    // afterwards because the rebuild can lower it.
    app.applyDisplayListOptions();
    app.updateUserConfig(discardFramebuffers);
    app.updatePresentationConfig();
    if (newSampleCount) app.updateMultisampling();
    impl_->sampleCount.store(app.userConfig.msaaSampleCount());
    return true;
}

void Renderer::setFullScreen(bool fullScreen) { impl_->application->setFullScreen(fullScreen); }

void Renderer::waitForIdle() { impl_->application->waitForIdle(); }

void Renderer::shutdown() {
    // Later calls return at once, so end() runs no more than once.
    if (impl_->ended) return;
    impl_->ended = true;
    impl_->application->end();
}

// Each source is read under its own lock or atomically, so the fields can come from slightly
// different moments. Sources that are null leave their fields at the struct's defaults.
RendererStatistics Renderer::statistics() const {
    const Application &app = *impl_->application;
    RendererStatistics stats;
    stats.chosenAPI = app.chosenAPI;
    stats.msaaSampleCount = impl_->sampleCount.load();
    {
        std::lock_guard lock(impl_->settingsMutex);
        stats.refreshRate = impl_->settings.user.refreshRate;
    }
    if (app.sharedResources != nullptr) {
        QueueSharedState &shared = *app.sharedResources;
        std::lock_guard lock(shared.mutex);
        stats.resolutionScaleX = shared.resolutionScale.x;
        stats.resolutionScaleY = shared.resolutionScale.y;
        stats.swapChainWidth = shared.swapChainWidth;
        stats.swapChainHeight = shared.swapChainHeight;
        stats.displayRefreshRate = shared.swapChainRate;
        stats.aspectRatio = shared.userConfig.aspectRatio;
        stats.aspectTarget = shared.userConfig.aspectTarget;
    }
    if (app.presentQueue != nullptr) {
        stats.presentedFrames = app.presentQueue->frameCounter.load();
        stats.windowPresents = app.presentQueue->presentCounter.load();
    }
    if (app.state != nullptr) stats.workloads = app.state->workloadIdCounter;
    return stats;
}

RendererSettings Renderer::settings() const {
    std::lock_guard lock(impl_->settingsMutex);
    return impl_->settings;
}

// The three values are stored separately, so a concurrent capture() can see a mix of old and new.
void Renderer::setCapture(const CaptureSettings &capture) {
    PresentQueue &present = *impl_->application->presentQueue;
    present.captureWidth.store(capture.width);
    present.captureHeight.store(capture.height);
    present.captureInterval.store(capture.interval);
}

CaptureSettings Renderer::capture() const {
    const PresentQueue &present = *impl_->application->presentQueue;
    // Braced initialisation fills CaptureSettings in member order, so this order must match its
    // declaration.
    return {present.captureInterval.load(), present.captureWidth.load(), present.captureHeight.load()};
}

void Renderer::requestCapture() { impl_->application->presentQueue->captureRequested.store(true); }

// Gives code with access to the Impl a way to reach the application behind the public interface.
Application &applicationOf(Renderer &renderer) { return *renderer.impl_->application; }

uint32_t TaskAccess::fromSegmented(uint32_t address) const { return state_.rsp->fromSegmentedMasked(address); }

const float *TaskAccess::projectionMatrix() const {
    // The top is at size - 1. An empty stack gives -1, which projectionMatrixAt answers with
    // nullptr.
    return projectionMatrixAt(state_.rsp->projectionMatrixStackSize - 1);
}

const float *TaskAccess::modelViewMatrix() const { return modelViewMatrixAt(state_.rsp->modelViewMatrixStackSize - 1); }

int32_t TaskAccess::projectionStackSize() const { return state_.rsp->projectionMatrixStackSize; }

int32_t TaskAccess::modelViewStackSize() const { return state_.rsp->modelViewMatrixStackSize; }

const float *TaskAccess::projectionMatrixAt(int32_t index) const {
    const RSP &rsp = *state_.rsp;
    // Indices outside 0 to size - 1 return nullptr instead of reading the stack.
    if (index < 0 || index >= rsp.projectionMatrixStackSize) return nullptr;
    return rsp.projMatrixStack[index].data();
}

const float *TaskAccess::modelViewMatrixAt(int32_t index) const {
    const RSP &rsp = *state_.rsp;
    if (index < 0 || index >= rsp.modelViewMatrixStackSize) return nullptr;
    return rsp.modelViewMatrixStack[index].data();
}

TransformGroupCall TaskAccess::topTransformGroup(bool projection) const {
    const RSP::TransformGroupStack &stack = projection ? state_.rsp->projectionGroups : state_.rsp->modelViewGroups;
    // With an empty stack the group at index 0 is returned.
    const TransformGroup &group = stack.groups[stack.count > 0 ? stack.count - 1 : 0];
    TransformGroupCall call;
    call.id = group.id;
    call.projection = projection;
    call.decompose = group.decompose;
    for (int i = 0; i < TransformGroup::SettingCount; i++) call.settings[i] = group.settings[i];
    return call;
}

// An access made without a command pointer reports an all-default command.
DisplayListCommand TaskAccess::currentCommand() const { return command_ != nullptr ? *command_ : DisplayListCommand{}; }

void TaskAccess::setTransformGroup(const TransformGroupCall &call) {
    state_.rsp->setTransformGroup(call.id, call.push, call.projection, call.decompose, call.settings, call.byAddress1,
                                  call.byAddress2);
}

void TaskAccess::setGameFrameRate(uint16_t rate) { state_.setGameFrameRate(rate); }

void TaskAccess::setSplitState(bool wideActive, bool hudTaskSeen) {
    // Both flags are stored as 1 or 0 in atomics on the shared host split state.
    HostSplitState &split = state_.context.sharedResources->hostSplit;
    split.split_wide_active.store(wideActive ? 1 : 0);
    split.hud_task_seen.store(hudTaskSeen ? 1 : 0);
}

} // namespace Prism
