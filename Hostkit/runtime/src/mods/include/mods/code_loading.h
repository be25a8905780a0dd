#pragma once
// Outcomes of the code steps of a mod load, and placing a mod's sections in guest RAM.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace Mipsgen {
struct Context;
}

namespace recomp::mods {

enum class CodeModLoadError : int32_t {
    Good = 0,
    InternalError = 1,
    SymbolFileWithoutBinary = 2,
    BinaryWithoutSymbolFile = 3,
    SymbolFileParseFailed = 4,
    DependencyNotInManifest = 5,
    OfflineLibraryLoadFailed = 6,
    LibraryLoadFailed = 7,
    NativeExportNotFound = 8,
    RecompileFailed = 9,
    ReferenceSymbolMissing = 10,
    ImportNotFound = 11,
    CallbackEventNotFound = 12,
    ReplacedFunctionMissing = 13,
    HooksNotAvailable = 14,
    HookedFunctionMissing = 15,
    FunctionNotHookable = 16,
    ReplacementNotFound = 17,
    ReplacesBasePatch = 18,
    ConflictsWithOtherMod = 19,
    DuplicateExports = 20,
    OfflineModFunctionHooked = 21,
    ApiVersionMissing = 22,
    ApiVersionUnsupported = 23,
};
std::string error_to_string(CodeModLoadError error);

// Guest RAM ends here: mods may place nothing at or above it.
constexpr uint64_t kRdramGuestEnd = 0x80000000ull + 0x20000000ull;

// Copies the mod's sections from its binary into RDRAM from load_address upward (fixed-address
// sections stay at their own vram) and applies its absolute 32-bit fix-ups. Every section range,
// its place in RDRAM and every fix-up is checked before the first byte is written, so a hostile
// symbol file fails with SymbolFileParseFailed and leaves RDRAM as it was.
CodeModLoadError place_mod_sections(uint8_t* rdram, const Mipsgen::Context& context, std::span<const uint8_t> binary,
                                    uint32_t load_address, std::vector<int32_t>& section_load_addresses,
                                    uint32_t& used);

}  // namespace recomp::mods
