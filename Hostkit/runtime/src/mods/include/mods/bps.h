#pragma once
// Applying a mod's "patch.bps" ROM patch to the ROM image the runtime reads from.

#include <cstdint>
#include <span>
#include <vector>

namespace recomp::mods {

enum class BpsResult : int {
    Success = 0,
    // The patch is malformed, or one of its actions does not fit the images.
    Malformed = 1,
    // The patch was made for an image of another size.
    SourceSizeMismatch = 2,
};

// On success the target image is moved into output; otherwise output is left untouched.
// The footer's checksums are not compared: a patch that applies cleanly is accepted.
BpsResult apply_bps_patch(std::span<const uint8_t> source, std::span<const uint8_t> patch,
                          std::vector<uint8_t>& output);

}  // namespace recomp::mods
