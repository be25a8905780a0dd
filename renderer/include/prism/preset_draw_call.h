// Draw-call presets: a class of draw calls picked by their textures, combiner, other mode and
// geometry mode, naming the material preset that applies to them; and the match cache that the
// full sync asks for every draw call of every frame.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "prism/preset_library.h"
#include "prism/preset_material.h"

namespace Prism {

struct DrawCall;
struct TileRecord;

// Hashed and compared as raw bytes, so the filler after the last field is part of it and zero.
struct DrawCallKey {
    uint64_t tmemHashes[8] = {};
    uint32_t combineL = 0;
    uint32_t combineH = 0;
    uint32_t otherModeL = 0;
    uint32_t otherModeH = 0;
    uint32_t geometryMode = 0;
    uint32_t filler = 0;

    // XXH3-64, seed 0, over the whole key.
    uint64_t hash() const;
    // Every nonzero hash of this key occurs in other's list, which ends at its first zero slot.
    bool hashesIn(const DrawCallKey &other) const;
    bool operator==(const DrawCallKey &other) const = default;
};
static_assert(std::has_unique_object_representations_v<DrawCallKey>, "a key's bytes must be all its value");

// The renderer's numbering of draw attributes; a preset's tests use four of them.
enum class DrawAttribute : uint32_t {
    Combine = 7,
    Texture = 8,
    OtherMode = 9,
    GeometryMode = 11,
};

constexpr uint64_t attributeBit(DrawAttribute attribute) { return uint64_t(1) << uint32_t(attribute); }

struct DrawCallMask {
    uint32_t otherModeL = 0;
    uint32_t otherModeH = 0;
    uint32_t geometryMode = 0;
    uint64_t attribute = 0;

    static const DrawCallMask all;
};

struct PresetDrawCall : PresetBase {
    DrawCallKey key;
    DrawCallMask mask;
    std::string materialPresetName;

    PresetDrawCall() { enabled = true; }
    bool matches(const DrawCallKey &drawCall) const;
    bool read(const nlohmann::json &object) override;
    bool write(nlohmann::json &object) const override;
};

using PresetDrawCallLibrary = PresetLibrary<PresetDrawCall>;
extern template class PresetLibrary<PresetDrawCall>;

// The key of one draw call: its combiner, modes and the hashes of the texture tiles it samples
// (tileCount entries of the workload's tile list from tileIndex), each in its tile's slot; a
// tile without a hash or sampling a framebuffer copy leaves its slot zero.
DrawCallKey makeDrawCallKey(const DrawCall &drawCall, std::span<const TileRecord> tiles);

// The materials that apply to each key hash, worked out once per hash by a walk over the
// draw-call library and kept until clear. The key hash alone is the cache's key.
class PresetMatchCache {
public:
    struct Match {
        uint64_t keyHash;
        uint32_t materialIndex; // into materials
    };

    // A copy of each material preset matched so far, taken at its first match; an index stays
    // valid until clear.
    std::vector<PresetMaterial> materials;
    std::unordered_map<std::string, uint32_t> materialIndexByName;

    // The materials that apply to the key in application order: enabled matching presets in name
    // order, each whose material preset exists. Valid until the next match or clear.
    std::span<const Match> match(const PresetDrawCallLibrary &library, const DrawCallKey &key,
                                 const PresetMaterialLibrary &materialLibrary);
    void clear();
    // Refreshes the copy of a material preset already matched; other names change nothing.
    void updateMaterial(const std::string &name, const PresetMaterial &material);

private:
    struct Range {
        uint32_t first;
        uint32_t count;
    };
    // Every key hash seen, with its matches: a hash's matches are found in one walk, so they
    // sit side by side in matches_.
    std::unordered_map<uint64_t, Range> matchesByKeyHash_;
    std::vector<Match> matches_;
};

} // namespace Prism
