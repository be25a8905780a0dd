#include "devices/settings.h"

#include <mutex>

#include "settings_flags.h"

namespace vurk {
namespace {
std::mutex g_settings_lock;
DeviceSettings g_settings;
}  // namespace

namespace flags {
std::atomic<bool> verbose{false};
std::atomic<bool> no_keyboard{false};
std::atomic<bool> no_pads{false};
}  // namespace flags

void set_device_settings(const DeviceSettings& settings) {
    std::lock_guard lock(g_settings_lock);
    g_settings = settings;
    flags::verbose = settings.verbose;
    flags::no_keyboard = settings.no_keyboard;
    flags::no_pads = settings.no_pads;
}

DeviceSettings device_settings() {
    std::lock_guard lock(g_settings_lock);
    return g_settings;
}

}  // namespace vurk
