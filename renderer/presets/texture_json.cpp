/*
 * Converts TileDescriptor and TextureImage to and from JSON objects through to_json/from_json
 * overloads, the names nlohmann::json uses for user-type conversions. Writing stores each field
 * under a short key. Reading treats every key as optional, defaults it to 0 and casts it to the
 * field's width, so an oversized value keeps only its low bits.
 */
#include "prism/texture_json.h"

#include "preset_json.h"

namespace Prism {

void to_json(nlohmann::json &value, const TileDescriptor &tile) {
    value = nlohmann::json{
        {"fmt", tile.fmt},       {"siz", tile.siz},       {"line", tile.line},     {"tmem", tile.address},
        {"palette", tile.palette}, {"cms", tile.cms},     {"cmt", tile.cmt},       {"masks", tile.masks},
        {"maskt", tile.maskt},   {"shifts", tile.shifts}, {"shiftt", tile.shiftt}, {"uls", tile.uls},
        {"ult", tile.ult},       {"lrs", tile.lrs},       {"lrt", tile.lrt},
    };
}

void to_json(nlohmann::json &value, const TextureImage &image) {
    value = nlohmann::json{{"address", image.address}, {"fmt", image.fmt}, {"siz", image.siz}, {"width", image.width}};
}

void from_json(const nlohmann::json &value, TileDescriptor &tile) {
    auto field = [&](const char *key) { return presetJson::unsignedMember(value, key, 0); };
    tile.fmt = uint8_t(field("fmt"));
    tile.siz = uint8_t(field("siz"));
    tile.line = uint16_t(field("line"));
    // The member is address, but the key is "tmem" in both directions.
    tile.address = uint16_t(field("tmem"));
    tile.palette = uint8_t(field("palette"));
    tile.cms = uint8_t(field("cms"));
    tile.cmt = uint8_t(field("cmt"));
    tile.masks = uint8_t(field("masks"));
    tile.maskt = uint8_t(field("maskt"));
    tile.shifts = uint8_t(field("shifts"));
    tile.shiftt = uint8_t(field("shiftt"));
    tile.uls = uint16_t(field("uls"));
    tile.ult = uint16_t(field("ult"));
    tile.lrs = uint16_t(field("lrs"));
    tile.lrt = uint16_t(field("lrt"));
}

void from_json(const nlohmann::json &value, TextureImage &image) {
    auto field = [&](const char *key) { return presetJson::unsignedMember(value, key, 0); };
    image.address = uint32_t(field("address"));
    image.fmt = uint8_t(field("fmt"));
    image.siz = uint8_t(field("siz"));
    // Cast to 16 bits: a stored width of 70000 reads back as 4464.
    image.width = uint16_t(field("width"));
}

} // namespace Prism
