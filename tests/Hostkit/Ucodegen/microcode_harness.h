#pragma once
// The translator as the first-run build uses it: the tool run with the configuration's path as
// its only argument, its output compiled with the game library's glue flags beside the SDK's RSP
// model, and the result loaded as a shared library.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/temp_folder.h"
#include "platform/library.h"

namespace ucodegen_test {

namespace fs = std::filesystem;

// An assembled fixture image, e.g. "mixer.text.bin".
fs::path fixture(const std::string& file);

struct ToolRun {
    int exit_code;
    std::string log;  // standard output and standard error together
};

// Runs `Ucodegen [options] <config>` in a child process from this process's folder, which is not
// the configuration's folder.
ToolRun run_tool(const fs::path& config, const std::vector<std::string>& options = {});

using AudioUcode = int32_t (*)(uint8_t* rdram, uint32_t ucode_addr, uint8_t* dmem);

// Compiles <work>/n_aspMain.cpp and links it with the SDK's RSP model into a shared library,
// then loads it. Throws std::runtime_error with the compiler's log when any step fails.
class Microcode {
public:
    explicit Microcode(const fs::path& work);
    int32_t operator()(uint8_t* rdram, uint32_t ucode_addr, uint8_t* dmem) const { return entry_(rdram, ucode_addr, dmem); }
    AudioUcode entry() const { return entry_; }

private:
    vurk::platform::Library library_;
    AudioUcode entry_ = nullptr;
};

// Test RDRAM reserved as the runtime reserves it, and a DMEM in the same word layout.
class Machine {
public:
    Machine();
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    uint8_t* rdram() const { return rdram_; }
    uint8_t* dmem() { return dmem_.data(); }
    // Offsets into RDRAM (physical addresses); words in host order as the console's words.
    uint32_t& word(uint32_t offset) const { return *reinterpret_cast<uint32_t*>(rdram_ + offset); }
    uint8_t& byte(uint32_t offset) const { return rdram_[offset ^ 3]; }
    uint16_t& half(uint32_t offset) const { return *reinterpret_cast<uint16_t*>(rdram_ + (offset ^ 2)); }
    uint32_t& dmem_word(uint32_t a) { return *reinterpret_cast<uint32_t*>(dmem_.data() + a); }
    uint8_t& dmem_byte(uint32_t a) { return dmem_[(a & 0xFFF) ^ 3]; }
    // Copies big-endian file bytes into RDRAM at `offset`.
    void load(uint32_t offset, const std::vector<uint8_t>& bytes) const;

private:
    uint8_t* rdram_;
    std::vector<uint8_t> dmem_ = std::vector<uint8_t>(0x1000);
};

}  // namespace ucodegen_test
