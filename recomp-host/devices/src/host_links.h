#pragma once
// Answers of the host links, with the defaults of a host that has not wired them.
#include <cstdint>

namespace vurk {
struct VersionInfo;
}

namespace vurk::links {

bool menu_open();
bool in_3d_view();
uint64_t vi_counter();
float volume_level();
uint8_t* rdram_base();
uint32_t symbol_address(const char* name);
const VersionInfo* active_version();
bool cheat_is_on(int index);
bool skip_intro_enabled();
void ftime_event(const char* name, int64_t start_ns);

}  // namespace vurk::links
