#include "devices/settings.h"

#include <mutex>

namespace vurk {
namespace {
std::mutex g_settings_lock;
DeviceSettings g_settings;
}  // namespace

void set_device_settings(const DeviceSettings& settings) {
    std::lock_guard lock(g_settings_lock);
    g_settings = settings;
}

DeviceSettings device_settings() {
    std::lock_guard lock(g_settings_lock);
    return g_settings;
}

}  // namespace vurk
