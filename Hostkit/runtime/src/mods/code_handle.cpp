/*
 * Connects a mod's native library to the runtime. DynamicLibrary opens the file from its absolute
 * path, with its own folder searchable, and reads its api version, which check_dll_api_version
 * accepts only when it is 1. DynamicLibraryCodeHandle resolves one symbol per function of the
 * parsed context and a fixed set of data exports, then writes the runtime callbacks and base event
 * index into them. It counts as good only if every lookup succeeded. The loader then fills
 * imports, reference symbols and section addresses through the setters, whose indices must fit the
 * library's arrays.
 */
#include "mods/code_handle.h"

#include "mipsgen/context.h"
#include "mods/events.h"
#include "recomp/sections.h"

#include <cstdio>
#include <sstream>

namespace recomp::mods {

// Bundles the runtime callbacks a mod library calls back into with the section load addresses,
// ready for the handle constructor.
ModCodeHandleInputs runtime_code_handle_inputs(uint32_t base_event_index) {
    ModCodeHandleInputs inputs;
    inputs.base_event_index = base_event_index;
    inputs.recomp_trigger_event = recomp_trigger_event;
    inputs.get_function = get_function;
    inputs.cop0_status_write = cop0_status_write;
    inputs.cop0_status_read = cop0_status_read;
    inputs.switch_error = switch_error;
    inputs.do_break = do_break;
    inputs.reference_section_addresses = recomp::section_load_addresses();
    return inputs;
}

std::string reference_symbol_detail(uint16_t section_index, uint32_t section_offset) {
    std::ostringstream text;
    text << "section: " << section_index << " func offset: 0x" << std::hex << section_offset;
    return text.str();
}

DynamicLibrary::DynamicLibrary(const std::filesystem::path& path) {
    // A mod ships the libraries its own needs beside it, and cannot be trusted to carry a run
    // path that points there.
    library = vurk::platform::load_library_with_own_folder(std::filesystem::absolute(path), error);
    if (!library) return;
    // If the symbol is absent, api_version keeps its initial value; check_dll_api_version reads -1
    // as the missing case.
    if (const auto* version = static_cast<const int32_t*>(get_symbol("recomp_api_version"))) api_version = *version;
}

void* DynamicLibrary::get_symbol(const std::string& name) const {
    return vurk::platform::library_symbol(library, name.c_str());
}

CodeModLoadError check_dll_api_version(int32_t api_version, std::string& detail) {
    // Any version other than 1 or -1 is reported in detail; for example, 2 gives "2".
    if (api_version == 1) return CodeModLoadError::Good;
    if (api_version == -1) return CodeModLoadError::ApiVersionMissing;
    detail = std::to_string(api_version);
    return CodeModLoadError::ApiVersionUnsupported;
}

namespace {

// Writes through the exported variable's address, so the symbol must exist and hold a T; the
// constructor checks that each one exists first.
template <typename T>
void write_pointer_variable(const DynamicLibrary& library, const char* name, T value) {
    *static_cast<T*>(library.get_symbol(name)) = value;
}

}  // namespace

DynamicLibraryCodeHandle::DynamicLibraryCodeHandle(const std::filesystem::path& path, const Mipsgen::Context& context,
                                                   const ModCodeHandleInputs& inputs)
    : library(path) {
    if (!library.good()) return;
    // An unnamed function is looked up as mod_func_<index>, so the fourth is mod_func_3. A missing
    // one leaves is_good false and functions only partly filled.
    functions.resize(context.functions.size());
    for (size_t i = 0; i < context.functions.size(); ++i) {
        const std::string& name = context.functions[i].name;
        functions[i] = reinterpret_cast<recomp_func_t*>(
            library.get_symbol(name.empty() ? "mod_func_" + std::to_string(i) : name));
        if (functions[i] == nullptr) return;
    }
    static const char* const data_exports[] = {
        "imported_funcs", "reference_symbol_funcs", "base_event_index",           "recomp_trigger_event",
        "get_function",   "cop0_status_write",      "cop0_status_read",           "switch_error",
        "do_break",       "reference_section_addresses", "section_addresses",
    };
    // Every data export is checked before any is written, so a library missing one is left
    // untouched.
    for (const char* name : data_exports) {
        if (library.get_symbol(name) == nullptr) return;
    }
    imported_funcs = static_cast<recomp_func_t**>(library.get_symbol("imported_funcs"));
    reference_symbol_funcs = static_cast<recomp_func_t**>(library.get_symbol("reference_symbol_funcs"));
    base_event_index = static_cast<uint32_t*>(library.get_symbol("base_event_index"));
    section_addresses = static_cast<uint32_t*>(library.get_symbol("section_addresses"));

    *base_event_index = inputs.base_event_index;
    write_pointer_variable(library, "recomp_trigger_event", inputs.recomp_trigger_event);
    write_pointer_variable(library, "get_function", inputs.get_function);
    write_pointer_variable(library, "cop0_status_write", inputs.cop0_status_write);
    write_pointer_variable(library, "cop0_status_read", inputs.cop0_status_read);
    write_pointer_variable(library, "switch_error", inputs.switch_error);
    write_pointer_variable(library, "do_break", inputs.do_break);
    write_pointer_variable(library, "reference_section_addresses", inputs.reference_section_addresses);
    is_good = true;
}

void DynamicLibraryCodeHandle::set_imported_function(uint64_t import_index, GenericFunction function) {
    // function must hold a recomp_func_t*, or std::get throws std::bad_variant_access.
    imported_funcs[import_index] = std::get<recomp_func_t*>(function);
}

CodeModLoadError DynamicLibraryCodeHandle::populate_reference_symbols(const Mipsgen::Context& context,
                                                                      std::string& detail) {
    // The library numbers its calls into the base game in this same order.
    size_t slot = 0;
    for (const Mipsgen::Section& section : context.sections) {
        for (const Mipsgen::Reloc& reloc : section.relocs) {
            if (reloc.type != Mipsgen::R_MIPS_26 || !reloc.is_reference) continue;
            if (reloc.target_section == Mipsgen::SECTION_EVENT || reloc.target_section == Mipsgen::SECTION_IMPORT) {
                continue;
            }
            recomp_func_t* target = recomp::get_function_address_for_mod(reloc.target_section, reloc.target_offset);
            // The first unresolved target stops the fill and is named by its section and offset,
            // for example "section: 3 func offset: 0x1a0".
            if (target == nullptr) {
                detail = reference_symbol_detail(reloc.target_section, reloc.target_offset);
                return CodeModLoadError::ReferenceSymbolMissing;
            }
            reference_symbol_funcs[slot++] = target;
        }
    }
    return CodeModLoadError::Good;
}

// Reads back the value the constructor wrote, which exists only on a good handle.
uint32_t DynamicLibraryCodeHandle::get_base_event_index() const { return *base_event_index; }

void DynamicLibraryCodeHandle::set_local_section_address(uint64_t section_index, uint32_t address) {
    section_addresses[section_index] = address;
}

GenericFunction DynamicLibraryCodeHandle::get_function_handle(uint64_t function_index) const {
    return functions[function_index];
}

}  // namespace recomp::mods
