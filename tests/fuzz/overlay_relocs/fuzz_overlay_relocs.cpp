// An overlay's relocation stream, decoded against a code size taken from the input's first word
// and applied to an overlay of that size.
#include <cstdint>
#include <string>
#include <vector>

#include "recipes/overlay_recipe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return -1;
    // Small overlays only: the stream, not the size of the code, is what is under test.
    const std::uint32_t code_size = (std::uint32_t(data[0]) << 8 | data[1]) & ~3u;
    std::vector<vurk::OverlayReloc> relocs;
    std::string error;
    if (!vurk::decode_relocations(data + 2, size - 2, code_size, relocs, error)) return 0;
    std::vector<std::uint8_t> code(code_size, 0x5A);
    for (const vurk::OverlayReloc& reloc : relocs) vurk::apply_relocation(code.data(), reloc, 0x80C00000);
    return 0;
}
