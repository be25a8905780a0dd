/*
 * Turns a CodeModSpec into a mod's symbol file and its code binary. It builds a Mipsgen context
 * with one relocatable section at 0x80000000 and one function per code string, laid end to end. It
 * then adds the spec's dependencies, hooks, replacements, imports, callbacks, events and
 * relocations before writing the symbols. With no functions given, two placeholder functions are
 * made and the second is exported as exported_fn.
 */
#include "test_mods.h"

#include "mipsgen/context.h"
#include "mipsgen/mod_symbols.h"

#include <stdexcept>

namespace vurk::testing {

namespace {

// Adds the dependency and returns its index; at throws if add_dependency left no index for the id.
uint64_t dependency(Mipsgen::Context& ctx, const std::string& id) {
    ctx.add_dependency(id);
    return ctx.dependency_index_by_id.at(id);
}

}  // namespace

CodeModFiles code_mod_files(const CodeModSpec& spec) {
    std::vector<std::string> code = spec.functions;
    const bool placeholder = code.empty();
    if (placeholder) {
        // Each placeholder is two big-endian words, 0x11111111*(i+1) and 0x22222222*(i+1):
        // function 0 is 11111111 22222222 and function 1 is 22222222 44444444.
        for (uint32_t i = 0; i < 2; ++i) {
            std::string words;
            for (uint32_t w : {0x11111111u * (i + 1), 0x22222222u * (i + 1)}) {
                for (int shift = 24; shift >= 0; shift -= 8) words.push_back(char(w >> shift));
            }
            code.push_back(words);
        }
    }

    Mipsgen::Context ctx;
    Mipsgen::Section sec;
    sec.vram = 0x80000000;
    sec.relocatable = true;
    ctx.sections.push_back(sec);
    ctx.section_functions.emplace_back();
    std::string binary;
    for (size_t i = 0; i < code.size(); ++i) {
        Mipsgen::Function fn;
        // Functions are packed without gaps. For example, after an 8-byte function the next one
        // starts at vram 0x80000008 and rom 8.
        fn.vram = 0x80000000 + static_cast<uint32_t>(binary.size());
        fn.rom = static_cast<uint32_t>(binary.size());
        // Only whole words are decoded. A trailing partial word is left out of words but is still
        // appended to the binary below.
        for (size_t b = 0; b + 4 <= code[i].size(); b += 4) {
            fn.words.push_back(uint32_t(uint8_t(code[i][b])) << 24 | uint32_t(uint8_t(code[i][b + 1])) << 16 |
                               uint32_t(uint8_t(code[i][b + 2])) << 8 | uint8_t(code[i][b + 3]));
        }
        if (!placeholder && spec.named_functions) {
            fn.name = "fn_" + std::to_string(i);
            // The exported entry is the function's own index, which stays valid because functions
            // are pushed in the same order.
            ctx.exported_functions.push_back(i);
        }
        ctx.functions_at_vram[fn.vram].push_back(i);
        ctx.section_functions[0].push_back(i);
        ctx.functions.push_back(fn);
        binary += code[i];
    }
    ctx.sections[0].size = static_cast<uint32_t>(binary.size());
    ctx.code_image.assign(binary.begin(), binary.end());
    if (placeholder) {
        ctx.exported_functions.push_back(1);
        ctx.functions[1].name = "exported_fn";
    }
    for (const std::string& id : spec.symbol_dependencies) ctx.add_dependency(id);
    for (const CodeModSpec::Hook& h : spec.hooks) {
        ctx.hooks.push_back({h.function_index, h.section_rom, h.vram, h.at_return ? 1u : 0u});
    }
    for (const CodeModSpec::Replacement& r : spec.replacements) {
        ctx.replacements.push_back({r.function_index, r.section_rom, r.vram, r.flags});
    }
    for (const CodeModSpec::Import& i : spec.imports) ctx.add_import(i.name, dependency(ctx, i.dependency));
    for (const CodeModSpec::Callback& c : spec.callbacks) {
        uint64_t event = 0;
        ctx.add_dependency_event(c.event, dependency(ctx, c.dependency), event);
        ctx.add_callback(event, c.function_index);
    }
    for (const std::string& name : spec.events) ctx.add_event_symbol(name);
    for (const CodeModSpec::Reloc& r : spec.relocs) {
        const bool symbol = r.target_section == Mipsgen::SECTION_IMPORT || r.target_section == Mipsgen::SECTION_EVENT;
        // Offsets are relative to the section start, so offset 4 becomes 0x80000004. Only import
        // and event targets are flagged as symbol relocations, and they get 0 where the others get
        // 0x10.
        ctx.sections[0].relocs.push_back({0x80000000 + r.offset, symbol ? 0u : 0x10u, r.symbol_index, r.target_section,
                                          r.type, symbol});
    }
    const std::vector<uint8_t> symbols = Mipsgen::write_mod_symbols(ctx);
    // An empty symbol buffer is treated as a failure to write.
    if (symbols.empty()) throw std::runtime_error("the test mod's symbol file could not be written");
    return {std::string(symbols.begin(), symbols.end()), binary};
}

}  // namespace vurk::testing
