#pragma once
// The demo's game library, built once into the build tree and shared by every demo start, also
// across the processes ctest starts: the host's own settings-folder lock lets one process build
// while the others wait, and a library that is current is only checked.
#include <filesystem>
#include <string>

namespace vurk::test {

// The host of the demo tree and the US demo ROM.
std::filesystem::path demo_host();
std::filesystem::path demo_rom();

// Empty: the library is ready in the shared folder; else why it is not.
const std::string& demo_library_error();

// Makes `config` a settings folder as the first start leaves it: the stored ROM and the current
// game library.
void copy_demo_start(const std::filesystem::path& config);

}  // namespace vurk::test
