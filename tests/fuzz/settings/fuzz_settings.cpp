// The host's settings files: "general.cfg", "graphics.cfg" and "cheats.cfg" share one line frame,
// so every input is read as each of them; a file that loaded is written back.
#include <cstdint>

#include "fuzz_input.h"
#include "shell/cheats.h"
#include "shell/general_settings.h"
#include "shell/graphics_cfg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& folder = vurk::fuzz::scratch_folder();
    vurk::fuzz::write_scratch("general.cfg", {data, size});
    vurk::load_general_cfg(folder);
    vurk::save_general_cfg();

    const auto graphics = vurk::fuzz::write_scratch("graphics.cfg", {data, size});
    vurk::load_graphics_cfg(graphics);
    vurk::save_graphics_cfg(graphics);

    vurk::fuzz::write_scratch("cheats.cfg", {data, size});
    vurk::load_cheats_cfg(folder);
    vurk::save_cheats_cfg();
    return 0;
}
