/*
 * Holds the function pointers the host installs and answers each device-side query through them,
 * falling back to a fixed default when a link is not wired: false for the yes/no questions, 0 for
 * the VI counter and symbol addresses, 1.0 for the volume, null for RDRAM and the version, and
 * nothing for frame-time events. Each pointer sits in an atomic, so the host may install or
 * replace links while other threads query; each query does one relaxed load and then calls what it
 * found. game_run_active builds on two of these links to read a guest flag straight out of RDRAM.
 */
#include "host_links.h"

#include <atomic>

#include "devices/host_links.h"

namespace vurk {
namespace {

// Null until set_device_host_links stores a pointer; each accessor below tests for null before
// calling.
std::atomic<bool (*)()> g_menu_open{nullptr};
std::atomic<bool (*)()> g_in_3d_view{nullptr};
std::atomic<uint64_t (*)()> g_vi_counter{nullptr};
std::atomic<float (*)()> g_volume_level{nullptr};
std::atomic<uint8_t* (*)()> g_rdram_base{nullptr};
std::atomic<uint32_t (*)(const char*)> g_symbol_address{nullptr};
std::atomic<const VersionInfo* (*)()> g_active_version{nullptr};
std::atomic<bool (*)(int)> g_cheat_is_on{nullptr};
std::atomic<bool (*)()> g_skip_intro_enabled{nullptr};
std::atomic<void (*)(const char*, int64_t)> g_ftime_event{nullptr};

constexpr uint32_t kGuestLow = 0x80000000u;
constexpr uint32_t kGuestHigh = 0x807FFFFFu;

}  // namespace

// Replaces all ten links at once, one atomic store each; a null member unwires that link, and its
// accessor goes back to the default.
void set_device_host_links(const DeviceHostLinks& l) {
    g_menu_open = l.menu_open;
    g_in_3d_view = l.in_3d_view;
    g_vi_counter = l.vi_counter;
    g_volume_level = l.volume_level;
    g_rdram_base = l.rdram_base;
    g_symbol_address = l.symbol_address;
    g_active_version = l.active_version;
    g_cheat_is_on = l.cheat_is_on;
    g_skip_intro_enabled = l.skip_intro_enabled;
    g_ftime_event = l.ftime_event;
}

bool game_run_active() {
    uint8_t* rdram = links::rdram_base();
    if (!rdram) return false;
    const uint32_t addr = links::symbol_address("gRunActive");
    // An unwired symbol lookup returns 0, which fails the low bound; the address must also fall in
    // the 8 MiB window and be word-aligned, e.g. 0x80001234 passes and becomes RDRAM offset
    // 0x1234.
    if (addr < kGuestLow || addr > kGuestHigh || addr % 4 != 0) return false;
    // RDRAM holds guest words in host order at their plain offset.
    const auto* word = reinterpret_cast<const std::atomic<uint32_t>*>(rdram + (addr - kGuestLow));
    // An atomic load, since the game thread may write the flag while the host reads it; any
    // nonzero word counts as active.
    return word->load(std::memory_order_relaxed) != 0;
}

namespace links {

bool menu_open() {
    auto f = g_menu_open.load(std::memory_order_relaxed);
    return f && f();
}
bool in_3d_view() {
    auto f = g_in_3d_view.load(std::memory_order_relaxed);
    return f && f();
}
uint64_t vi_counter() {
    auto f = g_vi_counter.load(std::memory_order_relaxed);
    return f ? f() : 0;
}
float volume_level() {
    auto f = g_volume_level.load(std::memory_order_relaxed);
    // Full volume is the default, so an unwired host does not silence the audio.
    return f ? f() : 1.0f;
}
uint8_t* rdram_base() {
    auto f = g_rdram_base.load(std::memory_order_relaxed);
    return f ? f() : nullptr;
}
uint32_t symbol_address(const char* name) {
    auto f = g_symbol_address.load(std::memory_order_relaxed);
    return f ? f(name) : 0;
}

const VersionInfo* active_version() {
    auto f = g_active_version.load(std::memory_order_relaxed);
    return f ? f() : nullptr;
}
bool cheat_is_on(int index) {
    auto f = g_cheat_is_on.load(std::memory_order_relaxed);
    return f && f(index);
}
bool skip_intro_enabled() {
    auto f = g_skip_intro_enabled.load(std::memory_order_relaxed);
    return f && f();
}
void ftime_event(const char* name, int64_t start_ns) {
    if (auto f = g_ftime_event.load(std::memory_order_relaxed)) f(name, start_ns);
}

}  // namespace links
}  // namespace vurk
