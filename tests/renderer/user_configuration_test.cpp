// The renderer's user configuration: clamps, the JSON file read and written, and derived values.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "prism/user_configuration.h"

namespace {

using Prism::UserConfiguration;
using ::testing::HasSubstr;

// Runs `text` through readUserConfigurationStream into a default-constructed configuration and
// captures everything printed to stderr during the read, so tests can check the error line; `ok`
// and `errors` are written only when non-null. Capture must start before the read and stop right
// after it, or the printed error would go to the test log instead of `printed`.
UserConfiguration readText(const std::string &text, bool *ok = nullptr, std::string *errors = nullptr) {
    UserConfiguration config;
    std::istringstream stream(text);
    ::testing::internal::CaptureStderr();
    const bool read = Prism::readUserConfigurationStream(config, stream);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    if (ok != nullptr) *ok = read;
    if (errors != nullptr) *errors = printed;
    return config;
}

// Each value read out of range lands on its nearest bound: 40 becomes 32, 5 becomes 10, 7 becomes
// 1, 0 becomes 1 and 500 becomes 100. The read still reports success, so clamping is not treated
// as an error.
TEST(UserConfiguration, ReadClampsEachValueIntoItsRange) {
    bool ok = false;
    const UserConfiguration config = readText(R"({"configuration": {
        "resolutionMultiplier": 40, "refreshRateTarget": 5, "displayBuffering": 7, "downsampleMultiplier": 0,
        "aspectTarget": 0.01, "extAspectTarget": 500.0, "graphicsAPI": "Metal", "antialiasing": "MSAA8X"}})",
                                              &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(config.resolutionMultiplier, 32.0);
    EXPECT_EQ(config.refreshRateTarget, 10);
    EXPECT_EQ(config.displayBuffering, 1);
    EXPECT_EQ(config.downsampleMultiplier, 1);
    // The expected lower bound is the float 0.1 widened to double, which differs in its low bits
    // from the double literal 0.1.
    EXPECT_EQ(config.aspectTarget, double(0.1f));
    EXPECT_EQ(config.extAspectTarget, 100.0);
    // "Metal" is a readable name, yet it comes back as Automatic, as validate does with it below.
    EXPECT_EQ(config.graphicsAPI, UserConfiguration::GraphicsAPI::Automatic);
    EXPECT_EQ(config.msaaSampleCount(), 8u);
    EXPECT_EQ(config.filtering, UserConfiguration::Filtering::AntiAliasedPixelScaling) << "missing keys keep defaults";
}

// Numbers far beyond a 32-bit field clamp toward their own side instead of wrapping.
TEST(UserConfiguration, HugeNumbersInIntegerFieldsClampTowardTheirSign) {
    bool ok = false;
    // 1e300 and -1e300 are far outside any integer range, and 18446744073709551615 is the largest
    // unsigned 64-bit value. They land on refreshRateTarget's upper bound of 1000,
    // downsampleMultiplier's lower bound of 1, and displayBuffering's upper bound of 1.
    const UserConfiguration config = readText(R"({"configuration": {"refreshRateTarget": 1e300,
        "downsampleMultiplier": -1e300, "displayBuffering": 18446744073709551615}})",
                                              &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(config.refreshRateTarget, 1000);
    EXPECT_EQ(config.downsampleMultiplier, 1);
    EXPECT_EQ(config.displayBuffering, 1);
    // -5000000000 is below the 32-bit range, so a wrapping conversion would give some unrelated
    // value; it must still land on the lower bound of 10.
    EXPECT_EQ(readText(R"({"configuration": {"refreshRateTarget": -5000000000}})").refreshRateTarget, 10);
    // A fractional number is truncated rather than rounded: 144.9 reads as 144, not 145.
    EXPECT_EQ(readText(R"({"configuration": {"refreshRateTarget": 144.9}})").refreshRateTarget, 144);
}

// validate pulls out-of-list enumeration values back to a listed entry: 9 becomes Manual, -4
// becomes Disabled and 17 becomes Automatic. It also raises a multiplier of -1.0 to 0.0. It still
// returns true after these changes; it returns false only for Metal, which it also resets to
// Automatic.
TEST(UserConfiguration, ValidateClampsEnumerationsAndReportsOnlyMetal) {
    UserConfiguration config;
    config.resolution = UserConfiguration::Resolution(9);
    config.hardwareResolve = UserConfiguration::HardwareResolve(-4);
    config.graphicsAPI = UserConfiguration::GraphicsAPI(17);
    config.resolutionMultiplier = -1.0;
    EXPECT_TRUE(config.validate());
    EXPECT_EQ(config.resolution, UserConfiguration::Resolution::Manual);
    EXPECT_EQ(config.hardwareResolve, UserConfiguration::HardwareResolve::Disabled);
    EXPECT_EQ(config.graphicsAPI, UserConfiguration::GraphicsAPI::Automatic);
    EXPECT_EQ(config.resolutionMultiplier, 0.0);
    config.graphicsAPI = UserConfiguration::GraphicsAPI::Metal;
    EXPECT_FALSE(config.validate());
    EXPECT_EQ(config.graphicsAPI, UserConfiguration::GraphicsAPI::Automatic);
}

