// The renderer's root object. So far it holds the user configuration with its file and the user
// folder; set-up, the per-frame entry points and the components it owns join it with the
// application's own work.
#pragma once

#include <filesystem>
#include <string>

#include "prism/queue_shared_state.h"
#include "prism/support.h"
#include "prism/user_configuration.h"

namespace Prism {

// Identity and folder rules, given by the host at construction.
struct ApplicationConfiguration {
    std::string appId = "prism";
    std::filesystem::path userPath;
    // On: the user folder is the per-user data folder joined with appId, whatever userPath says.
    bool useUserPath = true;
    // Off: the configuration file is neither read nor written.
    bool useConfigurationFile = true;
};

struct Application {
    // Settles the user folder and makes sure it exists; a file-system error there is thrown.
    explicit Application(const ApplicationConfiguration &appConfig);
    Application(const Application &) = delete;
    Application &operator=(const Application &) = delete;
    virtual ~Application() = default;

    // Reads userPaths.configurationPath into userConfig; false, with userConfig unchanged, when
    // the file is off or missing; false with the defaults when it is broken.
    bool readUserConfiguration();
    // Writes userConfig to userPaths.configurationPath, replacing the file whole: when writing
    // fails, the previous file stays as it was.
    bool writeUserConfiguration();

    UserConfiguration userConfig;
    EmulatorConfiguration emulatorConfig;
    EnhancementConfiguration enhancementConfig;
    ApplicationConfiguration appConfig;
    UserPaths userPaths;
};

} // namespace Prism
