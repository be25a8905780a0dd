// The renderer's root object. The host constructs one on its graphics thread with pointers into
// the console's memory and registers, fills the user configuration from its own settings, calls
// setup once, then feeds it display lists and screen updates; the application owns every
// component of the renderer and releases them in a fixed order, the queues before what they use
// and the device before the interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/window.h"
#include "prism/application_configuration.h"
#include "prism/application_window.h"
#include "prism/present_queue.h"
#include "prism/support.h"
#include "prism/user_configuration.h"

namespace lattice {
class RenderInterface;
class RenderDevice;
class RenderSwapChain;
} // namespace lattice

namespace Prism {

class BufferUploader;
class DisplayListProcessor;
class PresentQueue;
class ShaderCache;
class ShaderLibrary;
class State;
class TextureCache;
class WorkloadQueue;
struct CommandWorker;
struct QueueSharedState;

// Identity and folder rules, given by the host at construction.
struct ApplicationConfiguration {
    std::string appId = "prism";
    std::filesystem::path userPath;
    // On: the user folder is the per-user data folder joined with appId, whatever userPath says.
    bool useUserPath = true;
    // Off: the configuration file is neither read nor written.
    bool useConfigurationFile = true;
    // Where "microcode.txt" lies; empty: no microcode can be identified.
    std::filesystem::path resourcesPath;
};

// Makes the graphics interface of an API; null when the API cannot be had on this machine.
using RenderInterfaceFactory = std::function<std::unique_ptr<lattice::RenderInterface>(UserConfiguration::GraphicsAPI)>;
// Vulkan through the graphics layer. Direct3D 12 gives none here: the renderer's Direct3D 12
// path needs the shader compiler libraries, which this platform does not ship.
std::unique_ptr<lattice::RenderInterface> createPlatformRenderInterface(UserConfiguration::GraphicsAPI api);

struct Application : ApplicationWindow::Listener {
    // The host's memory and registers; every pointer stays valid for the application's life.
    struct Core {
        // The host's window; without one the application creates its own.
        vurk::platform::NativeWindow window;
        uint8_t *header = nullptr;
        uint8_t *rdram = nullptr;
        // The bytes of RDRAM the renderer may read.
        uint32_t rdramSize = 0x800000;
        uint8_t *dmem = nullptr;
        uint8_t *imem = nullptr;
        uint32_t *miInterrupt = nullptr;
        // start, end, current, status, clock, buffer-busy, pipe-busy, TMEM
        uint32_t *dpRegisters[8] = {};
        // status, origin, width, interrupt line, current line, burst, v-sync, h-sync, leap,
        // h-start, v-start, v-burst, x-scale, y-scale
        const uint32_t *viRegisters[14] = {};
        void (*checkInterrupts)() = nullptr;
    };

    // Settles the user folder and makes sure it exists; a file-system error there is thrown.
    Application(const Core &core, const ApplicationConfiguration &appConfig);
    Application(const Application &) = delete;
    Application &operator=(const Application &) = delete;
    // Releases what is still held in the order of end, then the window and the processor.
    virtual ~Application();

    // Builds the renderer on the graphics thread; anything but Success has printed its reason,
    // and the host then destroys the application without calling end.
    SetupResult setup(uint32_t windowThreadId);
    void end();

    // One graphics task: the display list at dlStartAddress (RDRAM offsets); with isHLE off the
    // raw RDP commands up to dlEndAddress (0: no end).
    void processDisplayLists(uint8_t *rdram, uint32_t dlStartAddress, uint32_t dlEndAddress, bool isHLE);
    // One VI screen update.
    void updateScreen();
    // Returns once the render threads have consumed everything submitted; empties the shader cache.
    void waitForIdle();
    void updateMultisampling();
    void updateUserConfig(bool discardFramebuffers);
    void updatePresentationConfig();
    void setFullScreen(bool fullScreen);
    // The display-list handlers' switches from the enhancement and emulator records and
    // developerMode, taken by the State between two tasks.
    void applyDisplayListOptions();

    bool usesWindowMessageFilter() override;
    bool sdlEventFilter(SDL_Event *event) override;
    // 0 F1, 1 F2, 2 F3, 3 F4.
    void handleFunctionKey(uint8_t key);

    // Reads userPaths.configurationPath into userConfig; false, with userConfig unchanged, when
    // the file is off or missing; false with the defaults when it is broken.
    bool readUserConfiguration();
    // Writes userConfig to userPaths.configurationPath, replacing the file whole: when writing
    // fails, the previous file stays as it was.
    bool writeUserConfiguration();

    // The VI registers as the screen update records them, masked.
    void readViRegisters(uint32_t registers[14]) const;

    Core core;
    UserConfiguration userConfig;
    EmulatorConfiguration emulatorConfig;
    EnhancementConfiguration enhancementConfig;
    ApplicationConfiguration appConfig;
    UserConfiguration::GraphicsAPI chosenAPI = UserConfiguration::GraphicsAPI::Vulkan;
    bool inspectorOpened = false;
    UserPaths userPaths;
    // createPlatformRenderInterface; set before setup to make the interfaces some other way
    // (validation, tests).
    RenderInterfaceFactory interfaceFactory;
    // Set by the inspector's configuration editor: the user configuration is written once the
    // render threads have applied it.
    bool configurationSavePending = false;

    std::unique_ptr<DisplayListProcessor> displayListProcessor;
    std::unique_ptr<State> state;
    std::unique_ptr<ApplicationWindow> appWindow;
    std::unique_ptr<lattice::RenderDevice> device;
    std::unique_ptr<lattice::RenderSwapChain> swapChain;
    std::unique_ptr<CommandWorker> framebufferGraphicsWorker;
    std::unique_ptr<BufferUploader> bufferUploaders[6];
    std::unique_ptr<CommandWorker> textureDirectWorker;
    std::unique_ptr<CommandWorker> textureCopyWorker;
    std::unique_ptr<CommandWorker> workloadGraphicsWorker;
    std::unique_ptr<CommandWorker> presentGraphicsWorker;
    std::unique_ptr<ShaderCache> shaderCache;
    std::unique_ptr<TextureCache> textureCache;
    std::unique_ptr<ShaderLibrary> shaderLibrary;
    std::unique_ptr<WorkloadQueue> workloadQueue;
    std::unique_ptr<PresentQueue> presentQueue;
    std::unique_ptr<QueueSharedState> sharedResources;
    std::unique_ptr<lattice::RenderInterface> renderInterface;
    uint32_t threadCount = 1;
    ProfilingTimer displayListTimer{120};
    ProfilingTimer screenTimer{120};

private:
    SetupResult createInterfaceAndDevice();
    void applyDeviceWorkarounds();
    void releaseComponents();

    // developerMode as the window's event thread reads it for F1; the graphics thread writes it with
    // each configuration it hands on.
    std::atomic<bool> developerModeKeys_{false};
    // The menus' init hook ran, so teardown owes them their deinit.
    bool uiHooksInitialized_ = false;
};

} // namespace Prism
