#include "prism/application.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "lattice/render_interface.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "prism/buffer_uploader.h"
#include "prism/command_worker.h"
#include "prism/display_list_processor.h"
#include "prism/queue_shared_state.h"
#include "prism/shader_cache.h"
#include "prism/shader_library.h"
#include "prism/state.h"
#include "prism/texture_cache.h"
#include "prism/workload_queue.h"

namespace Prism {

Application::Application(const Core &hostCore, const ApplicationConfiguration &config)
    : core(hostCore), appConfig(config), interfaceFactory(createPlatformRenderInterface) {
    threadCount = std::max(std::thread::hardware_concurrency(), 1u);
    if (appConfig.useUserPath) appConfig.userPath = getUserDataPath(appConfig.appId);
    setUserPaths(userPaths, appConfig.userPath);
    // Nothing of this host's is kept there, so a folder that cannot be made is only said.
    if (userPaths.userPath.empty()) return;
    if (const std::error_code error = vurk::platform::create_folder(userPaths.userPath)) {
        std::fprintf(stderr, "[prism] cannot create %s: %s\n", userPaths.userPath.string().c_str(),
                     error.message().c_str());
    }
}

Application::~Application() {
    releaseComponents();
    appWindow.reset();
    displayListProcessor.reset();
}

void Application::end() { releaseComponents(); }

// The queues go first, as their threads use everything after them; the device goes before the
// interface that made it. Each queue's thread waits on the other queue, so both threads stop
// before either queue goes, the present thread first: it may be waiting for a workload.
void Application::releaseComponents() {
    if (presentQueue != nullptr) presentQueue->stop();
    if (workloadQueue != nullptr) workloadQueue->stop();
    state.reset();
    workloadQueue.reset();
    presentQueue.reset();
    if (uiHooksInitialized_) {
        if (auto deinit = getUiHookDeinit()) deinit();
        uiHooksInitialized_ = false;
    }
    for (auto &uploader : bufferUploaders) uploader.reset();
    sharedResources.reset();
    shaderCache.reset();
    textureCache.reset();
    framebufferGraphicsWorker.reset();
    textureDirectWorker.reset();
    textureCopyWorker.reset();
    swapChain.reset();
    workloadGraphicsWorker.reset();
    presentGraphicsWorker.reset();
    shaderLibrary.reset();
    device.reset();
    renderInterface.reset();
}

bool Application::readUserConfiguration() {
    if (!appConfig.useConfigurationFile || userPaths.userPath.empty()) return false;
    std::ifstream stream(userPaths.configurationPath, std::ios::binary);
    if (!stream.is_open()) return false;
    return readUserConfigurationStream(userConfig, stream);
}

bool Application::writeUserConfiguration() {
    if (!appConfig.useConfigurationFile || userPaths.userPath.empty()) return false;
    if (vurk::platform::create_folder(userPaths.userPath)) return false;
    std::ostringstream text;
    if (!writeUserConfigurationStream(userConfig, text)) return false;
    return bool(vurk::platform::write_file_atomic(userPaths.configurationPath, text.str()));
}

} // namespace Prism
