// The JSON form of the RDP tile descriptor and texture image that a texture dump writes beside
// the image, and the reverse: every field an unsigned number under its register name.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "prism/rdp.h"
#include "prism/tile_record.h"

namespace Prism {

using TextureImage = RDP::Image;

void to_json(nlohmann::json &value, const TileDescriptor &tile);
void to_json(nlohmann::json &value, const TextureImage &image);
// Missing members read as 0; values are cut to the field's width.
void from_json(const nlohmann::json &value, TileDescriptor &tile);
void from_json(const nlohmann::json &value, TextureImage &image);

} // namespace Prism
