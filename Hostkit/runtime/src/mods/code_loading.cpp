/*
 * Turns a mod's symbol file and binary into placed guest code. load_mod_code reads both files from
 * the mod and parses them into a fresh recompiler context owned by the mod. It then checks that
 * every dependency the symbols name is in the manifest and hands the context to
 * place_mod_sections, which lays the sections out in guest RDRAM and patches their relocations.
 * Last, it registers the mod's hooks in the shared hook slot table. check_mod_dependencies
 * separately compares a mod's required dependencies against mods already loaded, reporting missing
 * or too-old ones and marking every mod involved as not toggleable at runtime.
 */
#include "mods/code_loading.h"

#include "mipsgen/context.h"
#include "mipsgen/mod_symbols.h"
#include "mods/mod_context.h"

#include <cstring>

namespace recomp::mods {

std::string error_to_string(CodeModLoadError error) {
    switch (error) {
    case CodeModLoadError::Good: return "Good";
    case CodeModLoadError::InternalError: return "Code mod loading internal error";
    case CodeModLoadError::SymbolFileWithoutBinary: return "Mod has a symbol file but no binary file";
    case CodeModLoadError::BinaryWithoutSymbolFile: return "Mod has a binary file but no symbol file";
    case CodeModLoadError::SymbolFileParseFailed: return "Failed to parse mod symbol file";
    case CodeModLoadError::DependencyNotInManifest:
        return "Dependency is present in mod symbols but not in the manifest";
    case CodeModLoadError::OfflineLibraryLoadFailed: return "Failed to load offline mod library";
    case CodeModLoadError::LibraryLoadFailed: return "Failed to load mod library";
    case CodeModLoadError::NativeExportNotFound: return "Failed to find native export";
    case CodeModLoadError::RecompileFailed: return "Failed to recompile mod";
    case CodeModLoadError::ReferenceSymbolMissing: return "Reference symbol does not exist";
    case CodeModLoadError::ImportNotFound: return "Imported function not found";
    case CodeModLoadError::CallbackEventNotFound: return "Event for callback not found";
    case CodeModLoadError::ReplacedFunctionMissing: return "Function to be replaced does not exist";
    case CodeModLoadError::HooksNotAvailable: return "Function hooks are currently unavailable in this project";
    case CodeModLoadError::HookedFunctionMissing: return "Function to be hooked does not exist";
    case CodeModLoadError::FunctionNotHookable: return "Function is not hookable";
    case CodeModLoadError::ReplacementNotFound: return "Failed to find replacement function";
    case CodeModLoadError::ReplacesBasePatch:
        return "Attempted to replace a function that's been patched by the base recomp";
    case CodeModLoadError::ConflictsWithOtherMod: return "Conflicts with other mod";
    case CodeModLoadError::DuplicateExports: return "Duplicate exports in mod";
    case CodeModLoadError::OfflineModFunctionHooked:
        return "Offline recompiled mod has a function hooked by another mod";
    case CodeModLoadError::ApiVersionMissing: return "Mod DLL does not specify an API version";
    case CodeModLoadError::ApiVersionUnsupported: return "Mod DLL has an unsupported API version";
    }
    // Values outside the listed cases fall through the switch and get their number in the text,
    // e.g. "Unknown code mod loading error 99".
    return "Unknown code mod loading error " + std::to_string(static_cast<int32_t>(error));
}

namespace {

// Only relocations of this type that are not references are checked and patched below; all other
// relocations are passed over here.
constexpr uint32_t kRelocMips32 = 2;
// Bytes left free after each placed section's 16-byte aligned end before the next section starts.
constexpr uint32_t kSectionGap = 1024;

bool inside_rdram(uint64_t start, uint64_t size) {
    // The start <= kRdramGuestEnd test runs first, so kRdramGuestEnd - start cannot wrap around
    // when the size is compared against it.
    return start >= 0x80000000ull && start <= kRdramGuestEnd && size <= kRdramGuestEnd - start;
}

}  // namespace

// Fixed-address sections keep their own vram and get no bytes copied. Every other section is
// copied from the binary at its rom offset to the next free address from load_address on.
// section_load_addresses receives one entry per section, in section order. used receives the bytes
// spanned by the non-fixed sections, including each one's trailing gap.
CodeModLoadError place_mod_sections(uint8_t* rdram, const Mipsgen::Context& context, std::span<const uint8_t> binary,
                                    uint32_t load_address, std::vector<int32_t>& section_load_addresses,
                                    uint32_t& used) {
    // Work out every load address and check every range first; nothing is written before all pass.
    std::vector<uint32_t> loads;
    loads.reserve(context.sections.size());
    uint64_t current = load_address;
    for (const Mipsgen::Section& s : context.sections) {
        // The span counts the zero-filled bss after the file bytes, so both together must fit in
        // RDRAM.
        const uint64_t span = uint64_t(s.size) + s.bss_size;
        if (s.fixed_address) {
            if (!inside_rdram(s.vram, span)) return CodeModLoadError::SymbolFileParseFailed;
            loads.push_back(s.vram);
            continue;
        }
        // Only non-fixed sections are copied from the binary, so only they must lie within it.
        if (uint64_t(s.rom) + s.size > binary.size()) return CodeModLoadError::SymbolFileParseFailed;
        if (!inside_rdram(current, span)) return CodeModLoadError::SymbolFileParseFailed;
        loads.push_back(static_cast<uint32_t>(current));
        // Example: current 0x80800000 with span 0x123 rounds up to 0x80800130, then the gap gives
        // 0x80800530 for the next section.
        current = ((current + span + 15) & ~uint64_t(15)) + kSectionGap;
    }
    // Relocation addresses are checked against the section's own vram range, because the patch
    // below maps them from vram to load address; the whole 4-byte word must end before the
    // section's end, bss included.
    for (const Mipsgen::Section& s : context.sections) {
        const uint64_t end = uint64_t(s.vram) + s.size + s.bss_size;
        for (const Mipsgen::Reloc& r : s.relocs) {
            if (r.type != kRelocMips32 || r.is_reference) continue;
            if (r.target_section >= context.sections.size()) return CodeModLoadError::SymbolFileParseFailed;
            if (r.address < s.vram || uint64_t(r.address) + 4 > end) return CodeModLoadError::SymbolFileParseFailed;
        }
    }

    // Writing starts only after every check above has passed, so a failing mod leaves both RDRAM
    // and the caller's section_load_addresses as they were.
    section_load_addresses.clear();
    for (size_t i = 0; i < context.sections.size(); ++i) {
        const Mipsgen::Section& s = context.sections[i];
        section_load_addresses.push_back(static_cast<int32_t>(loads[i]));
        // A fixed section records its vram as its load address, but nothing is copied or zeroed
        // for it.
        if (s.fixed_address) continue;
        // Load addresses lie in the segment starting at 0x80000000, so subtracting that base gives
        // the byte offset into rdram.
        const uint32_t offset = loads[i] - 0x80000000u;
        // Guest bytes are mirrored within each word in the host copy.
        for (uint32_t b = 0; b < s.size; ++b) rdram[(offset + b) ^ 3u] = binary[s.rom + b];
        // bss bytes follow the file bytes and are zeroed with the same per-word mirroring.
        for (uint32_t b = 0; b < s.bss_size; ++b) rdram[(offset + s.size + b) ^ 3u] = 0;
    }
    // Relocations in fixed sections are patched too, in place at their vram, since their load
    // address equals it.
    for (size_t i = 0; i < context.sections.size(); ++i) {
        const Mipsgen::Section& s = context.sections[i];
        for (const Mipsgen::Reloc& r : s.relocs) {
            if (r.type != kRelocMips32 || r.is_reference) continue;
            // Host position of the word: its offset from the section's vram, moved to the
            // section's load address, then made relative to the segment base.
            uint8_t* word = rdram + (r.address + loads[i] - s.vram - 0x80000000u);
            uint32_t value;
            std::memcpy(&value, word, 4);
            // The stored word is shifted by how far the target section moved. Example: a target
            // with vram 0x80000000 loaded at 0x80800000 adds 0x800000, so a stored 0x80000010
            // becomes 0x80800010. The addition wraps modulo 2^32.
            value += loads[r.target_section] - context.sections[r.target_section].vram;
            std::memcpy(word, &value, 4);
        }
    }
    // current advances only for non-fixed sections, so a mod whose sections are all fixed reports
    // 0 bytes used.
    used = static_cast<uint32_t>(current - load_address);
    return CodeModLoadError::Good;
}

namespace {

// Formats as major.minor.patch, e.g. "1.2.3".
std::string version_text(const Version& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

// Labels take no part: a dependency names a release by its three numbers.
bool older_than(const Version& present, const Version& required) {
    // Compares major, then minor, then patch. For example, present 1.4.0 against required 1.3.9 is
    // not older, because 4 > 3 decides before the patch is looked at. A higher major version also
    // passes.
    if (present.major != required.major) return present.major < required.major;
    if (present.minor != required.minor) return present.minor < required.minor;
    return present.patch < required.patch;
}

}  // namespace

// Fills errors with one entry per unmet required dependency, so an empty result means every
// required one is loaded at a sufficient version. A mod with any dependencies, and each loaded
// required dependency, is marked not runtime toggleable, even when that dependency's version is
// too old.
void ModContext::check_mod_dependencies(size_t mod_index, std::vector<std::pair<ModLoadError, std::string>>& errors) {
    errors.clear();
    ModHandle& mod = opened_mods[mod_index];
    if (!mod.manifest.dependencies.empty()) mod.runtime_toggleable = false;
    for (const Dependency& dependency : mod.manifest.dependencies) {
        // Optional dependencies are skipped entirely, so they neither produce errors nor lock the
        // other mod's toggle.
        if (dependency.optional) continue;
        const auto found = loaded_mods_by_id.find(dependency.mod_id);
        if (found == loaded_mods_by_id.end()) {
            errors.emplace_back(ModLoadError::DependencyMissing, dependency.mod_id);
            continue;
        }
        ModHandle& present = opened_mods[found->second];
        if (older_than(present.manifest.version, dependency.version)) {
            errors.emplace_back(ModLoadError::DependencyVersionWrong,
                                "requires mod \"" + dependency.mod_id + "\" " + version_text(dependency.version) +
                                    ", got " + version_text(present.manifest.version));
        }
        present.runtime_toggleable = false;
    }
}

CodeModLoadError ModContext::load_mod_code(uint8_t* rdram, const std::unordered_map<uint32_t, uint16_t>& section_map,
                                           size_t mod_index, uint32_t load_address, bool rom_available,
                                           uint32_t& used) {
    ModHandle& mod = opened_mods[mod_index];
    bool has_symbols = false;
    bool has_binary = false;
    std::vector<uint8_t> symbols = mod.manifest.file_handle->read_file("mod_syms.bin", has_symbols);
    std::vector<uint8_t> binary = mod.manifest.file_handle->read_file("mod_binary.bin", has_binary);
    // Having exactly one of the two files is an error; the paired checks report which one is
    // missing.
    if (has_symbols && !has_binary) return CodeModLoadError::SymbolFileWithoutBinary;
    if (!has_symbols && has_binary) return CodeModLoadError::BinaryWithoutSymbolFile;

    // A load after a failed one starts from a clean context.
    mod.recompiler_context = std::make_unique<Mipsgen::Context>();
    Mipsgen::Context& context = *mod.recompiler_context;
    if (Mipsgen::parse_mod_symbols(symbols, binary, section_map, context) != Mipsgen::ModSymbolsError::Ok) {
        return CodeModLoadError::SymbolFileParseFailed;
    }
    // Hooks need the ROM; without it, a mod that declares any hook is refused before anything is
    // placed.
    if (!rom_available && !context.hooks.empty()) return CodeModLoadError::HooksNotAvailable;
    context.all_base_sections_relocatable = true;
    context.skip_base_addend_check = true;

    // Exports and events are rebuilt from the new context, dropping any left by an earlier load
    // attempt.
    mod.exports_by_name.clear();
    mod.events_by_name.clear();
    mod.populate_exports();
    mod.populate_events();

    // Every dependency id the symbols refer to, apart from the "*" and "." entries, must also be
    // declared in the manifest.
    for (const auto& [id, index] : context.dependency_index_by_id) {
        if (id == "*" || id == ".") continue;
        if (!mod.manifest.dependencies_by_id.contains(id)) return CodeModLoadError::DependencyNotInManifest;
    }

    const CodeModLoadError placed =
        place_mod_sections(rdram, context, binary, load_address, mod.section_load_addresses, used);
    if (placed != CodeModLoadError::Good) return placed;

    // Events are counted only once placement has succeeded.
    num_events += context.events.size();
    for (const Mipsgen::FunctionHook& hook : context.hooks) {
        // The slot index is the table size before insertion, so each new hook target gets the next
        // consecutive index. A target already present, e.g. one hooked by another mod, keeps the
        // index it was first given.
        hook_slots.try_emplace(HookDefinition{hook.original_section_vrom, hook.original_vram, (hook.flags & 1) != 0},
                               hook_slots.size());
    }
    // The binary is moved into the context only after placement, which read it through the span.
    context.code_image = std::move(binary);
    return CodeModLoadError::Good;
}

}  // namespace recomp::mods
