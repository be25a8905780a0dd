// The renderer's set-up: the components in the order their users need them, the graphics API
// chosen with its fallbacks, and the device's limits applied to the user's choices.
#include <SDL.h>

#include <cinttypes>
#include <cstdio>

#include "lattice/render_interface.h"
#include "lattice/vulkan_backend.h"
#include "platform/display.h"
#include "prism/application.h"
#include "prism/buffer_uploader.h"
#include "prism/command_worker.h"
#include "prism/display_list_processor.h"
#include "prism/microcode_database.h"
#include "prism/queue_shared_state.h"
#include "prism/raster_shader.h"
#include "prism/rdp.h"
#include "prism/render_target_manager.h"
#include "prism/shader_cache.h"
#include "prism/shader_library.h"
#include "prism/state.h"
#include "prism/texture_cache.h"
#include "prism/workload_queue.h"

namespace Prism {

using GraphicsAPI = UserConfiguration::GraphicsAPI;

namespace {

// The host's SDL window behind its native handle; null when SDL has made no such window.
SDL_Window *findSdlWindow(const vurk::platform::NativeWindow &native) {
    // Without the video subsystem no SDL window can exist to match the handle.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return nullptr;
    // SDL numbers its windows from 1 and never reuses a number.
    for (uint32_t id = 1; id <= 4096; id++) {
        SDL_Window *window = SDL_GetWindowFromID(id);
        vurk::platform::NativeWindow candidate;
        // The host hands over only a native handle, so each SDL window's own native handle is
        // fetched and compared.
        if (window != nullptr && vurk::platform::native_window(window, candidate) && candidate.handle == native.handle) {
            return window;
        }
    }
    return nullptr;
}

} // namespace

// Returns null for every API but Vulkan.
std::unique_ptr<lattice::RenderInterface> createPlatformRenderInterface(GraphicsAPI api) {
    if (api == GraphicsAPI::Vulkan) return lattice::CreateVulkanInterface();
    return nullptr;
}

// At most two attempts. The second runs only when the user left the API on Automatic and the first
// attempt produced no device, and it tries the other of Direct3D 12 and Vulkan. Example: Automatic
// resolved to D3D12 and no device came up; attempt 0 switches to Vulkan, and attempt 1 ends the
// loop whatever its result.
SetupResult Application::createInterfaceAndDevice() {
    for (int attempt = 0; attempt < 2; attempt++) {
        // Checked inside the loop, but both fallback targets pass. In practice, only an
        // unsupported starting choice such as Metal ends setup here, before any interface is made.
        if (chosenAPI != GraphicsAPI::D3D12 && chosenAPI != GraphicsAPI::Vulkan) {
            if (chosenAPI == GraphicsAPI::Metal) {
                std::fprintf(stderr, "Metal is not supported on this platform. Please select a different Graphics API.\n");
            } else {
                std::fprintf(stderr, "Unknown Graphics API specified in configuration.\n");
            }
            return SetupResult::InvalidGraphicsAPI;
        }
        renderInterface = interfaceFactory(chosenAPI);
        if (renderInterface != nullptr) device = renderInterface->createDevice("");
        // Stops on success, when the user named an API (no fallback is allowed then), or after the
        // second attempt.
        if (device != nullptr || userConfig.graphicsAPI != GraphicsAPI::Automatic || attempt > 0) break;
        if (chosenAPI == GraphicsAPI::D3D12) {
            std::fprintf(stderr, "Unable to initialize a D3D12 device. Falling back to Vulkan.\n");
            chosenAPI = GraphicsAPI::Vulkan;
        } else {
            std::fprintf(stderr, "Unable to initialize a Vulkan device. Falling back to D3D12.\n");
            chosenAPI = GraphicsAPI::D3D12;
        }
        // The failed interface is dropped before the retry. A null interface after the loop
        // therefore means the last factory call failed.
        renderInterface.reset();
    }
    // An interface failure is reported ahead of a device failure, so callers get distinct results
    // for the two.
    if (renderInterface == nullptr) {
        std::fprintf(stderr, "Unable to initialize graphics API.\n");
        return SetupResult::GraphicsAPINotFound;
    }
    if (device == nullptr) {
        std::fprintf(stderr, "Unable to find compatible graphics device.\n");
        return SetupResult::GraphicsDeviceNotFound;
    }
    return SetupResult::Success;
}

SetupResult Application::setup(uint32_t windowThreadId) {
    (void)windowThreadId; // SDL delivers the window's events; there is no message hook to place
    if (!loadRendererLibraries()) {
        std::fprintf(stderr, "Failed to load dynamic libraries. Make sure the dependencies are next to the Plugin's DLL.\n");
        return SetupResult::DynamicLibrariesNotFound;
    }
    // A configuration that cannot be read is replaced by writing out the in-memory one.
    if (!readUserConfiguration()) writeUserConfiguration();
    developerModeKeys_.store(userConfig.developerMode);
    // The microcode database is loaded only when a resources path is set.
    if (!appConfig.resourcesPath.empty()) microcodeDatabase().load(appConfig.resourcesPath / "microcode.txt");

    // The processor and the State are made first and bound together, since the State's later setup
    // takes the processor through its context.
    displayListProcessor = std::make_unique<DisplayListProcessor>();
    state = std::make_unique<State>(core.rdram, core.rdramSize, core.miInterrupt, core.checkInterrupts);
    displayListProcessor->setup(state.get());

    appWindow = std::make_unique<ApplicationWindow>();
    // With a host window, attach gets the host's matching SDL window, or, when none matches, falls
    // back to SDL window 1. Otherwise a window of its own is created.
    if (core.window.present()) {
        appWindow->attach(findSdlWindow(core.window), this);
    } else {
        appWindow->create("PRISM", this);
    }
    // The rate is read here, before any device exists, so the swap-chain rate seeded into the
    // shared state further down has a value.
    appWindow->detectRefreshRate();

    // Only the resolved choice goes into chosenAPI. userConfig.graphicsAPI keeps the user's own
    // value, which decides whether fallbacks are allowed.
    chosenAPI = resolveGraphicsAPI(userConfig.graphicsAPI);
    if (const SetupResult result = createInterfaceAndDevice(); result != SetupResult::Success) return result;

    // Not const: a workaround fallback below replaces the device and reads its description again.
    lattice::RenderDeviceDescription description = device->getDescription();
    std::printf("Device Name: %s\n", description.name.c_str());
    std::printf("Device Vendor: 0x%X\n", description.vendor);
    std::printf("Driver Version: 0x%" PRIx64 "\n", description.driverVersion);
    std::fflush(stdout);

    // The workaround check runs only for Direct3D 12. Any API the user named, rather than
    // Automatic, counts as explicit.
    if (chosenAPI == GraphicsAPI::D3D12 &&
        deviceNeedsVulkanFallback(description, device->getCapabilities(), userConfig.internalColorFormat,
                                  userConfig.graphicsAPI != GraphicsAPI::Automatic)) {
        std::printf("Falling back to Vulkan due to device workaround.\n");
        std::fflush(stdout);
        // The device is released before renderInterface is reassigned, so it does not outlive the
        // interface that created it.
        device.reset();
        renderInterface = interfaceFactory(GraphicsAPI::Vulkan);
        if (renderInterface == nullptr) {
            std::fprintf(stderr, "Unable to initialize graphics API.\n");
            return SetupResult::GraphicsAPINotFound;
        }
        chosenAPI = GraphicsAPI::Vulkan;
        device = renderInterface->createDevice("");
        if (device == nullptr) {
            std::fprintf(stderr, "Unable to find compatible graphics device.\n");
            return SetupResult::GraphicsDeviceNotFound;
        }
        // Later choices, such as hardware resolve and the texture memory limit, then follow the
        // Vulkan device.
        description = device->getDescription();
    }

    const lattice::RenderDeviceCapabilities &capabilities = device->getCapabilities();
    // Both flags are decided after any fallback, so they describe the device actually in use.
    const bool highPrecisionColor = highPrecisionColorEnabled(userConfig.internalColorFormat, capabilities);
    const bool hardwareResolve = hardwareResolveEnabled(userConfig.hardwareResolve, description, chosenAPI);

    // uiHooksInitialized_ records that the UI hook's init ran with this interface and device.
    if (auto init = getUiHookInit()) {
        init(renderInterface.get(), device.get());
        uiHooksInitialized_ = true;
    }

    // Six uploaders in total: indices 0 to 2 go to the State's context and 3 to 5 to the workload
    // queue's.
    for (auto &uploader : bufferUploaders) uploader = std::make_unique<BufferUploader>(device.get());
    using lattice::RenderCommandListType;
    // Five workers, each with its own queue. Only the texture copy worker uses a COPY queue.
    framebufferGraphicsWorker =
        std::make_unique<CommandWorker>(device.get(), "Framebuffer Graphics", RenderCommandListType::DIRECT);
    textureDirectWorker = std::make_unique<CommandWorker>(device.get(), "Texture Direct", RenderCommandListType::DIRECT);
    textureCopyWorker = std::make_unique<CommandWorker>(device.get(), "Texture Copy", RenderCommandListType::COPY);
    workloadGraphicsWorker =
        std::make_unique<CommandWorker>(device.get(), "Workload Graphics", RenderCommandListType::DIRECT);
    presentGraphicsWorker =
        std::make_unique<CommandWorker>(device.get(), "Present Graphics", RenderCommandListType::DIRECT);

    lattice::RenderSwapChainDesc swapChainDesc;
    swapChainDesc.window = core.window;
    // Without a host window, the swap chain targets the window this setup attached or created,
    // through its native handle.
    if (!swapChainDesc.window.present() && appWindow->window != nullptr) {
        vurk::platform::native_window(appWindow->window, swapChainDesc.window);
    }
    swapChainDesc.format = lattice::RenderFormat::B8G8R8A8_UNORM;
    // A displayBuffering of 1 asks for three swap-chain textures; any other value asks for two.
    swapChainDesc.textureCount = userConfig.displayBuffering == 1 ? 3 : 2;
    swapChainDesc.presentWaitEnabled = capabilities.presentWait;
    // The latency limit is set only when present wait is supported: 2 under Vulkan, 1 under
    // Direct3D 12, and 0 without present wait.
    swapChainDesc.maxFrameLatency = capabilities.presentWait ? (chosenAPI == GraphicsAPI::Vulkan ? 2 : 1) : 0;
    // The swap chain comes from the present worker's queue, the same queue the present thread
    // submits its drawing to.
    swapChain = presentGraphicsWorker->commandQueue->createSwapChain(swapChainDesc);

    const lattice::RenderFormat colorFormat =
        highPrecisionColor ? lattice::RenderFormat::R16G16B16A16_UNORM : lattice::RenderFormat::R8G8B8A8_UNORM;
    // A sample count is usable only if both the colour format and the depth format support it, so
    // the two bitmasks are ANDed. Example: colour offers 1, 2, 4 and 8, depth offers 1, 2 and 4. A
    // request for 8 finds no common bit and turns antialiasing off.
    const uint32_t sampleCounts =
        device->getSampleCountsSupported(colorFormat) & device->getSampleCountsSupported(lattice::RenderFormat::D32_FLOAT);
    // The reset happens before buildMultisampling, so the pipelines and caches below are built for
    // the reduced setting.
    if ((sampleCounts & userConfig.msaaSampleCount()) == 0) userConfig.antialiasing = UserConfiguration::Antialiasing::None;
    const lattice::RenderMultisampling multisampling =
        buildMultisampling(userConfig.msaaSampleCount(), capabilities.sampleLocations);

    // The library's pipelines depend on both flags and on the multisampling set-up. The shader
    // cache is set up after it, because it takes the library and the same multisampling.
    shaderLibrary = std::make_unique<ShaderLibrary>(highPrecisionColor, hardwareResolve);
    shaderLibrary->setup(renderInterface.get(), device.get());
    shaderLibrary->setupMultisamplingPipelines(renderInterface.get(), device.get(), multisampling);

    const ShaderThreadCounts shaderThreads = shaderThreadCounts(threadCount);
    shaderCache = std::make_unique<ShaderCache>(shaderThreads.workers, shaderThreads.uber);
    shaderCache->setup(device.get(), renderInterface->getCapabilities().shaderFormat, *shaderLibrary, multisampling);

    textureCache = std::make_unique<TextureCache>(textureDirectWorker.get(), textureCopyWorker.get(),
                                                  TextureCache::streamThreadCountFor(threadCount), shaderLibrary.get());
    // The limit comes from the dedicated video memory of the device actually in use.
    textureCache->setMemoryLimit(TextureCache::memoryLimitFor(description.dedicatedVideoMemory));

    workloadQueue = std::make_unique<WorkloadQueue>();
    presentQueue = std::make_unique<PresentQueue>();
    sharedResources = std::make_unique<QueueSharedState>();
    sharedResources->publishUserConfig(userConfig, false);
    {
        std::lock_guard lock(sharedResources->mutex);
        sharedResources->emulatorConfig = emulatorConfig;
    }
    {
        std::lock_guard lock(sharedResources->mutex);
        sharedResources->enhancementConfig = enhancementConfig;
    }
    {
        // Sizes are read before taking the lock; a missing swap chain publishes 0 by 0. The change
        // flag follows the same rule the present thread uses after a resize.
        const uint32_t width = swapChain != nullptr ? swapChain->getWidth() : 0;
        const uint32_t height = swapChain != nullptr ? swapChain->getHeight() : 0;
        std::lock_guard lock(sharedResources->mutex);
        if (width != sharedResources->swapChainWidth || height != sharedResources->swapChainHeight) {
            sharedResources->swapChainSizeChanged = true;
        }
        sharedResources->swapChainWidth = width;
        sharedResources->swapChainHeight = height;
    }
    {
        std::lock_guard lock(sharedResources->mutex);
        // Seeded with the window's rate. The present thread later stores the lower of the window's
        // rate and the swap chain's.
        sharedResources->swapChainRate = uint32_t(appWindow->getRefreshRate());
    }
    // The render target manager may not exist yet. When it does, it is updated under its own
    // mutex.
    if (RenderTargetManager *manager = sharedResources->renderTargetManager.get()) {
        std::lock_guard lock(sharedResources->renderTargetMutex);
        manager->setMultisampling(multisampling);
        manager->setUsesHDR(highPrecisionColor);
    }

    WorkloadQueueContext workloadContext;
    workloadContext.device = device.get();
    workloadContext.workloadGraphicsWorker = workloadGraphicsWorker.get();
    // The workload queue gets uploaders 3 to 5, leaving 0 to 2 for the State.
    for (int i = 0; i < 3; i++) workloadContext.bufferUploaders[i] = bufferUploaders[3 + i].get();
    workloadContext.presentQueue = presentQueue.get();
    workloadContext.sharedState = sharedResources.get();
    workloadContext.shaderCache = shaderCache.get();
    workloadContext.textureCache = textureCache.get();
    workloadContext.shaderLibrary = shaderLibrary.get();
    workloadContext.graphicsAPI = uint32_t(chosenAPI);
    // Set up before the present queue, whose setup starts the present thread, and that thread
    // waits on the workload queue for each entry's workload.
    workloadQueue->setup(workloadContext);

    PresentQueueContext presentContext;
    presentContext.window = appWindow.get();
    presentContext.device = device.get();
    presentContext.swapChain = swapChain.get();
    presentContext.presentWorker = presentGraphicsWorker.get();
    presentContext.workloadQueue = workloadQueue.get();
    presentContext.sharedState = sharedResources.get();
    presentContext.shaderLibrary = shaderLibrary.get();
    presentContext.graphicsAPI = uint32_t(chosenAPI);
    presentQueue->setup(presentContext);

    StateContext context;
    context.application = this;
    context.window = appWindow.get();
    context.processor = displayListProcessor.get();
    context.device = device.get();
    context.swapChain = swapChain.get();
    context.framebufferGraphicsWorker = framebufferGraphicsWorker.get();
    context.shaderLibrary = shaderLibrary.get();
    for (int i = 0; i < 3; i++) context.bufferUploaders[i] = bufferUploaders[i].get();
    context.workloadQueue = workloadQueue.get();
    context.presentQueue = presentQueue.get();
    context.sharedResources = sharedResources.get();
    context.shaderCache = shaderCache.get();
    context.textureCache = textureCache.get();
    // The emulator configuration is handed over as raw bytes.
    context.emulatorConfiguration = reinterpret_cast<uint8_t *>(&emulatorConfig);
    context.enhancementConfiguration = &enhancementConfig;
    context.userConfiguration = &userConfig;
    context.graphicsAPI = uint32_t(chosenAPI);
    // The State is set up last, since its context points at every other component.
    state->setup(context);
    // Reads state->rdp, so it runs after state->setup.
    state->rdp->commandRecord = displayListProcessor->gbiManager.getRDP();
    // Runs last, so the snapshot holds the final userConfig, including an antialiasing setting
    // lowered above.
    applyDisplayListOptions();
    return SetupResult::Success;
}

// The display-list handlers read their switches from the State's own copy; the workloads built
// from here on carry the whole value as one snapshot.
void Application::applyDisplayListOptions() {
    // All three configurations are copied into one immutable snapshot. Later edits to userConfig
    // reach new workloads only when this runs again.
    RendererSettings snapshot;
    snapshot.user = userConfig;
    snapshot.emulator = emulatorConfig;
    snapshot.enhancement = enhancementConfig;
    state->settings = std::make_shared<const RendererSettings>(snapshot);
    DisplayListOptions &options = state->options;
    options.fixRectLRWithScissor = enhancementConfig.fixRectLR;
    options.forceBranch = enhancementConfig.forceBranch;
    options.fixBilerpMismatch = enhancementConfig.fixBilerpMismatch;
    options.framebufferFastPath = enhancementConfig.framebufferFastPath;
    options.copyWithGpu = emulatorConfig.copyWithGPU;
    options.renderToRam = emulatorConfig.renderToRAM;
    options.developerMode = userConfig.developerMode;
    // Numeric settings count as on when they are nonzero.
    options.scaleLod = enhancementConfig.scaleLOD != 0;
    options.reinterpretFixUls = enhancementConfig.reinterpretationFixULS != 0;
    // "Present Early" stays off here: presenting from inside the full sync stalls the host's
    // graphics tasks until the screen update's rework lands.
}

} // namespace Prism