// An unrecognised name such as "Glide" is not an error and gives D3D12. A top-level object with no
// "configuration" member reads successfully with every default, even when trailing text follows
// it.
TEST(UserConfiguration, UnknownNamesGiveTheFirstEntryAndAMissingMemberGivesDefaults) {
    bool ok = false;
    EXPECT_EQ(readText(R"({"configuration": {"graphicsAPI": "Glide"}})", &ok).graphicsAPI,
              UserConfiguration::GraphicsAPI::D3D12);
    EXPECT_TRUE(ok);
    const UserConfiguration defaults = readText(R"({"other": 1} trailing text)", &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(defaults.resolution, UserConfiguration::Resolution::WindowIntegerScale);
    EXPECT_EQ(defaults.refreshRateTarget, 60);
}

// Each input fails differently: a string where a bool belongs, a number where an enumeration name
// belongs, an array at the top level, a truncated document, a non-object "configuration", and an
// empty stream. In the first two, refreshRateTarget 120 comes before the bad member, yet 60 must
// come back, so a partly applied read is undone.
TEST(UserConfiguration, WrongTypesAndBrokenFilesPrintTheErrorAndRestoreEveryDefault) {
    const std::string inputs[] = {
        R"({"configuration": {"threePointFiltering": "yes", "refreshRateTarget": 120}})",
        R"({"configuration": {"refreshRateTarget": 120, "graphicsAPI": 1}})",
        R"([1, 2, 3])",
        R"({"configuration": )",
        R"({"configuration": 5})",
        "",
    };
    for (const std::string &input : inputs) {
        SCOPED_TRACE(input);
        // ok starts true, so the test shows that the read itself set it to false.
        bool ok = true;
        std::string errors;
        const UserConfiguration config = readText(input, &ok, &errors);
        EXPECT_FALSE(ok);
        EXPECT_THAT(errors, ::testing::StartsWith("JSON parsing error: "));
        // Exactly one newline means one error line is printed per failed read.
        EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1);
        EXPECT_EQ(config.refreshRateTarget, 60);
        EXPECT_TRUE(config.threePointFiltering);
    }
}

// The expected text fixes the format: four-space indentation, keys in alphabetical order and
// enumerations written as names. Whole doubles keep a decimal point (2.0), while integer fields do
// not (1). There is a trailing newline, giving 23 lines: two opening braces, twenty keys and two
// closing braces.
TEST(UserConfiguration, WriteGivesTheTwentyThreeLineFileThatReadsBack) {
    std::ostringstream out;
    ASSERT_TRUE(Prism::writeUserConfigurationStream(UserConfiguration(), out));
    const std::string expected = "{\n"
                                 "    \"configuration\": {\n"
                                 "        \"antialiasing\": \"None\",\n"
                                 "        \"aspectRatio\": \"Original\",\n"
                                 "        \"aspectTarget\": 1.7777777910232544,\n"
                                 "        \"developerMode\": false,\n"
                                 "        \"displayBuffering\": 0,\n"
                                 "        \"downsampleMultiplier\": 1,\n"
                                 "        \"extAspectRatio\": \"Original\",\n"
                                 "        \"extAspectTarget\": 1.7777777910232544,\n"
                                 "        \"filtering\": \"AntiAliasedPixelScaling\",\n"
                                 "        \"graphicsAPI\": \"Automatic\",\n"
                                 "        \"hardwareResolve\": \"Automatic\",\n"
                                 "        \"idleWorkActive\": true,\n"
                                 "        \"internalColorFormat\": \"Automatic\",\n"
                                 "        \"refreshRate\": \"Original\",\n"
                                 "        \"refreshRateTarget\": 60,\n"
                                 "        \"resolution\": \"WindowIntegerScale\",\n"
                                 "        \"resolutionMultiplier\": 2.0,\n"
                                 "        \"threePointFiltering\": true,\n"
                                 "        \"upscale2D\": \"ScaledOnly\"\n"
                                 "    }\n"
                                 "}\n";
    EXPECT_EQ(out.str(), expected);

    // Round trip: several fields are changed from their defaults, written, and read back.
    // aspectTarget can be compared exactly because 2.5 is exactly representable and lies inside
    // the clamp range seen above.
    UserConfiguration changed;
    changed.antialiasing = UserConfiguration::Antialiasing::MSAA4X;
    changed.aspectRatio = UserConfiguration::AspectRatio::Manual;
    changed.aspectTarget = 2.5;
    changed.developerMode = true;
    changed.refreshRateTarget = 144;
    std::ostringstream written;
    ASSERT_TRUE(Prism::writeUserConfigurationStream(changed, written));
    bool ok = false;
    const UserConfiguration back = readText(written.str(), &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(back.antialiasing, changed.antialiasing);
    EXPECT_EQ(back.aspectRatio, changed.aspectRatio);
    EXPECT_EQ(back.aspectTarget, 2.5);
    EXPECT_TRUE(back.developerMode);
    EXPECT_EQ(back.refreshRateTarget, 144);
}

TEST(UserConfiguration, DerivedSampleCountAndGraphicsAPI) {
    // Pairs of antialiasing value and expected sample count: 0 to 3 map to 1, 2, 4 and 8, and
    // anything else, including 4 and 0xFFFFFFFF, gives 1.
    const uint32_t counts[][2] = {{0, 1}, {1, 2}, {2, 4}, {3, 8}, {4, 1}, {0xFFFFFFFF, 1}};
    for (const auto &c : counts) EXPECT_EQ(Prism::sampleCountFromAntialiasing(c[0]), c[1]) << c[0];
    using API = UserConfiguration::GraphicsAPI;
    // Metal is reported unsupported while Vulkan and Automatic are supported. Automatic resolves
    // to Vulkan, and an explicit choice such as D3D12 passes through unchanged.
    EXPECT_FALSE(Prism::isGraphicsAPISupported(API::Metal));
    EXPECT_TRUE(Prism::isGraphicsAPISupported(API::Vulkan));
    EXPECT_TRUE(Prism::isGraphicsAPISupported(API::Automatic));
    EXPECT_EQ(Prism::resolveGraphicsAPI(API::Automatic), API::Vulkan);
    EXPECT_EQ(Prism::resolveGraphicsAPI(API::D3D12), API::D3D12);
}

} // namespace
