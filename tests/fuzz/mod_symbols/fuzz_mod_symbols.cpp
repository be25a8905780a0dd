// "mod_syms.bin": a mod's symbol file, read against a small code image; one that reads is written
// back and read again, as a mod's build and its load do.
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "mipsgen/mod_symbols.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::uint8_t> code_image(0x1000, 0);
    static const std::unordered_map<std::uint32_t, std::uint16_t> original_sections = {{0x1000, 0}, {0x20000, 1}};
    Mipsgen::Context context;
    if (Mipsgen::parse_mod_symbols({data, size}, code_image, original_sections, context) != Mipsgen::ModSymbolsError::Ok)
        return 0;
    const std::vector<std::uint8_t> written = Mipsgen::write_mod_symbols(context);
    Mipsgen::Context again;
    (void)Mipsgen::parse_mod_symbols(written, code_image, original_sections, again);
    return 0;
}
