// Draw-call presets, their keys and the match cache.
#include "prism/preset_draw_call.h"

#include <xxhash.h>

#include "preset_json.h"
#include "preset_library_impl.h"
#include "prism/draw_call.h"
#include "prism/tile_record.h"

namespace Prism {

// Builds comparison keys for draw calls, tests them against draw-call presets, reads and writes
// those presets as JSON, and caches which presets match each key. A key holds the combiner words,
// the two other-mode words, the geometry mode and up to eight TMEM texture hashes. A preset's mask
// chooses which of four tests run and which bits the mode tests compare. PresetMatchCache stores,
// per key hash, a range in one flat vector of matches, and keeps one copy of each material those
// matches name, so draw calls with the same key share one lookup.
template class PresetLibrary<PresetDrawCall>;

const DrawCallMask DrawCallMask::all = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, ~uint64_t(0)};

// XXH3 over the key's raw bytes; the match cache files its results under this value alone.
uint64_t DrawCallKey::hash() const { return XXH3_64bits(this, sizeof(*this)); }

// True when each nonzero hash of this key occurs in other's list, which is scanned only up to its
// first zero: this {A, B} against other {B, A, 0, ...} holds, but against other {0, A, ...} it
// fails for A.
bool DrawCallKey::hashesIn(const DrawCallKey &other) const {
    for (uint64_t hash : tmemHashes) {
        if (hash == 0) {
            continue;
        }
        bool found = false;
        for (uint64_t candidate : other.tmemHashes) {
            if (candidate == 0) {
                break;
            }
            if (candidate == hash) {
                found = true;
                break;
            }
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

// Slot i takes the texture hash of tile tileIndex + i. A tile with no texture, or one filled by a
// tile copy, leaves its slot zero, so tiles {5, copy, 9} give {5, 0, 9, 0, ...}; the end of the
// span stops the loop early.
DrawCallKey makeDrawCallKey(const DrawCall &drawCall, std::span<const TileRecord> tiles) {
    DrawCallKey key;
    key.combineL = drawCall.ccL;
    key.combineH = drawCall.ccH;
    key.otherModeL = drawCall.omL;
    key.otherModeH = drawCall.omH;
    key.geometryMode = drawCall.geometryMode;
    for (uint32_t i = 0; i < drawCall.tileCount && i < 8; i++) {
        const size_t index = size_t(drawCall.tileIndex) + i;
        if (index >= tiles.size()) {
            break;
        }
        const TileRecord &tile = tiles[index];
        if (tile.texture != 0 && !tile.fromTileCopy) {
            key.tmemHashes[i] = tile.texture;
        }
    }
    return key;
}

// Only tests whose bit is set in mask.attribute run, so a mask with none matches every key. The
// texture test needs hashesIn both ways, so both keys must name the same nonzero hashes.
bool PresetDrawCall::matches(const DrawCallKey &drawCall) const {
    const uint64_t tests = mask.attribute;
    if ((tests & attributeBit(DrawAttribute::Texture)) && !(key.hashesIn(drawCall) && drawCall.hashesIn(key))) {
        return false;
    }
    // One equal combiner word is enough.
    if ((tests & attributeBit(DrawAttribute::Combine)) && key.combineL != drawCall.combineL &&
        key.combineH != drawCall.combineH) {
        return false;
    }
    // Only mask bits are compared: with mask.otherModeL 0x30, a key of 0x10 and a draw call of
    // 0x13 differ only in 0x03, which the mask drops, so the test passes.
    if ((tests & attributeBit(DrawAttribute::OtherMode)) &&
        (((drawCall.otherModeL ^ key.otherModeL) & mask.otherModeL) != 0 ||
         ((drawCall.otherModeH ^ key.otherModeH) & mask.otherModeH) != 0)) {
        return false;
    }
    if ((tests & attributeBit(DrawAttribute::GeometryMode)) &&
        ((drawCall.geometryMode ^ key.geometryMode) & mask.geometryMode) != 0) {
        return false;
    }
    return true;
}

namespace {

DrawCallKey keyFromJson(const nlohmann::json &object) {
    presetJson::requireObject(object);
    DrawCallKey key;
    if (object.contains("textureHashes")) {
        // The older hash form names no hashes that can still be known.
        for (uint64_t &hash : key.tmemHashes) {
            hash = ~uint64_t(0);
        }
    } else if (auto hashes = object.find("tmemHashes"); hashes != object.end()) {
        if (!hashes->is_array()) {
            throw nlohmann::json::type_error::create(
                302, "type must be array, but is " + std::string(hashes->type_name()), &*hashes);
        }
        for (size_t i = 0; i < 8 && i < hashes->size(); i++) {
            key.tmemHashes[i] = presetJson::toUnsigned((*hashes)[i]);
        }
    }
    // One 64-bit value holds both words, low half first: 0x0000000A00000005 gives combineL 5 and
    // combineH 10. The separate members are read only without it, and are cut to 32 bits.
    if (auto combine = object.find("combine"); combine != object.end()) {
        const uint64_t words = presetJson::toUnsigned(*combine);
        key.combineL = uint32_t(words);
        key.combineH = uint32_t(words >> 32);
    } else {
        key.combineL = uint32_t(presetJson::unsignedMember(object, "combineL", 0));
        key.combineH = uint32_t(presetJson::unsignedMember(object, "combineH", 0));
    }
    key.otherModeL = uint32_t(presetJson::unsignedMember(object, "otherModeL", 0));
    key.otherModeH = uint32_t(presetJson::unsignedMember(object, "otherModeH", 0));
    key.geometryMode = uint32_t(presetJson::unsignedMember(object, "geometryMode", 0));
    return key;
}

// Missing members read as 0, so their bits are not compared; an attribute of 0 turns every test
// off.
DrawCallMask maskFromJson(const nlohmann::json &object) {
    presetJson::requireObject(object);
    DrawCallMask mask;
    mask.otherModeL = uint32_t(presetJson::unsignedMember(object, "otherModeL", 0));
    mask.otherModeH = uint32_t(presetJson::unsignedMember(object, "otherModeH", 0));
    mask.geometryMode = uint32_t(presetJson::unsignedMember(object, "geometryMode", 0));
    mask.attribute = presetJson::unsignedMember(object, "attribute", 0);
    return mask;
}

// Always writes the newer form: all eight hash slots, zeros included, and the two combiner words
// apart, so a preset loaded in an older form is saved in this one.
nlohmann::json keyToJson(const DrawCallKey &key) {
    nlohmann::json hashes = nlohmann::json::array();
    for (uint64_t hash : key.tmemHashes) {
        hashes.push_back(hash);
    }
    return nlohmann::json{{"tmemHashes", std::move(hashes)}, {"combineL", key.combineL}, {"combineH", key.combineH},
                          {"otherModeL", key.otherModeL},    {"otherModeH", key.otherModeH},
                          {"geometryMode", key.geometryMode}};
}

nlohmann::json maskToJson(const DrawCallMask &mask) {
    return nlohmann::json{{"attribute", mask.attribute},
                          {"geometryMode", mask.geometryMode},
                          {"otherModeH", mask.otherModeH},
                          {"otherModeL", mask.otherModeL}};
}

} // namespace

bool PresetDrawCall::read(const nlohmann::json &object) {
    if (!PresetBase::read(object)) {
        return false;
    }
    if (auto filter = object.find("filter"); filter != object.end()) {
        // The older form: one filter whose tests compare every bit.
        key = keyFromJson(*filter);
        mask = DrawCallMask::all;
        const uint64_t attributes = presetJson::unsignedMember(*filter, "enabledAttributes", 0);
        // The low 32 bits of enabledAttributes are sign-extended: 0x80000001 becomes
        // 0xFFFFFFFF80000001, which turns on every attribute bit from bit 31 up.
        mask.attribute = uint64_t(int64_t(int32_t(uint32_t(attributes))));
    } else {
        auto keyMember = object.find("key");
        key = keyMember == object.end() ? DrawCallKey{} : keyFromJson(*keyMember);
        auto maskMember = object.find("mask");
        mask = maskMember == object.end() ? DrawCallMask{} : maskFromJson(*maskMember);
    }
    materialPresetName = presetJson::member(object, "materialPresetName", std::string());
    return true;
}

bool PresetDrawCall::write(nlohmann::json &object) const {
    if (!PresetBase::write(object)) {
        return false;
    }
    object["key"] = keyToJson(key);
    object["mask"] = maskToJson(mask);
    object["materialPresetName"] = materialPresetName;
    return true;
}

// On a hash not seen before, walks the library and keeps every enabled, matching preset whose
// material the material library has. It stores the range even when empty, so that key is never
// searched again. Later library changes do not reach cached hashes until clear. The returned span
// points into matches_, which grows on each miss, so it is valid only until the next miss or
// clear.
std::span<const PresetMatchCache::Match> PresetMatchCache::match(const PresetDrawCallLibrary &library,
                                                                  const DrawCallKey &key,
                                                                  const PresetMaterialLibrary &materialLibrary) {
    const uint64_t keyHash = key.hash();
    auto seen = matchesByKeyHash_.find(keyHash);
    if (seen != matchesByKeyHash_.end()) {
        return {matches_.data() + seen->second.first, seen->second.count};
    }
    const uint32_t first = uint32_t(matches_.size());
    for (const auto &[name, preset] : library) {
        if (!preset.enabled || !preset.matches(key)) {
            continue;
        }
        const PresetMaterial *material = materialLibrary.find(preset.materialPresetName);
        if (material == nullptr) {
            continue;
        }
        // A material gets its index the first time its name is matched and is copied once; two
        // presets naming the same material share that index.
        auto [index, added] = materialIndexByName.try_emplace(preset.materialPresetName, uint32_t(materials.size()));
        if (added) {
            materials.push_back(*material);
        }
        matches_.push_back({keyHash, index->second});
    }
    const uint32_t count = uint32_t(matches_.size()) - first;
    matchesByKeyHash_.emplace(keyHash, Range{first, count});
    return {matches_.data() + first, count};
}

void PresetMatchCache::clear() {
    materials.clear();
    materialIndexByName.clear();
    matchesByKeyHash_.clear();
    matches_.clear();
}

// Replaces the cached copy in place, so the indices held by matches stay valid. A name not cached
// yet is ignored and is copied from the library on its first match.
void PresetMatchCache::updateMaterial(const std::string &name, const PresetMaterial &material) {
    auto it = materialIndexByName.find(name);
    if (it != materialIndexByName.end()) {
        materials[it->second] = material;
    }
}

} // namespace Prism
