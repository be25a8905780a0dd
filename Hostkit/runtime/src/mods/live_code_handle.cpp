/*
 * Translates a mod's functions, or re-translated base code, at run time with the live generator.
 * The constructor does all translation, and the handle is good only if every function translated
 * and the generator's output is good. The linker then fills the output's import jumps,
 * reference-symbol jumps and section addresses through the other methods, all of which work on
 * that output.
 */
#include "mipsgen/context.h"
#include "mipsgen/live_generator.h"
#include "mods/code_handle.h"
#include "mods/hooks.h"
#include "recomp/sections.h"

#include <sstream>

namespace recomp::mods {

LiveRecompilerCodeHandle::LiveRecompilerCodeHandle(const Mipsgen::Context& context, const ModCodeHandleInputs& inputs,
                                                   const std::unordered_map<uint64_t, uint64_t>& entry_hooks,
                                                   const std::unordered_map<uint64_t, uint64_t>& return_hooks,
                                                   std::vector<uint64_t>&& original_section_indices,
                                                   bool is_base_code)
    : base_event_index(inputs.base_event_index) {
    // Only mod code gets its own section address table, one entry per section, filled later by
    // set_local_section_address. Base code has no table, so that method does nothing for it.
    if (!is_base_code) section_addresses = std::make_unique<int32_t[]>(context.sections.size());

    Mipsgen::LiveGeneratorInputs live;
    live.base_event_index = inputs.base_event_index;
    live.cop0_status_write = inputs.cop0_status_write;
    live.cop0_status_read = inputs.cop0_status_read;
    live.switch_error = inputs.switch_error;
    live.do_break = inputs.do_break;
    live.get_function = inputs.get_function;
    live.pause_self = pause_self;
    live.trigger_event = inputs.recomp_trigger_event;
    live.reference_section_addresses = inputs.reference_section_addresses;
    // Re-translated base-game code is placed where the game's own sections are.
    live.local_section_addresses = is_base_code ? inputs.reference_section_addresses : section_addresses.get();
    live.run_hook = run_hook;
    live.entry_func_hooks = entry_hooks;
    live.return_func_hooks = return_hooks;
    live.original_section_indices = std::move(original_section_indices);

    Mipsgen::LiveGenerator generator(context.functions.size(), live);
    bool translated = true;
    // The loop stops at the first failed function, but the generator still finishes, so output
    // always exists even when is_good is false. The text stream is discarded.
    for (size_t i = 0; i < context.functions.size() && translated; ++i) {
        std::ostringstream discarded;
        Mipsgen::StaticFunctionLists static_funcs;
        translated = Mipsgen::recompile_function_live(generator, context, i, discarded, static_funcs, true);
    }
    output = std::make_unique<Mipsgen::LiveGeneratorOutput>(generator.finish());
    is_good = translated && output->good;
}

LiveRecompilerCodeHandle::~LiveRecompilerCodeHandle() = default;

void LiveRecompilerCodeHandle::set_imported_function(uint64_t import_index, GenericFunction function) {
    output->populate_import_symbol_jumps(import_index, std::get<recomp_func_t*>(function));
}

// Each reference-symbol jump is pointed at the game function for its section and offset. The first
// missing one fails, with its place in detail; the context is not used.
CodeModLoadError LiveRecompilerCodeHandle::populate_reference_symbols(const Mipsgen::Context&, std::string& detail) {
    for (size_t i = 0; i < output->num_reference_symbol_jumps(); ++i) {
        const Mipsgen::ReferenceSymbolKey& key = output->get_reference_symbol_jump(i);
        recomp_func_t* target = recomp::get_function_address_for_mod(key.section_index, key.section_offset);
        if (target == nullptr) {
            detail = reference_symbol_detail(key.section_index, key.section_offset);
            return CodeModLoadError::ReferenceSymbolMissing;
        }
        output->set_reference_symbol_jump(i, target);
    }
    return CodeModLoadError::Good;
}

void LiveRecompilerCodeHandle::set_local_section_address(uint64_t section_index, uint32_t address) {
    if (section_addresses) section_addresses[section_index] = static_cast<int32_t>(address);
}

// There is no bounds check: function_index must be below the number of translated functions.
GenericFunction LiveRecompilerCodeHandle::get_function_handle(uint64_t function_index) const {
    return output->functions[function_index];
}

}  // namespace recomp::mods
