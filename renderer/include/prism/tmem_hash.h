// The name of every game texture: a 64-bit XXH3 digest of exactly the TMEM bytes the texture
// reads, its palette entries and its shape. Packs made with older rules declare their version, so
// every version stays hashable; new textures are always named with the current one.
#pragma once

#include <cstdint>
#include <vector>

#include "prism/tile_record.h"

namespace Prism {

constexpr uint32_t TMEMSize = 4096;
constexpr uint32_t TMEMHashCurrentVersion = 5;

// tmem is the whole 4096-byte TMEM copy. Version 0 hashes like 1; versions above the current one
// hash like the current one.
uint64_t hashTMEM(const uint8_t *tmem, const TileDescriptor &tile, uint16_t width, uint16_t height,
                  uint32_t tlut, uint32_t version);

// The pieces hashTMEM feeds to XXH3, in order, for tests and tools that must see what a hash
// covers. Their concatenation hashed in one shot equals hashTMEM.
std::vector<std::vector<uint8_t>> tmemHashPieces(const uint8_t *tmem, const TileDescriptor &tile,
                                                 uint16_t width, uint16_t height, uint32_t tlut,
                                                 uint32_t version);

} // namespace Prism
