#pragma once
// The translator's configuration file, read into plain values. Format 1, in TOML:
//
//   format       = 1                 required
//   text_file    = "codeblob.bin"    required; the file holding the microcode text
//   text_offset  = 0x0               byte offset of the text in text_file
//   text_size    = 0x130             required; a multiple of 4 that fits IMEM after text_address
//   text_address = 0x04001080        required; where the text sits (IMEM offset 0x080)
//   entry        = 0x04001080        default text_address
//   data_file    = "codeblob.bin"    the task's data image (DMEM from 0), for jump tables
//   data_offset  = 0x0
//   data_size    = 0x20              at most 0xF80
//   output       = "n_aspMain.cpp"   the default
//   function     = "n_aspMain"       the default; a C identifier
//   indirect_targets = [0x04001100]  more jr/jalr targets (IMEM addresses, any upper bits)
//   jump_tables  = [ { dmem = 0, count = 5, entry_size = 4 } ]   big-endian entries, jr targets
//   verify_text  = true              compare the text in RDRAM with the translated one per call
//   budget       = 0x10000000        backward jumps and dispatches before exit reason 6; 0 = off
//   unsupported  = "error"           or "exit": a run-time exit (reason 3) instead of a refusal
//
// The key `overlay` ([[overlay]] tables) is reserved for IMEM overlays and refused for now. Paths
// are resolved against the configuration file's folder, not the current one.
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
