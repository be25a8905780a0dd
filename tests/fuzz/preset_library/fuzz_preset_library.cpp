// Preset library files, chosen by the user in a file dialog: one input is loaded as each of the
// four kinds, whose readers share the document but not the members; what loads is saved and
// loaded again, and must load.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "fuzz_input.h"
#include "prism/preset_draw_call.h"
#include "prism/preset_lights.h"
#include "prism/preset_material.h"
#include "prism/preset_scene.h"

namespace {

template <typename Library>
void loadAndSave(const std::filesystem::path &input) {
    Library library;
    if (!library.load(input)) {
        return;
    }
    const std::filesystem::path saved = vurk::fuzz::scratch_folder() / "saved.json";
    // A name that is not UTF-8 cannot be saved; everything else must come back.
    if (library.save(saved)) {
        Library again;
        if (!again.load(saved) || again.size() != library.size()) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::filesystem::path input = vurk::fuzz::write_scratch("library.json", std::span(data, size));
    loadAndSave<Prism::PresetDrawCallLibrary>(input);
    loadAndSave<Prism::PresetMaterialLibrary>(input);
    loadAndSave<Prism::PresetLightsLibrary>(input);
    loadAndSave<Prism::PresetSceneLibrary>(input);
    return 0;
}
