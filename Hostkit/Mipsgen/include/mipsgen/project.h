#pragma once
// The ahead-of-time tool's job: read the host configuration, the symbol file and the code blob,
// translate every function and write the C files with the tables the game library needs.
//
// Host configuration (TOML; relative paths are taken from the configuration file's folder):
//
//   [input]
//   code_blob = "codeblob.bin"            # required: the image the symbol file's rom offsets index
//   symbols = "vurk2.host.syms.toml"      # required: the symbol file below
//
//   [output]
//   folder = "RecompiledFuncs"            # default "RecompiledFuncs"; earlier funcs_*.c are removed
//   file_code_bytes = 32768               # MIPS code bytes per generated funcs_N.c (default 32 KiB)
//   trace_calls = false                   # translated functions print their entry and return
//
//   [functions]
//   stubs = ["osSyncPrintf"]              # translated as empty functions
//   [functions.replace]                   # not translated: calls and lookups reach the host's function
//   osCreateThread = "osCreateThread_recomp"
//
//   [[route]]                             # hands a game function over to a slot of the host table
//   function = "Qvk_UnpackMethod1"        # as the symbol file names it
//   slot = 84                             # slot of VURK_HOST_FUNCTIONS (builder/game_abi.h)
//   form = "replace_method"               # how; must fit the slot's calling form (table below)
//   method = 1                            # replace_method only: 1 or 2
//   end_slot = 90                         # around only: the slot called at every return
//
//   form            generated body                                                  slot's form
//   replace         host[s](rdram, ctx); nothing translated                         game
//   replace_method  host[s](rdram, ctx, method); nothing translated                 method
//   hook_done       host[s](rdram, ctx); if (v0 != 0) return; then the body         game
//   hook_answer     r = host[s](rdram, ctx); if (r) { v0 = r; return; } body        answer
//   notify          host[s](rdram, ctx); then the body                              game
//   around          host[s](rdram, ctx); the body; host[end_slot](rdram, ctx) at returns  game
//   pause           host[s](rdram); never returns                                   pause
//
// Routed code calls the host table through `vurk_host_table`, which the game library's glue
// sets from the table the host hands it.
//
// Symbol file: one [[section]] block per section, in section-index order:
//
//   [[section]]
//   name = ".ovl_intro"                   # optional, shown in the tables
//   rom = 0x1A2B0                         # offset of the section's bytes in the code blob
//   vram = 0x80C00000                     # address it is linked at
//   size = 0x40
//   relocs = [ { type = "R_MIPS_HI16", vram = 0x80C00004, target_vram = 0x80C00030 }, ]
//   functions = [ { name = "ovl_intro_00000", vram = 0x80C00000, size = 0x40 }, ]
//
// A section that carries a relocs array (even an empty one) is one the game loads at run time
// wherever it likes: its HI16/LO16 relocations are resolved through the runtime's load-address
// table. Types are R_MIPS_32, R_MIPS_26, R_MIPS_HI16 and R_MIPS_LO16; a relocation's target
// section is its own when the target lies there, else the first section holding it. Function
// names must be C identifiers; an unnamed function is called func_<VRAM>, and one whose name the
// generated C already uses (sqrtf, exit, S32, ...) or a C library header of the glue claims
// (memcpy, strlen, sinf, ...) is translated as <name>_game.
//
// Output folder: funcs.h (declarations, tables), funcs_0.c ... funcs_N.c (function bodies; code
// reached by calls but not named in the symbol file becomes static_<section>_<VRAM>),
// funcs_tables.c (mipsgen_sections / mipsgen_section_count: 56-byte section records with their
// function and relocation records; mipsgen_overlay_index / mipsgen_overlay_index_count: every
// section after the first; mipsgen_section_addresses: the variable that receives the runtime's
// load-address table before boot) and mipsgen/recomp_macros.h, the helper header.
// Exit codes: 0 success, 1 a function failed to translate or output could not be written,
// 2 bad configuration, symbol file or code blob.
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "mipsgen/context.h"

namespace Mipsgen {

enum class RouteForm { replace, replace_method, hook_done, hook_answer, notify, around, pause };

struct Route {
    std::string function;
    uint32_t slot = 0;
    RouteForm form = RouteForm::replace;
    uint32_t method = 0;    // replace_method
    uint32_t end_slot = 0;  // around
};

struct HostConfig {
    std::filesystem::path code_blob;      // the code image the symbol file's rom offsets point into
    std::filesystem::path symbols;        // TOML symbol file with [[section]] blocks
    std::filesystem::path output_folder;  // receives funcs.h, funcs_*.c and the helper header
    uint32_t file_code_bytes = 32 * 1024; // MIPS code bytes per generated file
    bool trace_calls = false;
    std::unordered_set<std::string> stubs;
    std::unordered_map<std::string, std::string> replacements;  // game function -> host function
    std::vector<Route> routes;
};

// Relative paths are taken from the configuration file's folder.
bool load_host_config(const std::filesystem::path& path, HostConfig& out, std::string& error);

// A translation-ready program: the context plus what the tool does with each function.
struct Program {
    Context context;
    std::vector<bool> emitted;  // per function: translated into the output (false for replaced ones)
    bool uses_host_table = false;  // some function is routed to the host table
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
