/*
 * Registers a tiny synthetic game with the runtime: a section table of two native functions, their
 * MIPS code copied into a zeroed ROM, one base event and an optional patch section. The assembled
 * MIPS comes from one file of eight 32-byte functions, read once and sliced by Trace index. Every
 * function appends a marker to a trace in guest RAM that tests read back and clear.
 * install_synthetic_game must run again in each test because other tests replace the ROM.
 */
#include "synthetic_game.h"

#include "recomp/rom.h"
#include "recomp/sections.h"
#include "fixtures/temp_folder.h"

#include <stdexcept>
#include <vector>

namespace vurk::testing {

namespace {

constexpr uint32_t kTraceCount = 0x400000;  // host offset of the trace's word count

// The count is a native word at host offset 0x400000 (guest 0x80400000), and the markers follow
// it. Each byte index is XORed with 3, as in offline_mod.c, so marker 0 lands at 0x400007.
inline void append_trace(uint8_t* rdram, char marker) {
    uint32_t& count = *reinterpret_cast<uint32_t*>(rdram + kTraceCount);
    rdram[(kTraceCount + 4 + count) ^ 3u] = static_cast<uint8_t>(marker);
    ++count;
}

// What the game library would hold for the two MIPS functions. Kept out of line and longer than
// an entry patch, as translated functions are.
__attribute__((noinline)) void game_traced(uint8_t* rdram, recomp_context*) { append_trace(rdram, 'F'); }
__attribute__((noinline)) void game_replaced(uint8_t* rdram, recomp_context*) { append_trace(rdram, 'G'); }

recomp::FuncEntry game_functions[] = {{game_traced, 0, 32}, {game_replaced, 32, 32}};
// ROM 0x1000 and vram 0x80100000, 64 bytes long, holding the two functions at offsets 0 and 32.
recomp::SectionTableEntry game_section{kGameSectionRom, kGameSectionVram, 64, 0, game_functions, 2, nullptr, 0, 0};

const std::string& assembled() {
    static const std::string code = [] {
        std::string bytes = vurk::test::read_text(VURK_TEST_MIPS_TRACE);
        // Eight functions of 32 bytes each, so any size other than 256 bytes means the assembled
        // file is absent or wrong.
        if (bytes.size() != 8 * 32) throw std::runtime_error("the assembled test functions are missing");
        return bytes;
    }();
    return code;
}

// The patch's native function is the game's own: the game library points at its patch.
recomp::FuncEntry patch_functions[] = {{game_traced, 0, 32}};
// The patch section is at vram 0x80801000 and is 32 bytes long: exactly the one R function passed
// as patch code.
recomp::SectionTableEntry patch_section{0, 0x80801000, 32, 0, patch_functions, 1, nullptr, 0, 0};

}  // namespace

void install_patch_code(bool installed) {
    if (!installed) {
        recomp::register_patches(nullptr, 0, nullptr, 0);
        return;
    }
    const std::string code = trace_function(Trace::R);
    recomp::register_patches(reinterpret_cast<const uint8_t*>(code.data()), code.size(), &patch_section, 1);
}

void install_synthetic_game() {
    recomp::register_section_tables({&game_section, 1, 1}, {nullptr, 0});
    recomp::init_overlays();
    recomp::load_overlays(kGameSectionRom, kGameSectionVram, 64);
    static const char* const events[] = {kBaseEvent, nullptr};
    recomp::register_base_events(events);
    std::vector<uint8_t> rom(0x2000, 0);
    const std::string code = trace_function(Trace::F) + trace_function(Trace::G);
    // Only the 64 bytes of F and G code are copied, at ROM offset 0x1000 where the section table
    // places them; the rest of the 0x2000 bytes stays zero.
    std::copy(code.begin(), code.end(), rom.begin() + kGameSectionRom);
    recomp::set_rom_contents(std::move(rom));
}

recomp_func_t* game_traced_function() { return game_traced; }
recomp_func_t* game_replaced_function() { return game_replaced; }

std::string trace_function(Trace which) { return assembled().substr(32 * static_cast<size_t>(which), 32); }

std::string read_trace(const uint8_t* rdram) {
    const uint32_t count = *reinterpret_cast<const uint32_t*>(rdram + kTraceCount);
    std::string trace;
    // At most 256 markers are read, so a garbage count cannot walk far past the trace.
    for (uint32_t i = 0; i < count && i < 256; ++i) trace.push_back(char(rdram[(kTraceCount + 4 + i) ^ 3u]));
    return trace;
}

void clear_trace(uint8_t* rdram) { *reinterpret_cast<uint32_t*>(rdram + kTraceCount) = 0; }

}  // namespace vurk::testing
