#pragma once
// The ahead-of-time tool's job: read the host configuration, the symbol file and the code blob,
// translate every function and write the C files with the tables the game library needs.
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mipsgen/context.h"

namespace Mipsgen {

struct HostConfig {
    std::filesystem::path code_blob;      // the code image the symbol file's rom offsets point into
    std::filesystem::path symbols;        // TOML symbol file with [[section]] blocks
    std::filesystem::path output_folder;  // receives funcs.h, funcs_*.c and the helper header
    uint32_t file_code_bytes = 32 * 1024; // MIPS code bytes per generated file
    bool trace_calls = false;
    std::unordered_set<std::string> stubs;
    std::unordered_map<std::string, std::string> replacements;  // game function -> host function
};

// Relative paths are taken from the configuration file's folder.
bool load_host_config(const std::filesystem::path& path, HostConfig& out, std::string& error);

// A translation-ready program: the context plus what the tool does with each function.
struct Program {
    Context context;
    std::vector<bool> emitted;  // per function: translated into the output (false for replaced ones)
};

// Builds the context from the symbol text and the code image.
bool build_program(const std::string& symbols_text, std::vector<uint8_t> code_image, const HostConfig& config,
                   Program& out, std::string& error);

struct GeneratedFile {
    std::string name;  // file name inside the output folder
    std::string text;
};

struct TranslationStats {
    size_t functions = 0;
    size_t instructions = 0;
    size_t static_functions = 0;
    size_t failed = 0;
};

// Translates every emitted function (and every unnamed function that calls reach) into files.
// Fails when any function fails; the messages name each one.
bool translate_program(Program& program, const HostConfig& config, std::vector<GeneratedFile>& files,
                       TranslationStats& stats);

// The whole tool: returns the process exit code.
int run_mipsgen(const std::filesystem::path& config_path);

// The helper header the generated C includes, as installed beside it.
extern const char* const kRecompMacrosHeader;
constexpr const char* kRecompMacrosHeaderPath = "mipsgen/recomp_macros.h";

} // namespace Mipsgen
