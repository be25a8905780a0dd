/*
 * Helpers behind the microcode tests. run_tool starts the translator as a child process and reads
 * back its log. Microcode compiles and links the source the tool wrote into a work folder, then
 * loads it and resolves its audio entry; a work folder therefore needs n_aspMain.cpp from a
 * successful tool run before a Microcode is built on it. Machine owns one RDRAM reservation,
 * released with the object, and addresses it with the runtime's word-swapped byte layout.
 */
#include "microcode_harness.h"

#include <stdexcept>

#include "osemu/rdram.h"
#include "platform/process.h"

namespace ucodegen_test {

fs::path fixture(const std::string& file) { return fs::path(UCODEGEN_FIXTURE_DIR) / file; }

ToolRun run_tool(const fs::path& config, const std::vector<std::string>& options) {
    // The log goes to its own temporary folder, never the configuration's, because the tool tests
    // compare that folder's entries exactly.
    vurk::test::TempFolder logs("ucodegen-log");
    std::vector<std::string> argv{UCODEGEN_TOOL};
    argv.insert(argv.end(), options.begin(), options.end());
    // The configuration path comes last, after any options, as the tool's usage line asks.
    argv.push_back(config.string());
    const int code = vurk::platform::run_process(argv, logs / "tool.log");
    return {code, vurk::test::read_text(logs / "tool.log")};
}

Microcode::Microcode(const fs::path& work) {
    const std::string sdk = UCODEGEN_SDK_DIR;
    const fs::path object = work / "n_aspMain.o";
    const fs::path library = work / "microcode.so";
    const fs::path log = work / "compile.log";
    // The glue compile of the first-run build, then a link like the game library's.
    const std::vector<std::string> compile{UCODEGEN_TEST_CXX, "-std=c++20", "-O2", "-w", "-DNDEBUG", "-fPIC",
                                           "-fvisibility=hidden", "-I", sdk + "/include", "-I", sdk + "/src",
                                           "-Ddmem=vurk_game_dmem", "-msse4.1", "-c", (work / "n_aspMain.cpp").string(),
                                           "-o", object.string()};
    const std::vector<std::string> link{UCODEGEN_TEST_CXX, "-shared", "-o", library.string(), object.string(),
                                        UCODEGEN_GAME_RSP_OBJECT};
    // The link only runs when the compile succeeded; both steps write to the same log, and that
    // log is what the exception carries.
    if (vurk::platform::run_process(compile, log) != 0 || vurk::platform::run_process(link, log) != 0) {
        throw std::runtime_error("compiling the translated microcode failed:\n" + vurk::test::read_text(log));
    }
    std::string error;
    // library_ stays open for the object's lifetime, so entry_ points into loaded code for as long
    // as it can be called.
    library_ = vurk::platform::load_library(library, error);
    if (!library_) throw std::runtime_error(error);
    entry_ = reinterpret_cast<AudioUcode>(vurk::platform::library_symbol(library_, "vurk_audio_ucode"));
    if (entry_ == nullptr) throw std::runtime_error("the microcode library has no vurk_audio_ucode");
}

Machine::Machine() : rdram_(osemu::reserve_rdram()) {
    // Throwing here means the destructor never runs, so release_rdram is never given a null
    // reservation.
    if (rdram_ == nullptr) throw std::runtime_error("cannot reserve RDRAM for the test");
}

Machine::~Machine() { osemu::release_rdram(rdram_); }

void Machine::load(uint32_t offset, const std::vector<uint8_t>& bytes) const {
    // byte() XORs each offset with 3, so the big-endian bytes 12 34 56 78 loaded at offset 0 land
    // at indices 3, 2, 1, 0, and word(0) then reads 0x12345678 on a little-endian host.
    for (size_t i = 0; i < bytes.size(); ++i) byte(offset + static_cast<uint32_t>(i)) = bytes[i];
}

}  // namespace ucodegen_test
