#pragma once
// The main image's linker script of one code class: every game symbol at the address of the
// host's own table, the free code and data between them, the BSS behind the image.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vurk {
struct VersionInfo;
}

namespace demo {

// The release row of a code class ("us", "eu"); throws std::runtime_error for another.
const vurk::VersionInfo& release_of_class(std::string_view code_class);

struct FixedPlace {
    std::string name;
    std::uint32_t address = 0;
};

// The step-profile words (frame time, chosen step, ticks) of a class; empty for a class without.
std::vector<FixedPlace> step_profile(std::string_view code_class);

// Throws std::runtime_error for a class the host's tables do not know.
std::string main_link_script(std::string_view code_class);

}  // namespace demo
