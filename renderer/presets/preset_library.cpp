// The preset base, the vector members and the library file's reading and writing.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>

#include "platform/files.h"
#include "preset_json.h"
#include "prism/preset_library.h"

namespace Prism {

// Supplies the JSON pieces that every preset kind shares: the enabled flag (false when absent),
// conversions between float arrays and JSON arrays, and the presetJson helpers. Number reads
// accept any JSON number and refuse what cannot be stored. File reads parse one JSON value and
// report failures on stderr. File writes dump the document with a four-space indent through the
// platform's atomic file write, and tell a file that could not be created apart from one that
// failed while being written.
bool PresetBase::read(const nlohmann::json &object) {
    enabled = presetJson::member(object, "enabled", false);
    return true;
}

bool PresetBase::write(nlohmann::json &object) const {
    object["enabled"] = enabled;
    return true;
}

namespace {

template <size_t N>
nlohmann::json floatsToJson(const float (&value)[N]) {
    nlohmann::json array = nlohmann::json::array();
    for (float component : value) {
        array.push_back(double(component));
    }
    return array;
}

// Reads exactly N components. A shorter array throws the JSON library's out-of-range error from
// at, after the earlier components are already stored; extra elements are ignored.
template <size_t N>
void floatsFromJson(const nlohmann::json &array, float (&value)[N]) {
    if (!array.is_array()) {
        throw nlohmann::json::type_error::create(302, "type must be array, but is " + std::string(array.type_name()),
                                                 &array);
    }
    for (size_t i = 0; i < N; i++) {
        value[i] = presetJson::toFloat(array.at(i));
    }
}

} // namespace

nlohmann::json float3ToJson(const float (&value)[3]) { return floatsToJson(value); }
nlohmann::json float4ToJson(const float (&value)[4]) { return floatsToJson(value); }
void float3FromJson(const nlohmann::json &array, float (&value)[3]) { floatsFromJson(array, value); }
void float4FromJson(const nlohmann::json &array, float (&value)[4]) { floatsFromJson(array, value); }

namespace presetJson {

void requireObject(const nlohmann::json &value) {
    if (!value.is_object()) {
        throw nlohmann::json::type_error::create(302, "type must be object, but is " + std::string(value.type_name()),
                                                 &value);
    }
}

// A non-number throws from get; 1e39 narrows to infinity and throws error 406.
float toFloat(const nlohmann::json &value) {
    const float narrowed = float(value.get<double>());
    if (!std::isfinite(narrowed)) {
        throw nlohmann::json::out_of_range::create(406, "number overflow: " + value.dump() + " is beyond a float",
                                                   &value);
    }
    return narrowed;
}

// Negative values wrap through int64_t: -1 and -1.5 both give 0xFFFFFFFFFFFFFFFF, while 1.9 gives
// 1. Floats at or below -2^63, or at or above 2^64, read as 0.
uint64_t toUnsigned(const nlohmann::json &value) {
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // A cast of a value outside the target's range is undefined, so those read as 0.
        if (std::isnan(number) || number <= -9223372036854775808.0 || number >= 18446744073709551616.0) {
            return 0;
        }
        return number < 0 ? uint64_t(int64_t(number)) : uint64_t(number);
    }
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        return uint64_t(value.get<int64_t>());
    }
    return value.get<uint64_t>();
}

// Returns false when the file cannot be opened or does not parse; a parse error goes through
// reportDocumentError.
bool readDocument(const std::filesystem::path &path, nlohmann::json &document) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream.is_open()) {
        std::fprintf(stderr, "Unable to open file at %s.\n", path.string().c_str());
        return false;
    }
    try {
        // One value; whatever follows it is not examined.
        stream >> document;
    } catch (const nlohmann::json::exception &error) {
        reportDocumentError(path, error.what());
        return false;
    }
    return true;
}

void reportDocumentError(const std::filesystem::path &path, const char *message) {
    std::fprintf(stderr, "Error when reading file at %s: %s\n", path.string().c_str(), message);
}

namespace {

// The temporary file could not be made at all, as opposed to failing while it was written.
bool isOpenFailure(int errorNumber) {
    // Lack of space, an I/O error, a file too large or an exceeded quota count as failures while
    // writing; any other error number counts as failing to create.
    const std::errc error = std::errc(errorNumber);
    return error != std::errc::no_space_on_device && error != std::errc::io_error &&
           error != std::errc::file_too_large && errorNumber != EDQUOT;
}

} // namespace

bool writeDocument(const std::filesystem::path &path, const nlohmann::json &document) {
    std::string text;
    try {
        text = document.dump(4);
    } catch (const nlohmann::json::exception &) {
        // A name that is not UTF-8 cannot be written as JSON.
        std::fprintf(stderr, "Error when saving file to %s.\n", path.string().c_str());
        return false;
    }
    // Returns true only when the platform write succeeds; the two messages below tell the kinds of
    // failure apart.
    const vurk::platform::WriteResult result = vurk::platform::write_file_atomic(path, text);
    if (result) {
        return true;
    }
    // "Unable to save" is printed only when the write stage failed with an error that
    // isOpenFailure accepts; every other failure prints "Error when saving".
    if (result.stage == vurk::platform::WriteResult::Stage::write_failed && isOpenFailure(result.error_number)) {
        std::fprintf(stderr, "Unable to save file to %s.\n", path.string().c_str());
    } else {
        std::fprintf(stderr, "Error when saving file to %s.\n", path.string().c_str());
    }
    return false;
}

} // namespace presetJson

} // namespace Prism
