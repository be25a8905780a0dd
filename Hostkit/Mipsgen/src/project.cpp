/*
 * Turns a host configuration, a symbol file and a raw code blob into C sources. run_mipsgen drives
 * the steps in order: load_host_config reads the TOML configuration, build_program parses the
 * symbol file into sections, functions and relocations inside a Program, translate_program passes
 * each function through recompile_function_c and packs the output into numbered files, and the
 * result is written to the output folder. The Program's Context is shared by every step; its
 * functions vector grows during translation as calls into unnamed code become functions of their
 * own, and the tables and header are generated last so they list those too.
 */
#include "mipsgen/project.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <toml++/toml.h>

#include "c_library_names.h"
#include "mipsgen/recompiler.h"
#include "routes.h"

namespace Mipsgen {
namespace {

namespace fs = std::filesystem;

// Reads the whole file as bytes. Success means the stream either stayed good or stopped only at
// end of file; an unopenable path gives false and leaves out untouched.
bool read_file(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    out = std::move(buffer).str();
    return static_cast<bool>(in) || in.eof();
}

// Rejects an empty name or one starting with a digit, then allows only letters, digits and
// underscores; keywords and reserved names are left to name_taken_in_generated_c.
bool is_c_identifier(const std::string& name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
    return std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

// Identifiers the generated C already uses, or that the C library headers claim in the glue
// that includes the generated header: a game function of the same name would clash.
bool name_taken_in_generated_c(const std::string& name) {
    // Built once on first call; exact names only, while the prefix tests below cover whole
    // families.
    static const std::unordered_set<std::string> taken = {
        // C keywords and the locals and parameters of every translated function
        "auto", "break", "case", "char", "const", "continue", "default", "do", "double", "else", "enum", "extern",
        "float", "for", "goto", "if", "inline", "int", "long", "register", "restrict", "return", "short", "signed",
        "sizeof", "static", "struct", "switch", "typedef", "union", "unsigned", "void", "volatile", "while", "_Bool",
        "rdram", "ctx", "hi", "lo", "result", "c1cs",
        // library functions reached from the text
        "fabsf", "fabs", "sqrtf", "sqrt", "lroundf", "lround", "llroundf", "llround", "ceilf", "ceil", "floorf",
        "floor", "lrintf", "lrint", "llrintf", "llrint", "isnan", "roundevenf", "roundeven", "fesetround", "printf", "exit",
        // the contract with the runtime and the glue
        "S32", "U32", "S64", "U64", "SIGNED", "ADD32", "SUB32", "MUL_S", "MUL_D", "DIV_S", "DIV_D", "CVT_S_W",
        "CVT_W_S", "CVT_D_W", "CVT_W_D", "CVT_D_S", "CVT_S_D", "CVT_D_L", "CVT_L_D", "CVT_S_L", "CVT_L_S",
        "TRUNC_W_S", "TRUNC_W_D", "TRUNC_L_S", "TRUNC_L_D", "LD", "SD", "MEM_W", "MEM_WU", "MEM_H", "MEM_HU",
        "MEM_B", "MEM_BU", "do_lwl", "do_lwr", "do_ldl", "do_ldr", "do_swl", "do_swr", "do_sdl", "do_sdr",
        "RELOC_HI16", "RELOC_LO16", "REF_RELOC_HI16", "REF_RELOC_LO16", "LOOKUP_FUNC", "DMULT", "DMULTU", "DDIV",
        "DDIVU", "gpr", "fpr", "recomp_context", "recomp_func_t", "switch_error", "do_break", "pause_self",
        "recomp_syscall_handler", "cop0_status_read", "cop0_status_write", "get_cop1_cs", "set_cop1_cs",
        "recomp_trigger_event", "base_event_index", "CHECK_FR", "NAN_CHECK", "TRACE_RETURN", "TRACE_ENTRY",
        "get_function", "RECOMP_FUNC",
        // types and macros of the headers the generated C includes
        "int8_t", "int16_t", "int32_t", "int64_t", "uint8_t", "uint16_t", "uint32_t", "uint64_t", "intptr_t",
        "uintptr_t", "intmax_t", "uintmax_t", "size_t", "ptrdiff_t", "offsetof", "NULL",
    };
    // The prefixes reserve names this tool generates, such as static_<section>_<vram> for unnamed
    // code in translate_program, and macro families such as the stdint.h INTn_MAX and UINTn_C
    // names.
    return taken.contains(name) || is_c_library_name(name) || name.starts_with("mipsgen_") ||
           name.starts_with("MIPSGEN_") || name.starts_with("RECOMP_") || name.starts_with("jr_addend_") ||
           name.starts_with("static_") || name.starts_with("INT") || name.starts_with("UINT");
}

// value<int64_t> is empty when the key is missing or not an integer; the range check then limits
// it to 0 through 0xFFFFFFFF, so -1 or 0x100000000 are both reported with the name given in what.
bool read_u32(const toml::node_view<const toml::node>& node, const char* what, uint32_t& out, std::string& error) {
    auto value = node.value<int64_t>();
    if (!value || *value < 0 || *value > 0xFFFFFFFFll) {
        error = fmt::format("{} is missing or not a 32-bit number", what);
        return false;
    }
    out = static_cast<uint32_t>(*value);
    return true;
}

// Unknown names return false and leave out unchanged.
bool reloc_type_from_name(const std::string& name, uint8_t& out) {
    if (name == "R_MIPS_32") out = R_MIPS_32;
    else if (name == "R_MIPS_26") out = R_MIPS_26;
    else if (name == "R_MIPS_HI16") out = R_MIPS_HI16;
    else if (name == "R_MIPS_LO16") out = R_MIPS_LO16;
    else return false;
    return true;
}

// Half-open range [vram, vram + size) computed in 64 bits so a section reaching the top of the
// address space does not wrap: vram 0xFFFFF000 with size 0x1000 ends at 0x100000000. A zero-size
// section holds nothing.
bool contains(const Section& s, uint32_t vram) {
    return vram >= s.vram && uint64_t{vram} < uint64_t{s.vram} + s.size;
}

// Relocations name their target by address; the section holding it is the relocation's own
// when it lies there (overlays point into themselves), else the first that holds it.
uint16_t section_for_target(const std::vector<Section>& sections, size_t own, uint32_t target) {
    // Precondition: own is a valid section index.
    if (contains(sections[own], target)) return static_cast<uint16_t>(own);
    for (size_t i = 0; i < sections.size(); ++i)
        if (contains(sections[i], target)) return static_cast<uint16_t>(i);
    // No section holds the target, so build_program keeps the raw address as the offset.
    return SECTION_ABSOLUTE;
}

// The index is taken before the push, so it equals the function's final position;
// functions_at_vram keeps a list because several functions may share an address.
void add_function(Context& ctx, Function fn) {
    const size_t index = ctx.functions.size();
    ctx.functions_at_vram[fn.vram].push_back(index);
    ctx.section_functions[fn.section_index].push_back(index);
    ctx.functions.push_back(std::move(fn));
}

// The caller has checked that the range lies in a section, and every section in the image.
std::vector<uint32_t> words_at(const std::vector<uint8_t>& image, uint32_t rom, uint32_t size) {
    // size / 4 words are allocated and size bytes copied, so size must be a multiple of 4. Bytes
    // are copied as they lie in the image, with no byte-order change here. The empty check skips
    // the copy for sizes below 4.
    std::vector<uint32_t> words(size / 4);
    if (!words.empty()) std::memcpy(words.data(), image.data() + rom, size);
    return words;
}

// The set keeps one declaration per name, since replacements can give several game functions the
// same host name.
std::string function_declarations(const Program& program) {
    std::string text;
    std::set<std::string> seen;
    for (const Function& fn : program.context.functions) {
        if (!seen.insert(fn.name).second) continue;
        text += fmt::format("void {}(uint8_t* rdram, recomp_context* ctx);\n", fn.name);
    }
    return text;
}

// Doubled braces are literal braces in fmt; host table declarations are added only when
// build_program applied a route.
std::string funcs_header(const Program& program) {
    return fmt::format(
        "/* Translated game code: one declaration per function, and the tables that describe the code\n"
        " * to the runtime. Generated by Mipsgen. */\n"
        "#ifndef MIPSGEN_FUNCS_H\n#define MIPSGEN_FUNCS_H\n\n"
        "#include \"{}\"\n\n"
        "#ifdef __cplusplus\nextern \"C\" {{\n#endif\n\n"
        "{}{}\n"
        "extern mipsgen_section_entry mipsgen_sections[];\n"
        "extern const uint64_t mipsgen_section_count;\n"
        "extern const uint32_t mipsgen_overlay_index[];\n"
        "extern const uint64_t mipsgen_overlay_index_count;\n\n"
        "#ifdef __cplusplus\n}}\n#endif\n\n#endif\n",
        kRecompMacrosHeaderPath, program.uses_host_table ? host_table_declarations() : "", function_declarations(program));
}

// For each section, emits its functions sorted by vram as {name, offset from section start, byte
// size} and its relocations as {offset from section start, target offset, target section, type},
// then one section entry pointing at those arrays, or 0 when a section has none.
std::string tables_source(const Program& program) {
    const Context& ctx = program.context;
    std::string text = "#include \"funcs.h\"\n\n";
    // Defines the two globals that the generated functions and the runtime share.
    text += "int32_t* mipsgen_section_addresses;\n_Thread_local uint32_t mipsgen_cop1_cs;\n\n";
    for (size_t s = 0; s < ctx.sections.size(); ++s) {
        std::vector<size_t> order = ctx.section_functions[s];
        // Sorting a copy keeps section_functions in insertion order for the rest of the program.
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ctx.functions[a].vram < ctx.functions[b].vram; });
        if (!order.empty()) {
            text += fmt::format("static mipsgen_func_entry mipsgen_section_{}_funcs[] = {{\n", s);
            for (size_t i : order) {
                const Function& fn = ctx.functions[i];
                text += fmt::format("    {{ {}, 0x{:X}, 0x{:X} }},\n", fn.name, fn.vram - ctx.sections[s].vram, fn.words.size() * 4);
            }
            text += "};\n";
        }
        if (!ctx.sections[s].relocs.empty()) {
            text += fmt::format("static mipsgen_reloc_entry mipsgen_section_{}_relocs[] = {{\n", s);
            for (const Reloc& r : ctx.sections[s].relocs)
                text += fmt::format("    {{ 0x{:X}, 0x{:X}, {}, {} }},\n", r.address - ctx.sections[s].vram,
                                    r.target_offset, r.target_section, r.type);
            text += "};\n";
        }
    }
    text += "\nmipsgen_section_entry mipsgen_sections[] = {\n";
    for (size_t s = 0; s < ctx.sections.size(); ++s) {
        const Section& sec = ctx.sections[s];
        const bool has_funcs = !ctx.section_functions[s].empty();
        // The entry count comes from section_functions, the same list the function array was built
        // from, so the array and its count agree.
        text += fmt::format("    {{ 0x{:X}, 0x{:08X}, 0x{:X}, 0, {}, {}, {}, {}, {} }}, /* {} */\n", sec.rom, sec.vram, sec.size,
                            has_funcs ? fmt::format("mipsgen_section_{}_funcs", s) : "0", ctx.section_functions[s].size(),
                            sec.relocs.empty() ? "0" : fmt::format("mipsgen_section_{}_relocs", s), sec.relocs.size(), s, sec.name);
    }
    text += fmt::format("}};\nconst uint64_t mipsgen_section_count = {};\n\n", ctx.sections.size());
    // Every section after the main code is one the game loads at run time.
    std::string overlays;
    // Sections 1 onward are listed; with a single section the list would be empty, which C before
    // C23 does not allow, so a lone 0 is written and the count is 0.
    for (size_t s = 1; s < ctx.sections.size(); ++s) overlays += fmt::format("{}, ", s);
    text += fmt::format("const uint32_t mipsgen_overlay_index[] = {{ {} }};\nconst uint64_t mipsgen_overlay_index_count = {};\n",
                        overlays.empty() ? "0" : overlays, ctx.sections.size() > 1 ? ctx.sections.size() - 1 : 0);
    return text;
}

// Closing flushes the buffer before the stream state is tested, so a failed write is reported.
bool write_text(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

} // namespace

// The path is passed to the parser so parse errors name the file. Keys are read in a fixed order
// and the first problem found ends the load, with the message in error.
bool load_host_config(const fs::path& path, HostConfig& out, std::string& error) {
    std::string text;
    if (!read_file(path, text)) {
        error = fmt::format("cannot read the configuration {}", path.string());
        return false;
    }
    toml::table table;
    try {
        table = toml::parse(text, path.string());
    } catch (const toml::parse_error& e) {
        error = fmt::format("{}: {} (line {})", path.string(), e.description(), e.source().begin.line);
        return false;
    }
    const fs::path base = path.parent_path();
    // Resolves a path setting: a missing key takes the fallback, an empty result is an error, and
    // a relative path is joined to the configuration's own folder, so code_blob = "rom/code.bin"
    // in /proj/host.toml gives /proj/rom/code.bin.
    auto relative = [&](const char* section, const char* key, fs::path& dst, const char* fallback) {
        std::string value = table[section][key].value_or(std::string(fallback));
        if (value.empty()) {
            error = fmt::format("{}: [{}] {} is missing", path.string(), section, key);
            return false;
        }
        dst = fs::path(value).is_absolute() ? fs::path(value) : base / value;
        return true;
    };
    if (!relative("input", "code_blob", out.code_blob, "")) return false;
    if (!relative("input", "symbols", out.symbols, "")) return false;
    if (!relative("output", "folder", out.output_folder, "RecompiledFuncs")) return false;
    // When the key is absent the HostConfig default stays; when present it must lie between 4 and
    // 0x10000000 bytes.
    if (auto bytes = table["output"]["file_code_bytes"].value<int64_t>()) {
        if (*bytes < 4 || *bytes > 0x10000000) {
            error = fmt::format("{}: [output] file_code_bytes must lie between 4 and 0x10000000", path.string());
            return false;
        }
        out.file_code_bytes = static_cast<uint32_t>(*bytes);
    }
    out.trace_calls = table["output"]["trace_calls"].value_or(false);
    // Every element of stubs must be a string; a repeated name is stored once.
    if (const toml::array* stubs = table["functions"]["stubs"].as_array()) {
        for (const toml::node& node : *stubs) {
            auto name = node.value<std::string>();
            if (!name) {
                error = fmt::format("{}: [functions] stubs must list names", path.string());
                return false;
            }
            out.stubs.insert(*name);
        }
    }
    // Routes are parsed before replacements; build_program later checks that every route names a
    // function in the symbol file.
    if (!parse_routes(table, path.string(), out.routes, error)) return false;
    // Keys are game function names and values the host functions that replace them; each value
    // must be a valid C identifier.
    if (const toml::table* replace = table["functions"]["replace"].as_table()) {
        for (const auto& [key, node] : *replace) {
            auto host = node.value<std::string>();
            if (!host || !is_c_identifier(*host)) {
                error = fmt::format("{}: [functions.replace] {} must name a host function", path.string(), key.str());
                return false;
            }
            out.replacements.emplace(std::string(key.str()), *host);
        }
    }
    return true;
}

// Resets out first, so a failed build never leaves a partly filled Program from an earlier call.
// The image is taken by value and moved into the context.
bool build_program(const std::string& symbols_text, std::vector<uint8_t> code_image, const HostConfig& config,
                   Program& out, std::string& error) {
    out = Program{};
    Context& ctx = out.context;
    ctx.code_image = std::move(code_image);
    ctx.trace_calls = config.trace_calls;
    toml::table table;
    try {
        table = toml::parse(symbols_text);
    } catch (const toml::parse_error& e) {
        error = fmt::format("symbol file: {} (line {})", e.description(), e.source().begin.line);
        return false;
    }
    const toml::array* sections = table["section"].as_array();
    if (sections == nullptr || sections->empty()) {
        error = "symbol file: no [[section]] blocks";
        return false;
    }
    // Keeps every section index below SECTION_EVENT.
    if (sections->size() >= SECTION_EVENT) {
        error = "symbol file: too many sections";
        return false;
    }
    // Relocations are resolved only after all sections are read, because a target may lie in a
    // section that appears later in the file.
    struct PendingReloc {
        size_t section;
        uint8_t type;
        uint32_t vram;
        uint32_t target;
    };
    std::vector<PendingReloc> pending;
    std::unordered_map<std::string, uint32_t> names;
    std::set<std::string> routed;
    for (size_t s = 0; s < sections->size(); ++s) {
        const toml::table* block = (*sections)[s].as_table();
        if (block == nullptr) {
            error = fmt::format("symbol file: section {} is not a table", s);
            return false;
        }
        const toml::node_view<const toml::node> view{block};
        Section sec;
        sec.name = view["name"].value_or(fmt::format("section_{}", s));
        const std::string where = fmt::format("symbol file: section {} ({})", s, sec.name);
        if (!read_u32(view["rom"], (where + ": rom").c_str(), sec.rom, error) ||
            !read_u32(view["vram"], (where + ": vram").c_str(), sec.vram, error) ||
            !read_u32(view["size"], (where + ": size").c_str(), sec.size, error))
            return false;
        // Both range checks use 64-bit sums so a large rom or vram plus size cannot wrap past the
        // limit being tested.
        if (uint64_t{sec.rom} + sec.size > ctx.code_image.size()) {
            error = where + ": lies outside the code blob";
            return false;
        }
        if (uint64_t{sec.vram} + sec.size > 0x100000000ull) {
            error = where + ": runs past the end of the address space";
            return false;
        }
        // Sections that carry relocations are loaded wherever the game puts them.
        sec.relocatable = view["relocs"].is_array();
        ctx.sections.push_back(std::move(sec));
        ctx.section_functions.emplace_back();
        // Re-taken each iteration because the next section's push_back may move the vector; it is
        // only used within this iteration.
        const Section& placed = ctx.sections.back();

        if (const toml::array* relocs = view["relocs"].as_array()) {
            for (const toml::node& node : *relocs) {
                const toml::node_view<const toml::node> r{node};
                PendingReloc p{s, 0, 0, 0};
                const std::string type = r["type"].value_or(std::string());
                if (!reloc_type_from_name(type, p.type)) {
                    error = fmt::format("{}: unknown relocation type \"{}\"", where, type);
                    return false;
                }
                if (!read_u32(r["vram"], (where + ": relocation vram").c_str(), p.vram, error) ||
                    !read_u32(r["target_vram"], (where + ": relocation target_vram").c_str(), p.target, error))
                    return false;
                // A relocation must lie in its own section; its target may lie anywhere.
                if (!contains(placed, p.vram)) {
                    error = fmt::format("{}: relocation at 0x{:08X} lies outside the section", where, p.vram);
                    return false;
                }
                pending.push_back(p);
            }
        }
        if (const toml::array* functions = view["functions"].as_array()) {
            for (const toml::node& node : *functions) {
                const toml::node_view<const toml::node> f{node};
                Function fn;
                uint32_t size = 0;
                if (!read_u32(f["vram"], (where + ": function vram").c_str(), fn.vram, error) ||
                    !read_u32(f["size"], (where + ": function size").c_str(), size, error))
                    return false;
                fn.name = f["name"].value_or(std::string());
                if (fn.name.empty()) fn.name = fmt::format("func_{:08X}", fn.vram);
                const Route* route = nullptr;
                // Matched on the symbol file's name before any renaming; the last matching route
                // wins.
                for (const Route& r : config.routes)
                    if (r.function == fn.name) route = &r;
                if (!is_c_identifier(fn.name)) {
                    error = fmt::format("{}: function name \"{}\" is not a C identifier", where, fn.name);
                    return false;
                }
                // A clashing name gains the suffix _game, except when it is replaced, since the
                // replacement renames it to the host function anyway.
                if (name_taken_in_generated_c(fn.name) && !config.replacements.contains(fn.name)) {
                    std::string renamed = fn.name + "_game";
                    fmt::print("[Info] Function {} is translated as {}: its name is taken in the generated C\n", fn.name, renamed);
                    fn.name = std::move(renamed);
                }
                // Accepts a function that ends exactly at the section end: with section vram
                // 0x80000400 and size 0x100, vram 0x800004F0 and size 0x10 passes, size 0x14 does
                // not.
                if (size % 4 != 0 || fn.vram % 4 != 0 || fn.vram < placed.vram ||
                    uint64_t{fn.vram} + size > uint64_t{placed.vram} + placed.size) {
                    error = fmt::format("{}: function {} at 0x{:08X} (0x{:X} bytes) is misaligned or outside the section",
                                        where, fn.name, fn.vram, size);
                    return false;
                }
                // Checked after the _game renaming, so a renamed function also clashes with a
                // declared name of the same spelling; the stored address is not read elsewhere in
                // this file.
                if (!names.emplace(fn.name, fn.vram).second) {
                    error = fmt::format("{}: function name {} is used twice", where, fn.name);
                    return false;
                }
                // Translates the function's address to its place in the blob through the section's
                // rom and vram, e.g. vram 0x80000410 in a section at vram 0x80000400, rom 0x1000
                // gives rom 0x1010.
                fn.rom = placed.rom + (fn.vram - placed.vram);
                fn.section_index = static_cast<uint16_t>(s);
                fn.words = words_at(ctx.code_image, fn.rom, size);
                fn.stubbed = config.stubs.contains(fn.name);
                if (route) {
                    apply_route(*route, fn);
                    routed.insert(route->function);
                    out.uses_host_table = true;
                }
                add_function(ctx, std::move(fn));
            }
        }
    }
    // A route that matched no function is an error rather than being ignored.
    for (const Route& r : config.routes) {
        if (!routed.contains(r.function)) {
            error = fmt::format("host configuration: route for {}, which the symbol file does not name", r.function);
            return false;
        }
    }
    for (const PendingReloc& p : pending) {
        Reloc r;
        r.address = p.vram;
        r.type = p.type;
        r.target_section = section_for_target(ctx.sections, p.section, p.target);
        // A resolved target is stored relative to the start of its section; an absolute one keeps
        // the full address.
        r.target_offset = r.target_section == SECTION_ABSOLUTE ? p.target : p.target - ctx.sections[r.target_section].vram;
        ctx.sections[p.section].relocs.push_back(r);
    }
    for (Section& sec : ctx.sections)
        std::stable_sort(sec.relocs.begin(), sec.relocs.end(), [](const Reloc& a, const Reloc& b) { return a.address < b.address; });

    // Replacements run last so every check above saw the game's own names; a replaced function
    // keeps its entry, under the host name, but its code is not emitted.
    out.emitted.assign(ctx.functions.size(), true);
    for (size_t i = 0; i < ctx.functions.size(); ++i) {
        auto it = config.replacements.find(ctx.functions[i].name);
        if (it == config.replacements.end()) continue;
        // Calls and lookups reach the host's function; the game's own code is not translated.
        ctx.functions[i].name = it->second;
        out.emitted[i] = false;
    }
    return true;
}

// files and stats are reset on entry. Named functions are translated first, then unnamed code
// reached from them, round by round; returns false if any function failed, but the file list is
// still complete.
bool translate_program(Program& program, const HostConfig& config, std::vector<GeneratedFile>& files,
                       TranslationStats& stats) {
    Context& ctx = program.context;
    files.clear();
    stats = {};
    // One list per section of addresses called in unnamed code, which recompile_function_c appends
    // to.
    StaticFunctionLists statics(ctx.sections.size());
    constexpr std::string_view file_head = "#include \"funcs.h\"\n\n";
    std::string current;
    uint64_t current_bytes = 0;
    size_t file_index = 0;
    // Moves the pending text into the next funcs_N.c; does nothing when no function has been added
    // since the last flush.
    auto flush = [&] {
        if (current_bytes == 0) return;
        files.push_back({fmt::format("funcs_{}.c", file_index++), std::move(current)});
        current.clear();
        current_bytes = 0;
    };
    std::ostringstream text;
    std::vector<size_t> statics_before(statics.size());
    auto translate = [&](size_t index) {
        text.str({});
        text.clear();
        const Function& fn = ctx.functions[index];
        // The sizes before the call let a failed translation remove exactly the targets it added.
        for (size_t s = 0; s < statics.size(); ++s) statics_before[s] = statics[s].size();
        bool ok = recompile_function_c(ctx, index, text, statics, false);
        // Unnamed code is built from the caller's own section. A relocated call can name an
        // address in another section where the symbol file declares nothing; that code has no
        // place to be built from.
        for (size_t s = 0; ok && s < statics.size(); ++s) {
            for (size_t k = statics_before[s]; k < statics[s].size(); ++k) {
                if (contains(ctx.sections[s], statics[s][k])) continue;
                fmt::print(stderr, "Function {} calls 0x{:08X}, where the symbol file declares no function\n", fn.name,
                           statics[s][k]);
                ok = false;
                break;
            }
        }
        // A failed function adds neither text nor call targets, and is only counted in
        // stats.failed.
        if (!ok) {
            for (size_t s = 0; s < statics.size(); ++s) statics[s].resize(statics_before[s]);
            ++stats.failed;
            return;
        }
        ++stats.functions;
        stats.instructions += fn.words.size();
        if (current.empty()) {
            // About a hundred bytes of C per MIPS instruction; one allocation per file.
            current.reserve(file_head.size() + size_t{config.file_code_bytes} * 32);
            current += file_head;
        }
        current += text.view();
        current += '\n';
        current_bytes += fn.words.size() * 4;
        // A file is closed once its code reaches file_code_bytes, so it can exceed the limit by
        // the last function: with 0x4000, functions are added until the total reaches 16384 bytes
        // or more.
        if (current_bytes >= config.file_code_bytes) flush();
    };

    // Taken before unnamed functions are appended, so only the functions from the symbol file go
    // through this loop.
    const size_t named = ctx.functions.size();
    for (size_t i = 0; i < named; ++i)
        if (program.emitted[i]) translate(i);

    // Calls into unnamed code of a section become functions of their own, which may call
    // further unnamed code in turn.
    std::set<std::pair<uint16_t, uint32_t>> made;
    // Each round swaps the collected targets out, leaving statics empty to gather the calls made
    // by this round's new functions; the loop stops when a round creates nothing.
    for (bool grew = true; grew;) {
        grew = false;
        StaticFunctionLists found(ctx.sections.size());
        found.swap(statics);
        for (uint16_t s = 0; s < found.size(); ++s) {
            std::set<uint32_t> targets(found[s].begin(), found[s].end());
            for (uint32_t t : targets) {
                // made keeps each section and address pair from becoming a function twice across
                // rounds.
                if (!made.insert({s, t}).second) continue;
                const Section& sec = ctx.sections[s];
                // The unnamed function runs to the nearest of the section end, the next known
                // function in the section, and the next target of this round. With section vram
                // 0x80001000 and size 0x2000, target 0x80001100, a function at 0x80001200 and
                // another target at 0x80001180, it ends at 0x80001180: 0x80 bytes, 32 words.
                uint64_t end = uint64_t{sec.vram} + sec.size;
                for (size_t i : ctx.section_functions[s])
                    if (ctx.functions[i].vram > t) end = std::min<uint64_t>(end, ctx.functions[i].vram);
                for (uint32_t other : targets)
                    if (other > t) end = std::min<uint64_t>(end, other);
                Function fn;
                fn.vram = t;
                fn.rom = sec.rom + (t - sec.vram);
                fn.section_index = s;
                fn.name = fmt::format("static_{}_{:08X}", s, t);
                // The length is rounded down to whole words.
                fn.words = words_at(ctx.code_image, fn.rom, static_cast<uint32_t>((end - t) & ~uint64_t{3}));
                // add_function also adds it to section_functions, so later targets in the section
                // are bounded by it.
                add_function(ctx, std::move(fn));
                program.emitted.push_back(true);
                ++stats.static_functions;
                translate(ctx.functions.size() - 1);
                grew = true;
            }
        }
    }
    // Writes out the last partly filled file before the tables, so the file list ends with the
    // tables, the header and the macros header.
    flush();
    files.push_back({"funcs_tables.c", tables_source(program)});
    files.push_back({"funcs.h", funcs_header(program)});
    files.push_back({kRecompMacrosHeaderPath, kRecompMacrosHeader});
    return stats.failed == 0;
}

// Returns 2 when the configuration, the inputs or the symbol file cannot be used, 1 when
// translation or writing fails, and 0 on success.
int run_mipsgen(const fs::path& config_path) {
    HostConfig config;
    std::string error;
    if (!load_host_config(config_path, config, error)) {
        fmt::print(stderr, "Mipsgen: {}\n", error);
        return 2;
    }
    std::string symbols_text, blob;
    if (!read_file(config.symbols, symbols_text)) {
        fmt::print(stderr, "Mipsgen: cannot read the symbol file {}\n", config.symbols.string());
        return 2;
    }
    if (!read_file(config.code_blob, blob)) {
        fmt::print(stderr, "Mipsgen: cannot read the code blob {}\n", config.code_blob.string());
        return 2;
    }
    Program program;
    if (!build_program(symbols_text, std::vector<uint8_t>(blob.begin(), blob.end()), config, program, error)) {
        fmt::print(stderr, "Mipsgen: {}\n", error);
        return 2;
    }
    std::vector<GeneratedFile> files;
    TranslationStats stats;
    // Nothing is written when any function fails to translate.
    if (!translate_program(program, config, files, stats)) {
        fmt::print(stderr, "Mipsgen: {} functions failed to translate\n", stats.failed);
        return 1;
    }
    std::error_code ec;
    fs::create_directories(config.output_folder / "mipsgen", ec);
    // Only files this tool writes are cleared: the folder is named by the configuration and
    // may hold anything else.
    for (fs::directory_iterator it(config.output_folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with("funcs_") && name.ends_with(".c")) fs::remove(it->path(), ec);
    }
    if (ec) {
        fmt::print(stderr, "Mipsgen: cannot create {}: {}\n", config.output_folder.string(), ec.message());
        return 1;
    }
    // Writing stops at the first file that cannot be written.
    for (const GeneratedFile& file : files) {
        if (!write_text(config.output_folder / file.name, file.text)) {
            fmt::print(stderr, "Mipsgen: cannot write {}\n", (config.output_folder / file.name).string());
            return 1;
        }
    }
    fmt::print("Mipsgen: {} functions ({} unnamed), {} instructions, {} files in {}\n", stats.functions,
               stats.static_functions, stats.instructions, files.size(), config.output_folder.string());
    return 0;
}

} // namespace Mipsgen
