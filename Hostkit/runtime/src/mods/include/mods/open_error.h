#pragma once
// Outcomes of opening a mod, each travelling with a detail text that names the item at fault.

#include <cstdint>
#include <string>

namespace recomp::mods {

enum class ModOpenError : int32_t {
    Good = 0,
    ModDoesNotExist = 1,
    NotAFileOrFolder = 2,
    FileError = 3,
    InvalidZip = 4,
    NoManifest = 5,
    FailedToParseManifest = 6,
    InvalidManifestSchema = 7,
    IncorrectManifestFieldType = 8,
    MissingConfigSchemaField = 9,
    IncorrectConfigSchemaType = 10,
    InvalidConfigSchemaDefault = 11,
    InvalidVersionString = 12,
    InvalidMinimumRecompVersionString = 13,
    InvalidDependencyString = 14,
    MissingManifestField = 15,
    DuplicateMod = 16,
    WrongGame = 17,
    InvalidDisableOptionDependency = 18,
    InvalidHiddenOptionDependency = 19,
    DuplicateEnumStrings = 20,
    // An id or native library name that would name a path outside the mod's own folders.
    UnsafeManifestName = 21,
};

std::string error_to_string(ModOpenError error);

}  // namespace recomp::mods
