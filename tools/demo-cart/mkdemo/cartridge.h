#pragma once
// Lays out the demo cartridge of each code class from its linked ELF files and writes what the
// host needs to run it: the ROMs in three byte orders, the class recipes, the release values and
// the microcode rows of the demo's own resources tree.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace demo {

struct ClassInput {
    std::string code_class;  // "us" or "eu"
    std::filesystem::path main_elf;
    std::vector<std::filesystem::path> overlay_elfs;  // in recipe order: menu, intro, results
};

struct BuildRequest {
    std::filesystem::path out_dir;    // ROMs, layout files
    std::filesystem::path resources;  // the demo's resources tree
    std::filesystem::path host_config;  // the checked-in translator configuration
    std::vector<ClassInput> classes;
};

// "us=<main>,<menu>,<intro>,<results>"
ClassInput parse_class_argument(const std::string& argument);

// Throws std::runtime_error naming the first check that failed.
void build_demo(const BuildRequest& request);

}  // namespace demo
