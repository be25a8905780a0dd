// The command sets of the graphics microcode families: one record of 256 handlers per family with
// its reset callbacks, GBI constants and the flags of the build identified last, and the manager
// that owns the twelve records and identifies a task's microcode.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <unordered_map>
#include <utility>

#include "prism/display_list.h"

namespace Prism {

class MicrocodeDatabase;
struct GBIDescription;

// Also the index of the family's record in the manager.
enum class GBIUcode : uint32_t {
    Unknown = 0,
    RDP = 1,
    F3D = 2,
    F3DGE = 3,
    F3DPD = 4,
    F3DWR = 5,
    F3DEX = 6,
    F3DEX2 = 7,
    F3DZEX2 = 8,
    S2DEX = 9,
    S2DEX2 = 10,
    L3DEX2 = 11,
};
inline constexpr uint32_t GBIUcodeCount = 12;

// Keys of a family's constant map: the bits its matrix parameters and geometry mode use.
enum GBIConstant : uint32_t {
    MtxModelView = 0,
    MtxProjection = 1,
    MtxMultiply = 2,
    MtxLoad = 3,
    MtxNoPush = 4,
    MtxPush = 5,
    GeometryTextureEnable = 6,
    GeometryShadingSmooth = 7,
    GeometryCullFront = 8,
    GeometryCullBack = 9,
    GeometryCullBoth = 10,
};

struct GBIFlags {
    uint8_t lx = 0;  // an LX or LP build; nothing reads it
    uint8_t noN = 0; // no clipping against the near plane
    uint8_t rej = 0; // rejects rather than clips; nothing reads it
    uint8_t h = 0;   // one F3DEX2 command depends on it
};

struct GBI {
    GBIUcode ucode = GBIUcode::Unknown;
    GBIResetFunction taskReset = nullptr;
    GBIResetFunction loadReset = nullptr;
    GBIFunction handlers[256] = {};
    std::unordered_map<uint32_t, uint32_t> constants;
    GBIFlags flags;
    bool pointLighting = false;

    // A missing key reads as 0 and is kept.
    uint32_t constant(uint32_t key) { return constants[key]; }
    void setConstants(std::initializer_list<std::pair<const uint32_t, uint32_t>> list) { constants = list; }
};

class GBIManager {
public:
    GBIManager();

    // The raw-RDP record, filled on the first call.
    GBI *getRDP();
    GBIFunction extendedCommandHandler() const;
    // The record of the microcode whose text and data segments start at these RDRAM offsets, or
    // null after printing why none matched. Segments are read only inside [0, rdramSize).
    GBI *identify(const uint8_t *rdram, uint32_t rdramSize, uint32_t textAddress, uint32_t dataAddress);
    // What a failed identification can read of the microcode's name and sizes in its data segment.
    static void printDetectedMicrocode(const uint8_t *rdram, uint32_t rdramSize, uint32_t dataAddress);

    // Identification reads the process-wide database unless a caller (a test) names another.
    void useDatabase(const MicrocodeDatabase *database) { database_ = database; }
    GBI &record(GBIUcode ucode) { return records_[uint32_t(ucode)]; }
    // The build the last successful identification chose, for diagnostics and the inspector.
    const GBIDescription *identifiedBuild() const { return identifiedBuild_; }

private:
    GBI records_[GBIUcodeCount];
    const MicrocodeDatabase *database_ = nullptr;
    const GBIDescription *identifiedBuild_ = nullptr;
};

} // namespace Prism
