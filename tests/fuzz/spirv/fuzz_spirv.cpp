// A SPIR-V module as the specialiser receives it: parsed, then specialised with five constants
// taken from the input's first bytes, with and without optimisation, so hostile graphs, labels,
// phis and switches reach the folding and pruning as well as the parse.
#include <cstdint>
#include <cstring>
#include <vector>

#include "prism/spirv_constant_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The parser reads whole words, as the renderer's embedded modules are word arrays.
    std::vector<std::uint32_t> words(size / 4);
    if (!words.empty()) std::memcpy(words.data(), data, words.size() * 4);
    Prism::SpirvShader shader;
    if (!Prism::SpirvConstantFolder::parse(shader, words.data(), words.size() * 4)) return 0;
    std::vector<Prism::SettableConstantValue> constants;
    for (std::uint32_t id = 0; id < 5; ++id) {
        const std::uint32_t value = words.size() > 5 + id ? words[5 + id] : id;
        constants.push_back({id, {value}});
    }
    std::vector<std::uint8_t> output;
    (void)Prism::SpirvConstantFolder::fold(shader, constants.data(), std::uint32_t(constants.size()), output, true);
    (void)Prism::SpirvConstantFolder::fold(shader, constants.data(), 1, output, false);
    return 0;
}
