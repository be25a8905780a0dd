/*
 * Keeps the device settings record under a mutex and copies its five switches into atomic flags as
 * they are set. Hot paths read a flag without taking the lock, while device_settings returns a
 * full copy.
 */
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
std::atomic<bool> no_pak{false};
std::atomic<bool> rumble_pak{false};
}  // namespace flags

void set_device_settings(const DeviceSettings& settings) {
    std::lock_guard lock(g_settings_lock);
    g_settings = settings;
    flags::verbose = settings.verbose;
    flags::no_keyboard = settings.no_keyboard;
    flags::no_pads = settings.no_pads;
    flags::no_pak = settings.no_pak;
    flags::rumble_pak = settings.rumble_pak;
}

DeviceSettings device_settings() {
    std::lock_guard lock(g_settings_lock);
    return g_settings;
}

}  // namespace vurk
