#include "prism/application.h"

#include <fstream>
#include <sstream>

#include "platform/files.h"

namespace Prism {

Application::Application(const ApplicationConfiguration &config) : appConfig(config) {
    if (appConfig.useUserPath) appConfig.userPath = getUserDataPath(appConfig.appId);
    setUserPaths(userPaths, appConfig.userPath);
    if (!userPaths.userPath.empty()) std::filesystem::create_directories(userPaths.userPath);
}

bool Application::readUserConfiguration() {
    if (!appConfig.useConfigurationFile || userPaths.userPath.empty()) return false;
    std::ifstream stream(userPaths.configurationPath, std::ios::binary);
    if (!stream.is_open()) return false;
    return readUserConfigurationStream(userConfig, stream);
}

bool Application::writeUserConfiguration() {
    if (!appConfig.useConfigurationFile || userPaths.userPath.empty()) return false;
    std::error_code error;
    std::filesystem::create_directories(userPaths.userPath, error);
    if (error) return false;
    std::ostringstream text;
    if (!writeUserConfigurationStream(userConfig, text)) return false;
    return bool(vurk::platform::write_file_atomic(userPaths.configurationPath, text.str()));
}

} // namespace Prism
