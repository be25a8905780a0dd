#include "test_mods.h"

#include "mipsgen/context.h"
#include "mipsgen/mod_symbols.h"

#include <stdexcept>

namespace vurk::testing {

CodeModFiles code_mod_files(const CodeModSpec& spec) {
    Mipsgen::Context ctx;
    Mipsgen::Section sec;
    sec.vram = 0x80000000;
    sec.size = 0x10;
    sec.relocatable = true;
    ctx.sections.push_back(sec);
    ctx.section_functions.push_back({0, 1});
    std::string binary;
    for (uint32_t i = 0; i < 2; ++i) {
        Mipsgen::Function fn;
        fn.vram = 0x80000000 + 8 * i;
        fn.rom = 8 * i;
        fn.words = {0x11111111u * (i + 1), 0x22222222u * (i + 1)};
        ctx.functions_at_vram[fn.vram].push_back(i);
        ctx.functions.push_back(fn);
        for (uint32_t w : fn.words) {
            for (int shift = 24; shift >= 0; shift -= 8) binary.push_back(char(w >> shift));
        }
    }
    ctx.code_image.assign(binary.begin(), binary.end());
    ctx.exported_functions.push_back(1);
    ctx.functions[1].name = "exported_fn";
    for (const std::string& id : spec.symbol_dependencies) ctx.add_dependency(id);
    for (const CodeModSpec::Hook& h : spec.hooks) {
        ctx.hooks.push_back({0, h.section_rom, h.vram, h.at_return ? 1u : 0u});
    }
    const std::vector<uint8_t> symbols = Mipsgen::write_mod_symbols(ctx);
    if (symbols.empty()) throw std::runtime_error("the test mod's symbol file could not be written");
    return {std::string(symbols.begin(), symbols.end()), binary};
}

}  // namespace vurk::testing
