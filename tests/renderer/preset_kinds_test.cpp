// The preset kinds' members: scene, material and light presets, their read defaults and the
// quirks kept on purpose, the RDP records' JSON form, and golden library files per kind.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include <nlohmann/json.hpp>

#include "preset_test_support.h"
#include "prism/preset_draw_call.h"
#include "prism/preset_lights.h"
#include "prism/preset_material.h"
#include "prism/preset_scene.h"
#include "prism/texture_json.h"

namespace {

using namespace Prism;
using presets_test::goldenFile;
using presets_test::readFile;
using presets_test::ScratchFolder;
using nlohmann::json;

// Compares whole objects byte for byte, so floats must match bit for bit and arrays element for
// element.
template <typename T>
bool sameBytes(const T &a, const T &b) {
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Floats go through bit_cast, so a nearby value, or -0 in place of 0, counts as a mismatch.
void expectSceneBits(const PresetScene &a, const PresetScene &b) {
    EXPECT_EQ(a.enabled, b.enabled);
    EXPECT_EQ(a.estimateAmbientLight, b.estimateAmbientLight);
    // Both arrays list the same nine members in the same order, so index i names the same member
    // on both sides.
    const float *fa[] = {&a.ambientLightIntensity, &a.giDiffuseStrength, &a.giBackgroundStrength, &a.tonemapExposure,
                         &a.tonemapWhite, &a.tonemapBlack, &a.minLuminance, &a.luminanceRange, &a.lumaUpdateTime};
    const float *fb[] = {&b.ambientLightIntensity, &b.giDiffuseStrength, &b.giBackgroundStrength, &b.tonemapExposure,
                         &b.tonemapWhite, &b.tonemapBlack, &b.minLuminance, &b.luminanceRange, &b.lumaUpdateTime};
    for (size_t i = 0; i < std::size(fa); i++) {
        EXPECT_EQ(std::bit_cast<uint32_t>(*fa[i]), std::bit_cast<uint32_t>(*fb[i])) << "float " << i;
    }
    EXPECT_TRUE(sameBytes(a.ambientBaseColor, b.ambientBaseColor));
    EXPECT_TRUE(sameBytes(a.ambientNoGIColor, b.ambientNoGIColor));
    EXPECT_TRUE(sameBytes(a.eyeLightDiffuseColor, b.eyeLightDiffuseColor));
    EXPECT_TRUE(sameBytes(a.eyeLightSpecularColor, b.eyeLightSpecularColor));
}

// The constructor's defaults differ from what read fills in for absent keys; the test pins both
// sets.
TEST(PresetScene, ConstructorAndReadDefaultsDiffer) {
    const PresetScene scene;
    EXPECT_TRUE(scene.enabled);
    // Checked by bit pattern, so the exact single-precision values are pinned rather than merely
    // close ones.
    EXPECT_EQ(std::bit_cast<uint32_t>(scene.tonemapExposure), 0x3EB33333u);
    EXPECT_EQ(std::bit_cast<uint32_t>(scene.tonemapWhite), 0x3F866666u);
    EXPECT_EQ(std::bit_cast<uint32_t>(scene.minLuminance), 0x3E99999Au);
    EXPECT_EQ(std::bit_cast<uint32_t>(scene.lumaUpdateTime), 0x3F8CCCCDu);
    EXPECT_EQ(std::bit_cast<uint32_t>(scene.ambientLightIntensity), 0x3CF5C28Fu);
    EXPECT_EQ(std::bit_cast<uint32_t>(scene.eyeLightDiffuseColor[2]), 0x3C03126Fu);
    EXPECT_EQ(std::bit_cast<uint32_t>(scene.eyeLightSpecularColor[0]), 0x3B83126Fu);
    EXPECT_EQ(scene.giDiffuseStrength, 1.5f);
    EXPECT_EQ(scene.giBackgroundStrength, 0.5f);

    PresetScene read;
    // A JSON holding only a name is accepted.
    ASSERT_TRUE(read.read(json{{"name", "s"}}));
    // Reading absent keys turns enabled off and estimation on, sets intensity to 0.03, and zeroes
    // the colours and these strengths. luminanceRange and tonemapBlack keep their constructor
    // values in expected, so read must give those same bits.
    PresetScene expected;
    expected.enabled = false;
    expected.estimateAmbientLight = true;
    expected.ambientLightIntensity = 0.03f;
    for (float *color : {expected.ambientBaseColor, expected.ambientNoGIColor, expected.eyeLightDiffuseColor,
                         expected.eyeLightSpecularColor}) {
        color[0] = color[1] = color[2] = 0;
    }
    expected.giDiffuseStrength = expected.giBackgroundStrength = expected.tonemapExposure = 0;
    expected.tonemapWhite = expected.minLuminance = expected.lumaUpdateTime = 0;
    expectSceneBits(read, expected);

    PresetScene colored;
    // A four-element colour array; the checked elements come back as the nearest floats.
    colored.read(json{{"ambientBaseColor", {0.1, 0.2, 0.3, 0.4}}});
    EXPECT_EQ(colored.ambientBaseColor[0], 0.1f);
    EXPECT_EQ(colored.ambientBaseColor[2], 0.3f);
}

TEST(PresetScene, WritesEveryMemberInKeyOrderAndReadsBackBitForBit) {
    PresetScene scene;
    json object = {{"name", "s"}};
    // write adds the members to an object that already holds the name.
    ASSERT_TRUE(scene.write(object));
    std::vector<std::string> keys;
    // nlohmann::json keeps object keys sorted, so the written keys come out in alphabetical order,
    // with the existing name among them.
    for (auto it = object.begin(); it != object.end(); ++it) {
        keys.push_back(it.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"ambientBaseColor", "ambientLightIntensity", "ambientNoGIColor", "enabled",
                                              "estimateAmbientLight", "eyeLightDiffuseColor", "eyeLightSpecularColor",
                                              "giBackgroundStrength", "giDiffuseStrength", "lumaUpdateTime",
                                              "luminanceRange", "minLuminance", "name", "tonemapBlack",
                                              "tonemapExposure", "tonemapWhite"}));
    // Floats are written at double precision, so 0.35f appears as 0.3499999940395355; reading that
    // text back gives the same float.
    EXPECT_EQ(object["tonemapExposure"].dump(), "0.3499999940395355");
    PresetScene back;
    // The value goes through text and back, so the comparison covers the written form.
    back.read(json::parse(object.dump()));
    expectSceneBits(back, scene);
}

TEST(PresetMaterial, ReadDefaultsAndKeptQuirks) {
    const PresetMaterial fresh;
    // A newly constructed material is enabled and has a specular exponent of 0.
    EXPECT_TRUE(fresh.enabled);
    EXPECT_EQ(fresh.description.specularExponent, 0.0f);
    EXPECT_EQ(fresh.lightScale, 1.0f);
    EXPECT_TRUE(fresh.interpolationEnabled);

    PresetMaterial noDescription;
    noDescription.lightPresetName = "kept";
    // Without a description, read returns false and leaves the material as it was: the name stays,
    // and lightScale stays 1 although the JSON holds 3.
    EXPECT_FALSE(noDescription.read(json{{"enabled", true}, {"lightScale", 3}}));
    EXPECT_EQ(noDescription.lightPresetName, "kept");
    EXPECT_EQ(noDescription.lightScale, 1.0f);

    PresetMaterial read;
    // Set to 99 so the check below shows that read resets it.
    read.description.reserved = 99;
    ASSERT_TRUE(read.read(json{{"description", json::object()}}));
    const MaterialDescription &d = read.description;
    // Reading an empty description gives a specular exponent of 1, against 0 for a new material.
    EXPECT_EQ(d.specularExponent, 1.0f) << "a material read from a file has specular exponent 1";
    EXPECT_EQ(d.specularColor[0], 1.0f);
    EXPECT_EQ(d.specularColor[2], 1.0f);
    EXPECT_EQ(d.solidAlphaMultiplier, 1.0f);
    EXPECT_EQ(d.shadowAlphaMultiplier, 1.0f);
    EXPECT_EQ(d.enabledAttributes, 0u);
    EXPECT_EQ(d.reserved, 0u);
    EXPECT_EQ(read.lightScale, 1.0f);
    EXPECT_TRUE(read.interpolationEnabled);
    // There is no enabled key, and read leaves enabled false although a new material is enabled.
    EXPECT_FALSE(read.enabled);
}

TEST(PresetMaterial, AttributeBitsChooseWhatIsApplied) {
    // The preset holds nonzero values; the cases expect 0 wherever a member is not applied to the
    // default target.
    MaterialDescription preset;
    preset.depthOrderBias = 0.5f;
    preset.depthDecalBias = 0.25f;
    preset.specularColor[1] = 9;
    struct Case {
        uint32_t bits;
        float order, decal, specularGreen;
    };
    // Only members whose bit is set are copied; bit 12 and bits 19 to 31 copy nothing.
    const Case cases[] = {
        {DepthOrderBias | DepthDecalBias, 0.5f, 0.25f, 0},
        {1u << 12, 0, 0, 0},                 // unassigned
        {0xFFF80000u, 0, 0, 0},              // above bit 18
        {SpecularColor, 0, 0, 9},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        preset.enabledAttributes = c.bits;
        MaterialDescription target;
        target.enabledAttributes = 7;
        applyMaterialAttributes(preset, target);
        EXPECT_EQ(target.depthOrderBias, c.order);
        EXPECT_EQ(target.depthDecalBias, c.decal);
        EXPECT_EQ(target.specularColor[1], c.specularGreen);
        // The target's own attribute mask is never overwritten.
        EXPECT_EQ(target.enabledAttributes, 7u);
    }
}

TEST(PresetMaterial, RoundTripKeepsBitsAndUnassignedMaskBits) {
    PresetMaterial material;
    // Bits 12 and 31 have no member but must survive the round trip.
    material.description.enabledAttributes = (1u << 12) | (1u << 31) | SelfLight;
    material.description.uvDetailScale = 0.01f;
    material.description.diffuseColorMix[3] = 1e-7f;
    material.description.lightGroupMaskBits = 0xFFFFFFFFu;
    material.description.reserved = 5;
    material.lightPresetName = "lamp";
    material.lightScale = 0;
    material.interpolationEnabled = false;
    json object;
    ASSERT_TRUE(material.write(object));
    // The description is written as 19 keys.
    EXPECT_EQ(object["description"].size(), 19u);
    EXPECT_EQ(object["description"]["uvDetailScale"].dump(), "0.009999999776482582");
    PresetMaterial back;
    ASSERT_TRUE(back.read(json::parse(object.dump())));
    MaterialDescription expected = material.description;
    // reserved comes back as 0, not 5; every other byte must match.
    expected.reserved = 0;
    EXPECT_TRUE(sameBytes(back.description, expected));
    EXPECT_EQ(back.lightPresetName, "lamp");
    EXPECT_EQ(back.lightScale, 0.0f);
    EXPECT_FALSE(back.interpolationEnabled);
}

TEST(PresetLights, ReadRulesAndDefaults) {
    PresetLights lights;
    // An element without a lights array reads as false.
    EXPECT_FALSE(lights.read(json{{"enabled", true}})) << "an element without lights is left out";

    PresetLights preset;
    // Of the four lights, the unnamed one is dropped and the second "a" replaces the first,
    // leaving a and b.
    ASSERT_TRUE(preset.read(json::parse(R"({"lights":[
        {"name":"a","description":{},"enabled":true},
        {"name":"","description":{},"enabled":true},
        {"name":"a","description":{"pointRadius":2},"enabled":false},
        {"name":"b","description":{"position":[1,2,3,4]},"enabled":true}]})")));
    ASSERT_EQ(preset.lights.size(), 2u);
    const PresetLights::Light &a = preset.lights.at("a");
    EXPECT_FALSE(a.enabled);
    EXPECT_EQ(a.description.pointRadius, 2.0f) << "the second light of a name wins";
    const LightDescription &b = preset.lights.at("b").description;
    EXPECT_EQ(b.position[2], 3.0f);
    // b gave only a position; every other member takes the read default checked here.
    EXPECT_EQ(b.direction[1], -10.0f);
    EXPECT_EQ(b.diffuseColor[0], 1.0f);
    EXPECT_EQ(b.attenuationRadius, 500.0f);
    EXPECT_EQ(b.pointRadius, 5.0f);
    EXPECT_EQ(b.spotFalloffCosine, 1.0f);
    EXPECT_EQ(b.spotMaxCosine, 1.0f);
    EXPECT_EQ(b.specularColor[1], 0.5f);
    EXPECT_EQ(b.shadowOffset, 5.0f);
    EXPECT_EQ(b.attenuationExponent, 1.0f);
    EXPECT_EQ(b.groupBits, 1u);

    PresetLights wrong;
    // A number for enabled throws nlohmann's type_error instead of being converted; the test fails
    // if read returns.
    try {
        wrong.read(json::parse(R"({"lights":[{"name":"a","description":{},"enabled":1}]})"));
        FAIL() << "\"enabled\": 1 was taken";
    } catch (const json::type_error &error) {
        EXPECT_NE(std::string(error.what()).find("type must be boolean, but is number"), std::string::npos);
    }
    // A light without a description also throws.
    EXPECT_THROW(wrong.read(json::parse(R"({"lights":[{"name":"a","enabled":true}]})")), json::exception)
        << "a light without description";
}

TEST(PresetLights, RoundTripKeepsOrderAndBits) {
    PresetLights preset;
    preset.enabled = false;
    // z is added before m.
    preset.lights["z"].description.attenuationRadius = 0.35f;
    preset.lights["z"].enabled = true;
    preset.lights["m"].description.groupBits = 0x80000001u;
    json object;
    ASSERT_TRUE(preset.write(object));
    // Lights are written ordered by name, so m comes first.
    EXPECT_EQ(object["lights"][0]["name"], "m");
    PresetLights back;
    ASSERT_TRUE(back.read(json::parse(object.dump())));
    EXPECT_FALSE(back.enabled);
    ASSERT_EQ(back.lights.size(), 2u);
    EXPECT_TRUE(sameBytes(back.lights["z"].description, preset.lights["z"].description));
    EXPECT_TRUE(sameBytes(back.lights["m"].description, preset.lights["m"].description));
    // m never had enabled set, and it reads back false.
    EXPECT_FALSE(back.lights["m"].enabled);

    PresetLights none;
    json empty;
    none.write(empty);
    // No lights writes an empty array, and reading that succeeds, unlike an element with no lights
    // key at all.
    EXPECT_EQ(empty["lights"], json::array());
    PresetLights noneBack;
    EXPECT_TRUE(noneBack.read(empty));
    EXPECT_TRUE(noneBack.lights.empty());
}

TEST(TextureJson, TileAndImageForms) {
    TileDescriptor tile;
    tile.uls = 4;
    tile.lrs = 124;
    tile.address = 0x100;
    tile.palette = 3;
    // Keys come out sorted; the address member is written under the key tmem, so 0x100 appears as
    // 256.
    const json tileJson = tile;
    EXPECT_EQ(tileJson.dump(), R"({"cms":0,"cmt":0,"fmt":0,"line":0,"lrs":124,"lrt":0,"masks":0,"maskt":0,)"
                               R"("palette":3,"shifts":0,"shiftt":0,"siz":0,"tmem":256,"uls":4,"ult":0})");
    const TileDescriptor tileBack = tileJson.get<TileDescriptor>();
    EXPECT_TRUE(sameBytes(tileBack, tile));

    TextureImage image;
    image.address = 0x1000;
    image.width = 320;
    // 0x1000 is written as 4096.
    EXPECT_EQ(json(image).dump(), R"({"address":4096,"fmt":0,"siz":0,"width":320})");
    // Absent keys read as 0.
    const TextureImage partial = json{{"fmt", 2}}.get<TextureImage>();
    EXPECT_EQ(partial.fmt, 2u);
    EXPECT_EQ(partial.address, 0u);
    EXPECT_EQ(partial.width, 0u);
    // Values too wide for a member keep only the low bits it holds: 0x12345 becomes 0x2345 and
    // 0x1FF becomes 0xFF.
    const TileDescriptor cut = json{{"uls", 0x12345}, {"fmt", 0x1FF}}.get<TileDescriptor>();
    EXPECT_EQ(cut.uls, 0x2345u);
    EXPECT_EQ(cut.fmt, 0xFFu);
}

// Each kind's golden file: what the library writes now, and what a read of it writes again.
template <typename Library>
void expectGolden(const Library &library, const std::string &name) {
    // Checks both directions: the library as built must save exactly the golden text, and the
    // golden file loaded and saved again must give that text unchanged.
    SCOPED_TRACE(name);
    ScratchFolder folder;
    ASSERT_TRUE(library.save(folder / name));
    const std::string golden = readFile(goldenFile(name));
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(readFile(folder / name), golden);
    Library loaded;
    ASSERT_TRUE(loaded.load(goldenFile(name)));
    ASSERT_TRUE(loaded.save(folder / "again.json"));
    EXPECT_EQ(readFile(folder / "again.json"), golden);
}

TEST(PresetGolden, EveryKindWritesItsGoldenFile) {
    PresetSceneLibrary scenes;
    // operator[] adds a default-built scene under that name.
    scenes["default"];
    scenes["dim"].tonemapExposure = 0.125f;
    scenes["dim"].estimateAmbientLight = false;
    scenes["dim"].enabled = false;
    expectGolden(scenes, "scenes.json");

    PresetMaterialLibrary materials;
    PresetMaterial &shiny = materials["shiny"];
    // Bit 12 is included, so the golden file records an unassigned mask bit.
    shiny.description.enabledAttributes = SpecularColor | SpecularExponent | (1u << 12);
    shiny.description.specularColor[0] = 0.03f;
    shiny.description.specularExponent = 32;
    shiny.lightPresetName = "lamp";
    shiny.lightPrimColorTint = 0.5f;
    materials["plain"].interpolationEnabled = false;
    expectGolden(materials, "materials.json");

    PresetLightsLibrary lights;
    PresetLights &lamp = lights["lamp"];
    lamp.lights["bulb"].description.position[1] = 12.5f;
    lamp.lights["bulb"].description.diffuseColor[0] = 1;
    lamp.lights["bulb"].description.groupBits = 0xFFFFFFFFu;
    lamp.lights["bulb"].enabled = true;
    // spare is a default light whose enabled flag is never set.
    lamp.lights["spare"];
    lights["empty"].enabled = false;
    expectGolden(lights, "lights.json");

    PresetDrawCallLibrary drawCalls;
    PresetDrawCall &water = drawCalls["water"];
    // Full-width hash and combine values, so the golden file pins every bit of the 64- and 32-bit
    // keys.
    water.key.tmemHashes[0] = 0xFEDCBA9876543210ull;
    water.key.combineL = 0xFFFFFFFFu;
    water.key.combineH = 0x12345678u;
    water.mask = DrawCallMask::all;
    water.materialPresetName = "shiny";
    drawCalls["any"].enabled = false;
    expectGolden(drawCalls, "draw_calls.json");
}

} // namespace
