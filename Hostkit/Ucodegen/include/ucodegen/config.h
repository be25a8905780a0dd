#pragma once
// The translator's configuration file (format 1), read into plain values. Paths are already
// resolved against the configuration file's folder.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace ucodegen {

// Exit codes of the tool, one per kind of failure.
enum ExitCode : int {
    exit_ok = 0,
    exit_usage = 1,        // usage or configuration
    exit_input = 2,        // input files: missing, short, range outside the file
    exit_translation = 3,  // the microcode cannot be translated
    exit_output = 4,       // the output cannot be written
};

// A failure with its exit code; the message is the text after "ucodegen: error: ".
class Error : public std::runtime_error {
public:
    Error(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

struct JumpTable {
    uint32_t dmem = 0;
    uint32_t count = 0;
    uint32_t entry_size = 4;
};

struct Config {
    std::filesystem::path text_file;
    uint64_t text_offset = 0;
    uint32_t text_size = 0;
    uint32_t text_address = 0;
    uint32_t entry = 0;
    std::filesystem::path data_file;  // empty: no data image
    uint64_t data_offset = 0;
    uint32_t data_size = 0;
    std::filesystem::path output;
    std::string function = "n_aspMain";
    std::vector<uint32_t> indirect_targets;
    std::vector<JumpTable> jump_tables;
    bool verify_text = true;
    uint32_t budget = 0x10000000;
    bool unsupported_exits = false;  // unsupported = "exit"
};

// Throws Error with exit_usage and the offending key named.
Config read_config(const std::filesystem::path& path);

}  // namespace ucodegen
