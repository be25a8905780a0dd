// Draw-call presets: reading their older forms, keys built from draw calls, the match test and
// the match cache.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "prism/draw_call.h"
#include "prism/preset_draw_call.h"
#include "prism/tile_record.h"

namespace {

using namespace Prism;
using nlohmann::json;

// Two distinct nonzero texture hashes; the cases rely only on their differing from each other and
// from zero.
constexpr uint64_t A = 0xAAAA, B = 0xBBBB;
// Each constant has one bit set and switches on one match test in DrawCallMask::attribute.
constexpr uint64_t Texture = attributeBit(DrawAttribute::Texture);
constexpr uint64_t Combine = attributeBit(DrawAttribute::Combine);
constexpr uint64_t OtherMode = attributeBit(DrawAttribute::OtherMode);
constexpr uint64_t Geometry = attributeBit(DrawAttribute::GeometryMode);

// Fills tmemHashes from the front with the listed values and leaves the rest at their defaults.
// The list must be no longer than tmemHashes; hashes({}) gives a key with every slot zero.
DrawCallKey hashes(std::initializer_list<uint64_t> list) {
    DrawCallKey key;
    size_t i = 0;
    for (uint64_t hash : list) {
        key.tmemHashes[i++] = hash;
    }
    return key;
}

// Each case reads one object and compares key and mask field by field. Worked values: ten
// tmemHashes keep the first eight. A textureHashes member takes precedence over tmemHashes and
// sets every slot to all ones. combine 4294967298 is 2^32 + 2, so combineL becomes 2 and combineH
// becomes 1, and it overrides combineL 9. enabledAttributes -2147483648 is sign-extended to
// 0xFFFFFFFF80000000. mask attribute 4886718345 is 0x123456789.
TEST(DrawCallPreset, ReadsKeyAndMaskForms) {
    struct Case {
        const char *what;
        const char *object;
        DrawCallKey key;
        DrawCallMask mask;
    };
    DrawCallKey legacyHashes;
    for (uint64_t &hash : legacyHashes.tmemHashes) {
        hash = ~uint64_t(0);
    }
    DrawCallKey combine;
    combine.combineL = 2;
    combine.combineH = 1;
    // With a filter member the mask starts from DrawCallMask::all and takes its attribute from
    // enabledAttributes; the case's "mask" attribute 1 is not what ends up there.
    DrawCallMask filterMask = DrawCallMask::all;
    filterMask.attribute = Texture;
    DrawCallMask negativeFilter = DrawCallMask::all;
    negativeFilter.attribute = 0xFFFFFFFF80000000ull;
    DrawCallMask readMask{1, 2, 3, 0x123456789ull};
    const Case cases[] = {
        {"nothing", "{}", {}, {}},
        {"tmemHashes of ten", R"({"key":{"tmemHashes":[1,2,3,4,5,6,7,8,9,10]}})", hashes({1, 2, 3, 4, 5, 6, 7, 8}), {}},
        {"tmemHashes of three", R"({"key":{"tmemHashes":[1,2,3]}})", hashes({1, 2, 3}), {}},
        {"textureHashes", R"({"key":{"textureHashes":[1],"tmemHashes":[5]}})", legacyHashes, {}},
        {"combine", R"({"key":{"combine":4294967298,"combineL":9}})", combine, {}},
        {"filter", R"({"filter":{"enabledAttributes":256},"mask":{"attribute":1}})", {}, filterMask},
        {"filter with a negative word", R"({"filter":{"enabledAttributes":-2147483648}})", {}, negativeFilter},
        {"mask", R"({"mask":{"otherModeL":1,"otherModeH":2,"geometryMode":3,"attribute":4886718345}})", {}, readMask},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PresetDrawCall preset;
        ASSERT_TRUE(preset.read(json::parse(c.object)));
        EXPECT_EQ(preset.key, c.key);
        EXPECT_EQ(preset.mask.otherModeL, c.mask.otherModeL);
        EXPECT_EQ(preset.mask.otherModeH, c.mask.otherModeH);
        EXPECT_EQ(preset.mask.geometryMode, c.mask.geometryMode);
        EXPECT_EQ(preset.mask.attribute, c.mask.attribute);
        // No case carries "enabled", so each read leaves the preset disabled.
        EXPECT_FALSE(preset.enabled);
    }
}

// A default-constructed preset writes enabled as true. The object keeps its existing "name"
// member, and members come out in key order. tmemHashes are written as all eight slots, with A as
// 43690. combineH 0xFFFFFFFF prints as 4294967295, and the all-ones attribute prints as
// 18446744073709551615.
TEST(DrawCallPreset, WritesTheCurrentForm) {
    PresetDrawCall preset;
    preset.key = hashes({A});
    preset.key.combineH = 0xFFFFFFFFu;
    preset.mask.attribute = ~uint64_t(0);
    preset.materialPresetName = "m";
    json object = {{"name", "p"}};
    ASSERT_TRUE(preset.write(object));
    EXPECT_EQ(object.dump(), R"({"enabled":true,"key":{"combineH":4294967295,"combineL":0,"geometryMode":0,)"
                             R"("otherModeH":0,"otherModeL":0,"tmemHashes":[43690,0,0,0,0,0,0,0]},)"
                             R"("mask":{"attribute":18446744073709551615,"geometryMode":0,"otherModeH":0,)"
                             R"("otherModeL":0},"materialPresetName":"m","name":"p"})");
}

// tileIndex 2 and tileCount 4 select tiles 2 to 5, and slot i takes tiles[2 + i]. tiles[5] holds
// 0x77 but is marked fromTileCopy, so its slot 3 stays zero like tile 3's real zero. The five mode
// words are copied into the key as named.
TEST(DrawCallKey, BuiltFromTheDrawCallsTiles) {
    std::vector<TileRecord> tiles(6);
    tiles[2].texture = A;
    tiles[3].texture = 0;
    tiles[4].texture = B;
    tiles[5].texture = 0x77;
    tiles[5].fromTileCopy = 1;
    DrawCall call;
    call.ccL = 1;
    call.ccH = 2;
    call.omL = 3;
    call.omH = 4;
    call.geometryMode = 5;
    call.tileIndex = 2;
    call.tileCount = 4;
    const DrawCallKey key = makeDrawCallKey(call, tiles);
    DrawCallKey expected = hashes({A, 0, B, 0});
    expected.combineL = 1;
    expected.combineH = 2;
    expected.otherModeL = 3;
    expected.otherModeH = 4;
    expected.geometryMode = 5;
    EXPECT_EQ(key, expected) << "slots keep tile positions; a tile copy leaves its slot zero";

    // With tileCount 9 the range would reach index 10 of a six-tile list; only tiles up to the
    // list's end are read, so slot 2 is still B.
    call.tileCount = 9;
    EXPECT_EQ(makeDrawCallKey(call, tiles).tmemHashes[2], B) << "tiles past the list are not read";
    // Different keys hash apart, and equal keys hash alike.
    EXPECT_NE(hashes({A}).hash(), hashes({B}).hash());
    EXPECT_EQ(hashes({A}).hash(), hashes({A}).hash());
}

// Every case uses the mask {otherModeL 0x0F, otherModeH 0xF0, geometryMode 0x1, attribute =
// tests}. The texture test compares hash sets regardless of order and requires equal counts, with
// the call's list cut at its first zero. The combine test passes if either word is equal. The mode
// tests compare only the bits inside the mask. Example: otherModeL 0x0F against 0xFF under mask
// 0x0F agrees and matches, while 0x0F against 0x0E differs in bit 0 and fails.
TEST(DrawCallPreset, MatchTests) {
    struct Case {
        const char *what;
        uint64_t tests;
        DrawCallKey preset;
        DrawCallKey call;
        bool matches;
    };
    // Returns a copy of key with its five mode words replaced.
    auto modes = [](DrawCallKey key, uint32_t ccL, uint32_t ccH, uint32_t omL, uint32_t omH, uint32_t geometry) {
        key.combineL = ccL, key.combineH = ccH, key.otherModeL = omL, key.otherModeH = omH, key.geometryMode = geometry;
        return key;
    };
    const Case cases[] = {
        {"no test matches anything", 0, hashes({A}), modes(hashes({B}), 1, 2, 3, 4, 5), true},
        {"hashes in another order", Texture, hashes({A, B}), hashes({B, A}), true},
        {"call list ends at its first zero", Texture, hashes({A}), hashes({0, A}), false},
        {"call has more hashes", Texture, hashes({A, B}), hashes({A}), false},
        {"preset has more hashes", Texture, hashes({A}), hashes({A, B}), false},
        {"all zero against no texture", Texture, hashes({}), modes(hashes({}), 9, 9, 9, 9, 9), true},
        {"all zero against a texture", Texture, hashes({}), hashes({A}), false},
        {"one equal combine word", Combine, modes({}, 1, 2, 0, 0, 0), modes({}, 1, 3, 0, 0, 0), true},
        {"other combine word", Combine, modes({}, 1, 2, 0, 0, 0), modes({}, 5, 2, 0, 0, 0), true},
        {"both combine words differ", Combine, modes({}, 1, 2, 0, 0, 0), modes({}, 3, 4, 0, 0, 0), false},
        {"other mode outside the mask", OtherMode, modes({}, 0, 0, 0x0F, 0xF0, 0), modes({}, 0, 0, 0xFF, 0xFF, 0), true},
        {"other mode L inside the mask", OtherMode, modes({}, 0, 0, 0x0F, 0xF0, 0), modes({}, 0, 0, 0x0E, 0xF0, 0),
         false},
        {"other mode H inside the mask", OtherMode, modes({}, 0, 0, 0x0F, 0xF0, 0), modes({}, 0, 0, 0x0F, 0x70, 0),
         false},
        {"geometry outside the mask", Geometry, modes({}, 0, 0, 0, 0, 0x1), modes({}, 0, 0, 0, 0, 0x3), true},
        {"geometry inside the mask", Geometry, modes({}, 0, 0, 0, 0, 0x1), modes({}, 0, 0, 0, 0, 0x0), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        PresetDrawCall preset;
        preset.key = c.preset;
        // Field order is otherModeL, otherModeH, geometryMode, attribute, the same order as
        // readMask above.
        preset.mask = {0x0F, 0xF0, 0x1, c.tests};
        EXPECT_EQ(preset.matches(c.call), c.matches);
    }
}

// A library of draw-call presets over a material library, and the cache between them.
struct MatchFixture : testing::Test {
    // Presets are looked up by name; each preset names a material in materials, and cache keeps
    // per-key matches and per-material copies.
    PresetDrawCallLibrary library;
    PresetMaterialLibrary materials;
    PresetMatchCache cache;

    // With the default tests of 0 no match test runs, so the preset matches any key.
    void addPreset(const std::string &name, const std::string &material, uint64_t tests = 0,
                   DrawCallKey key = {}) {
        PresetDrawCall &preset = library[name];
        preset.key = key;
        preset.mask.attribute = tests;
        preset.materialPresetName = material;
    }

    // Turns each match into its material copy's specularExponent as text. std::to_string prints
    // six decimals, so 1 becomes "1.000000". Each match must also carry the hash of the key it
    // answered.
    std::vector<std::string> matched(const DrawCallKey &key) {
        std::vector<std::string> names;
        for (const PresetMatchCache::Match &match : cache.match(library, key, materials)) {
            EXPECT_EQ(match.keyHash, key.hash());
            names.push_back(std::to_string(cache.materials.at(match.materialIndex).description.specularExponent));
        }
        return names;
    }
};

// A material with no presets naming it produces no matches and no copies.
TEST_F(MatchFixture, EmptyLibraryMatchesNothing) {
    materials["X"];
    EXPECT_TRUE(matched(hashes({A})).empty());
    EXPECT_TRUE(cache.materials.empty());
}

// For key A only a(X), b(Y) and c(X) apply, in name order, giving 1, 2, 1. d names an absent
// material, e names none, f is disabled, and g's texture test wants B. X and Y are each copied
// once.
TEST_F(MatchFixture, PresetsApplyInNameOrderWithOneCopyPerMaterial) {
    materials["X"].description.specularExponent = 1;
    materials["Y"].description.specularExponent = 2;
    addPreset("b", "Y");
    addPreset("a", "X");
    addPreset("c", "X");
    addPreset("d", "absent");
    addPreset("e", "");
    addPreset("f", "Y");
    library["f"].enabled = false;
    addPreset("g", "Y", Texture, hashes({B}));
    EXPECT_EQ(matched(hashes({A})), (std::vector<std::string>{"1.000000", "2.000000", "1.000000"}));
    EXPECT_EQ(cache.materials.size(), 2u) << "one copy per material, however many presets name it";

    // Y sorts after X, so Y wins what both switch on.
    materials["X"].description.enabledAttributes = SpecularExponent | RoughnessFactor;
    materials["X"].description.roughnessFactor = 0.5f;
    materials["Y"].description.enabledAttributes = SpecularExponent;
    // Key A was already answered from copies made before these edits, so clear forces a fresh walk
    // and fresh copies; without it the old copies would be applied.
    cache.clear();
    MaterialDescription draw;
    for (const PresetMatchCache::Match &match : cache.match(library, hashes({A}), materials)) {
        applyMaterialAttributes(cache.materials[match.materialIndex].description, draw);
    }
    // Attributes apply in match order X, Y, X, so specularExponent goes 1, 2, 1 and ends at 1.
    // Only X switches on roughness, so roughnessFactor comes out as 0.5.
    EXPECT_EQ(draw.specularExponent, 1.0f) << "c names X and sorts last";
    EXPECT_EQ(draw.roughnessFactor, 0.5f);
}

TEST_F(MatchFixture, SeenKeysAreAnsweredWithoutAWalkUntilClear) {
    materials["X"].description.specularExponent = 1;
    materials["Y"].description.specularExponent = 2;
    addPreset("a", "X");
    EXPECT_EQ(matched(hashes({A})), std::vector<std::string>{"1.000000"});

    // Changes the cache does not hear of: a new preset, and an edit of a copied material.
    addPreset("b", "Y");
    materials["X"].description.specularExponent = 3;
    // Key A is answered from the cache, so neither b nor X's new exponent 3 shows.
    EXPECT_EQ(matched(hashes({A})), std::vector<std::string>{"1.000000"}) << "a walk would have found b";
    // Key B walks and finds a and b, but X already has a copy, so a's entry still gives 1.
    EXPECT_EQ(matched(hashes({B})), (std::vector<std::string>{"1.000000", "2.000000"})) << "a new key walks";

    // updateMaterial refreshes X's copy to 3. "Z" has no copy, so nothing is added and the count
    // stays at 2.
    cache.updateMaterial("X", materials["X"]);
    cache.updateMaterial("Z", materials["Y"]);
    EXPECT_EQ(matched(hashes({A})), std::vector<std::string>{"3.000000"});
    EXPECT_EQ(cache.materials.size(), 2u);

    cache.clear();
    // After clear, key A walks again and finds both a (X, now 3) and b (Y, 2).
    EXPECT_EQ(matched(hashes({A})), (std::vector<std::string>{"3.000000", "2.000000"}));
}

} // namespace
