#pragma once
// The demo cartridge as the build left it in build/demo/.
#include <filesystem>
#include <string>

namespace demo_test {

inline std::filesystem::path demo_dir() { return DEMO_DIR; }
inline std::filesystem::path demo_rom(const std::string& code_class, const std::string& ext = "z64") {
    return demo_dir() / ("vurk2-demo-" + code_class + "." + ext);
}
inline std::filesystem::path demo_resources() { return demo_dir() / "bin" / "resources"; }
inline const char* release_id(const std::string& code_class) { return code_class == "us" ? "vurk2" : "vurk2_eu"; }

}  // namespace demo_test
