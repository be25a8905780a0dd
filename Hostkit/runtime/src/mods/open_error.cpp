/*
 * Turns a ModOpenError into the text shown for it, using the enumerator's numeric value as an
 * index into a fixed table of 22 entries.
 */
#include "mods/open_error.h"

#include <array>

namespace recomp::mods {

std::string error_to_string(ModOpenError error) {
    // Entry i is the text for the enumerator whose value is i, so entries must stay in the enum's
    // numeric order.
    static constexpr std::array<const char*, 22> texts = {
        "Good",
        "Mod does not exist",
        "Mod is not a file or folder",
        "Error reading mod file(s)",
        "Mod is an invalid zip file",
        "Mod is missing a mod.json",
        "Failed to parse mod's mod.json",
        "Mod's mod.json has an invalid schema",
        "Incorrect type for field in mod.json",
        "Missing required field in config schema in mod.json",
        "Incorrect type for field in config schema in mod.json",
        "Invalid default for option in config schema in mod.json",
        "Invalid version string in mod.json",
        "Invalid minimum recomp version string in mod.json",
        "Invalid dependency string in mod.json",
        "Missing required field in mod.json",
        "Duplicate mod found",
        "Mod is for a different game",
        "Invalid disable option dependency in mod.json",
        "Invalid hidden option dependency in mod.json",
        "Duplicate enum strings found in mod.json (enum strings are case insensitive)",
        "Name in mod.json cannot be used as a file name",
    };
    const auto value = static_cast<int32_t>(error);
    // Values outside the table, such as 22 or -1, give "Unknown mod opening error: " followed by
    // the number.
    if (value >= 0 && size_t(value) < texts.size()) return texts[size_t(value)];
    return "Unknown mod opening error: " + std::to_string(value);
}

}  // namespace recomp::mods
