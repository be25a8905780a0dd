// What the host's renderer context calls per task, per screen update and when a setting
// changes, and the window's events with the four function keys.
#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "lattice/render_interface.h"
#include "prism/application.h"
#include "prism/display_list_processor.h"
#include "prism/queue_shared_state.h"
#include "prism/raster_shader.h"
#include "prism/render_target_manager.h"
#include "prism/shader_cache.h"
#include "prism/shader_library.h"
#include "prism/state.h"
#include "prism/texture_cache.h"
#include "prism/uber_raster_pipelines.h"
#include "prism/workload_queue.h"

namespace Prism {

namespace {

// Masks of the VI words the screen update keeps, in register order.
constexpr uint32_t ViMasks[14] = {
    0xFFFFFFFF, 0xFFFFFF, 0xFFF, 0x3FF, 0x3FF, 0xFFFFFFFF, 0x3FF,
    0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
};

// The inspector's frame debugger holds the game: no display list is interpreted, and each screen
// update repeats the last frame.
bool debuggerPaused(const State &state) { return state.inspector.frameDebugger.paused != 0; }

// A function key flips a switch that other threads read while the window's thread presses it.
void flip(std::atomic<bool> &value) {
    bool seen = value.load();
    while (!value.compare_exchange_weak(seen, !seen)) {
    }
}

} // namespace

void Application::readViRegisters(uint32_t registers[14]) const {
    for (int i = 0; i < 14; i++) {
        registers[i] = core.viRegisters[i] != nullptr ? *core.viRegisters[i] & ViMasks[i] : 0;
    }
}

void Application::processDisplayLists(uint8_t *rdram, uint32_t dlStartAddress, uint32_t dlEndAddress, bool isHLE) {
    if (debuggerPaused(*state)) {
        state->raiseDpInterrupt();
        if (isHLE) state->raiseSpInterrupt();
        return;
    }
    // An address past RDRAM names no list; the game still gets its interrupt.
    const bool inside = dlStartAddress < core.rdramSize && dlEndAddress <= core.rdramSize;
    auto *first = reinterpret_cast<DisplayList *>(rdram + dlStartAddress);
    if (isHLE) {
        displayListTimer.measure();
        if (inside) displayListProcessor->processDisplayLists(dlStartAddress, first);
        state->raiseSpInterrupt();
    } else if (inside) {
        DisplayList *end = dlEndAddress != 0 ? reinterpret_cast<DisplayList *>(rdram + dlEndAddress) : nullptr;
        displayListProcessor->processRDPLists(dlStartAddress, first, end);
    }
    if (configurationSavePending) {
        bool applied = false;
        {
            std::lock_guard lock(sharedResources->mutex);
            applied = sharedResources->userConfigApplied;
        }
        if (applied) {
            writeUserConfiguration();
            configurationSavePending = false;
        }
    }
}

void Application::updateScreen() {
    appWindow->checkEventFilter();
    screenTimer.measure();
    uint32_t registers[14];
    readViRegisters(registers);
    VI vi;
    std::memcpy(&vi, registers, sizeof(vi));
    state->updateScreen(vi, false);
}

void Application::waitForIdle() {
    workloadQueue->waitForWorkloadId(state->workloadIdCounter);
    presentQueue->waitForPresentId(state->presentIdCounter);
    workloadQueue->syncWithWorker();
    presentQueue->syncWithPresentThread();
    shaderCache->waitForIdle();
    shaderCache->reset();
}

void Application::updateMultisampling() {
    const bool sampleLocations = device->getCapabilities().sampleLocations;
    if (!sampleLocations) return;
    waitForIdle();
    const lattice::RenderMultisampling multisampling = buildMultisampling(userConfig.msaaSampleCount(), sampleLocations);
    shaderLibrary->setupMultisamplingPipelines(renderInterface.get(), device.get(), multisampling);
    shaderCache->setup(device.get(), renderInterface->getCapabilities().shaderFormat, *shaderLibrary, multisampling);
    if (RenderTargetManager *manager = sharedResources->renderTargetManager.get()) {
        std::lock_guard lock(sharedResources->renderTargetMutex);
        manager->reset();
        manager->setMultisampling(multisampling);
    }
    // The workload thread drops its own targets, and the objects that depend on the sample count,
    // before its next workload, once the present thread no longer shows them.
    {
        std::lock_guard lock(sharedResources->mutex);
        sharedResources->discardFramebuffers = true;
    }
    state->updateMultisampling();
    if (UberRasterPipelines *uber = shaderCache->uberPipelines()) uber->waitForPipelineCreation();
}

void Application::updateUserConfig(bool discardFramebuffers) {
    developerModeKeys_.store(userConfig.developerMode);
    sharedResources->publishUserConfig(userConfig, discardFramebuffers);
}

void Application::updatePresentationConfig() {
    std::lock_guard lock(sharedResources->mutex);
    sharedResources->enhancementConfig = enhancementConfig;
}

void Application::setFullScreen(bool fullScreen) {
    if (appWindow != nullptr) appWindow->setFullScreen(fullScreen);
}

bool Application::usesWindowMessageFilter() { return userConfig.developerMode; }

bool Application::sdlEventFilter(SDL_Event *event) {
    // The inspector's own input handling joins here when it lands: under the present queue's
    // inspectorMutex, in developer mode, while no file dialog is open.
    if (event->type == SDL_KEYDOWN) {
        const SDL_Scancode code = event->key.keysym.scancode;
        if (code >= SDL_SCANCODE_F1 && code <= SDL_SCANCODE_F4) {
            handleFunctionKey(uint8_t(code - SDL_SCANCODE_F1));
            return true;
        }
    }
    return false;
}

void Application::handleFunctionKey(uint8_t key) {
    switch (key) {
    case 0:
        if (!developerModeKeys_.load()) {
            std::printf("Inspector is not available: developer mode is not enabled in the configuration.\n");
            std::fflush(stdout);
            return;
        }
        if (presentQueue == nullptr) return;
        {
            std::lock_guard lock(presentQueue->inspectorMutex);
            if (presentQueue->inspector == nullptr) {
                presentQueue->inspector = std::make_unique<Inspector>();
                inspectorOpened = true;
            } else {
                presentQueue->inspector.reset();
            }
        }
        return;
    case 2:
        if (presentQueue != nullptr) flip(presentQueue->skipFramebufferLookup);
        return;
    case 3:
        if (textureCache != nullptr) flip(textureCache->textureMap.replacementsEnabled);
        return;
    default:
        return;
    }
}

} // namespace Prism
