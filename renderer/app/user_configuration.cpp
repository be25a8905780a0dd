/*
 * Loads and saves the user configuration as a JSON document holding one "configuration" object,
 * and writes each enum as its name rather than its number. On reading, the stream is parsed by
 * nlohmann and then fromJson fills a default UserConfiguration key by key, throwing on type
 * errors. readUserConfigurationStream catches those errors, falls back to defaults, and always
 * runs validate so that every field ends up in range. Writing uses the same keys and name tables.
 * Small helpers map antialiasing to sample counts and settle which graphics API is used.
 */
#include "prism/user_configuration.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

namespace Prism {

namespace {

using Config = UserConfiguration;

// Each table lists names in enum order, so a value's number is its index; E only ties a table to
// its enum type.
template <typename E, size_t N>
using Names = std::array<std::string_view, N>;

constexpr Names<Config::GraphicsAPI, 4> GraphicsAPINames = {"D3D12", "Vulkan", "Metal", "Automatic"};
constexpr Names<Config::Resolution, 3> ResolutionNames = {"Original", "WindowIntegerScale", "Manual"};
constexpr Names<Config::Antialiasing, 4> AntialiasingNames = {"None", "MSAA2X", "MSAA4X", "MSAA8X"};
constexpr Names<Config::Filtering, 3> FilteringNames = {"Nearest", "Linear", "AntiAliasedPixelScaling"};
constexpr Names<Config::AspectRatio, 3> AspectRatioNames = {"Original", "Expand", "Manual"};
constexpr Names<Config::Upscale2D, 3> Upscale2DNames = {"Original", "ScaledOnly", "All"};
constexpr Names<Config::RefreshRate, 3> RefreshRateNames = {"Original", "Display", "Manual"};
constexpr Names<Config::InternalColorFormat, 3> InternalColorFormatNames = {"Standard", "High", "Automatic"};
constexpr Names<Config::HardwareResolve, 3> HardwareResolveNames = {"Disabled", "Enabled", "Automatic"};

template <typename E>
void clampEnum(E &value, int32_t last) {
    // last is the enum's highest index, so a stored 7 for a three-name enum becomes 2.
    value = E(std::clamp(int32_t(value), 0, last));
}

template <typename E, size_t N>
std::string enumName(E value, const Names<E, N> &names) {
    const auto index = size_t(value);
    // An out-of-range value is written as the first name, which reads back as value 0.
    return std::string(index < N ? names[index] : names[0]);
}

// A string that names no entry gives the first one; a value that is not a string is a type error.
template <typename E, size_t N>
void readEnum(const nlohmann::json &object, const char *key, E &value, const Names<E, N> &names) {
    const auto found = object.find(key);
    if (found == object.end()) return;
    // get<std::string> throws type_error on a number or a bool; the stream reader catches it.
    const std::string text = found->template get<std::string>();
    // Defaults to the first entry, and any matching name then replaces it; names within each table
    // are distinct, so at most one matches.
    value = E(0);
    for (size_t i = 0; i < N; i++) {
        if (names[i] == text) value = E(i);
    }
}

template <typename T>
void readValue(const nlohmann::json &object, const char *key, T &value) {
    const auto found = object.find(key);
    // get<T> throws when the JSON value cannot convert to T, for example a string given for a bool
    // field.
    if (found != object.end()) value = found->template get<T>();
}

// A number of any size or form is brought into the field's range before it is converted, since
// converting a float beyond it (1e300) is undefined; validation clamps it further.
void readInteger(const nlohmann::json &object, const char *key, int32_t &value) {
    const auto found = object.find(key);
    if (found == object.end()) return;
    if (found->is_number_float()) {
        const double number = found->get<double>();
        // The value is clamped and then truncated toward zero: 2.7 becomes 2 and 1e300 becomes
        // INT32_MAX.
        value = int32_t(std::clamp(number, double(INT32_MIN), double(INT32_MAX)));
    } else if (found->is_number_unsigned()) {
        // Unsigned values above INT32_MAX, such as 5000000000, become INT32_MAX.
        value = int32_t(std::min<uint64_t>(found->get<uint64_t>(), INT32_MAX));
    } else {
        // Signed values are clamped at both ends, so -5000000000 becomes INT32_MIN.
        value = int32_t(std::clamp<int64_t>(found->get<int64_t>(), INT32_MIN, INT32_MAX));
    }
}

UserConfiguration fromJson(const nlohmann::json &root) {
    UserConfiguration config;
    // Throws the library's type_error 302, so this case reaches the same catch as other type
    // errors.
    if (!root.is_object()) throw nlohmann::json::type_error::create(302, "the root is not an object", &root);
    const auto member = root.find("configuration");
    // A document without "configuration" gives all defaults rather than an error.
    if (member == root.end()) return config;
    const nlohmann::json &object = *member;
    if (!object.is_object()) throw nlohmann::json::type_error::create(302, "\"configuration\" is not an object", &object);
    // Keys absent from the object keep their defaults. The order of reads does not matter, since
    // each read fills only its own field.
    readEnum(object, "graphicsAPI", config.graphicsAPI, GraphicsAPINames);
    readEnum(object, "resolution", config.resolution, ResolutionNames);
    readInteger(object, "displayBuffering", config.displayBuffering);
    readEnum(object, "antialiasing", config.antialiasing, AntialiasingNames);
    readValue(object, "resolutionMultiplier", config.resolutionMultiplier);
    readInteger(object, "downsampleMultiplier", config.downsampleMultiplier);
    readEnum(object, "filtering", config.filtering, FilteringNames);
    readEnum(object, "aspectRatio", config.aspectRatio, AspectRatioNames);
    readValue(object, "aspectTarget", config.aspectTarget);
    readEnum(object, "extAspectRatio", config.extAspectRatio, AspectRatioNames);
    readValue(object, "extAspectTarget", config.extAspectTarget);
    readEnum(object, "upscale2D", config.upscale2D, Upscale2DNames);
    readValue(object, "threePointFiltering", config.threePointFiltering);
    readEnum(object, "refreshRate", config.refreshRate, RefreshRateNames);
    readInteger(object, "refreshRateTarget", config.refreshRateTarget);
    readEnum(object, "internalColorFormat", config.internalColorFormat, InternalColorFormatNames);
    readEnum(object, "hardwareResolve", config.hardwareResolve, HardwareResolveNames);
    readValue(object, "idleWorkActive", config.idleWorkActive);
    readValue(object, "developerMode", config.developerMode);
    return config;
}

} // namespace

bool UserConfiguration::validate() {
    // Each upper bound is the table size minus one, for example 3 for the four graphics API names.
    clampEnum(graphicsAPI, 3);
    clampEnum(resolution, 2);
    // Treated as an on/off switch: 3 becomes 1 and -2 becomes 0.
    displayBuffering = displayBuffering > 0 ? 1 : 0;
    clampEnum(antialiasing, 3);
    clampEnum(filtering, 2);
    clampEnum(aspectRatio, 2);
    clampEnum(extAspectRatio, 2);
    clampEnum(upscale2D, 2);
    clampEnum(refreshRate, 2);
    clampEnum(internalColorFormat, 2);
    clampEnum(hardwareResolve, 2);
    // NaN is not a value in range either; it takes the lower bound.
    resolutionMultiplier = resolutionMultiplier >= 0.0 ? std::min(resolutionMultiplier, 32.0) : 0.0;
    // Values outside 1–32 snap to the nearer end, so 0 becomes 1.
    downsampleMultiplier = std::clamp(downsampleMultiplier, 1, 32);
    // 0.1 is rounded to float precision and then widened, so the lower bound is that float's exact
    // value rather than 0.1 itself.
    const double minimumAspect = double(0.1f);
    // A value below the bound, or NaN, takes the bound; a value above 100 takes 100.
    aspectTarget = aspectTarget >= minimumAspect ? std::min(aspectTarget, 100.0) : minimumAspect;
    extAspectTarget = extAspectTarget >= minimumAspect ? std::min(extAspectTarget, 100.0) : minimumAspect;
    // Refresh targets are held between 10 and 1000.
    refreshRateTarget = std::clamp(refreshRateTarget, 10, 1000);
    // Only this case returns false; the clamps above change fields without affecting the result.
    if (graphicsAPI == GraphicsAPI::Metal) {
        graphicsAPI = GraphicsAPI::Automatic;
        return false;
    }
    return true;
}

uint32_t UserConfiguration::msaaSampleCount() const {
    // Relies on the enum order None, MSAA2X, MSAA4X, MSAA8X matching indices 0–3.
    return sampleCountFromAntialiasing(uint32_t(antialiasing));
}

uint32_t sampleCountFromAntialiasing(uint32_t antialiasing) {
    // Index 2 gives 4 samples; anything outside 1–3, including 0, gives 1.
    switch (antialiasing) {
    case 1: return 2;
    case 2: return 4;
    case 3: return 8;
    default: return 1;
    }
}

bool isGraphicsAPISupported(UserConfiguration::GraphicsAPI api) {
    // Metal is the only API reported unsupported, which matches validate replacing it with
    // Automatic.
    return api != UserConfiguration::GraphicsAPI::Metal;
}

UserConfiguration::GraphicsAPI resolveGraphicsAPI(UserConfiguration::GraphicsAPI api) {
    // Automatic resolves to Vulkan; any explicit choice passes through unchanged.
    return api == UserConfiguration::GraphicsAPI::Automatic ? UserConfiguration::GraphicsAPI::Vulkan : api;
}

bool readUserConfigurationStream(UserConfiguration &config, std::istream &stream) {
    bool read = true;
    try {
        nlohmann::json root;
        // A malformed document throws parse_error, which derives from json::exception and is
        // caught below along with fromJson's type errors.
        stream >> root;
        config = fromJson(root);
    } catch (const nlohmann::json::exception &error) {
        std::fprintf(stderr, "JSON parsing error: %s\n", error.what());
        // Discards any partial result, so a bad file yields the defaults.
        config = UserConfiguration();
        read = false;
    }
    // Runs on both paths, so defaults and successfully read values alike come out clamped.
    config.validate();
    // Only badbit counts as a stream failure here.
    return read && !stream.bad();
}

bool writeUserConfigurationStream(const UserConfiguration &config, std::ostream &stream) {
    // nlohmann's object keeps its keys sorted, which is the file's order.
    nlohmann::json object;
    object["graphicsAPI"] = enumName(config.graphicsAPI, GraphicsAPINames);
    object["resolution"] = enumName(config.resolution, ResolutionNames);
    object["displayBuffering"] = config.displayBuffering;
    object["antialiasing"] = enumName(config.antialiasing, AntialiasingNames);
    object["resolutionMultiplier"] = config.resolutionMultiplier;
    object["downsampleMultiplier"] = config.downsampleMultiplier;
    object["filtering"] = enumName(config.filtering, FilteringNames);
    object["aspectRatio"] = enumName(config.aspectRatio, AspectRatioNames);
    object["aspectTarget"] = config.aspectTarget;
    object["extAspectRatio"] = enumName(config.extAspectRatio, AspectRatioNames);
    object["extAspectTarget"] = config.extAspectTarget;
    object["upscale2D"] = enumName(config.upscale2D, Upscale2DNames);
    object["threePointFiltering"] = config.threePointFiltering;
    object["refreshRate"] = enumName(config.refreshRate, RefreshRateNames);
    object["refreshRateTarget"] = config.refreshRateTarget;
    object["internalColorFormat"] = enumName(config.internalColorFormat, InternalColorFormatNames);
    object["hardwareResolve"] = enumName(config.hardwareResolve, HardwareResolveNames);
    object["idleWorkActive"] = config.idleWorkActive;
    object["developerMode"] = config.developerMode;
    nlohmann::json root;
    root["configuration"] = std::move(object);
    // Indented by four spaces, with a newline after the closing brace.
    stream << root.dump(4) << '\n';
    // As with reading, only badbit is reported as a failure.
    return !stream.bad();
}

} // namespace Prism
