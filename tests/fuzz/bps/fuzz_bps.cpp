// A mod's "patch.bps" applied to a ROM image: every size, offset and length in it is outside input.
#include <cstdint>
#include <numeric>
#include <vector>

#include "mods/bps.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<std::uint8_t> source = [] {
        std::vector<std::uint8_t> image(256);
        std::iota(image.begin(), image.end(), std::uint8_t{0});
        return image;
    }();
    std::vector<std::uint8_t> output;
    (void)recomp::mods::apply_bps_patch(source, {data, size}, output);
    return 0;
}
