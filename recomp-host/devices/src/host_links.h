#pragma once
// Answers of the host links, with the defaults of a host that has not wired them.
#include <cstdint>

namespace vurk::links {

bool menu_open();
bool in_3d_view();
uint64_t vi_counter();
float volume_level();
uint8_t* rdram_base();
uint32_t symbol_address(const char* name);

}  // namespace vurk::links
