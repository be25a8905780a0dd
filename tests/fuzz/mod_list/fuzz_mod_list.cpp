// "mods.json": the enabled mods, their order and the latest game mode.
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "fuzz_input.h"
#include "mods/mod_context.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file = vurk::fuzz::write_scratch("mods.json", {data, size});
    std::string latest_game_mode;
    std::unordered_set<std::string> enabled;
    std::vector<std::string> order;
    (void)recomp::mods::read_mods_config(file, latest_game_mode, enabled, order);
    return 0;
}
