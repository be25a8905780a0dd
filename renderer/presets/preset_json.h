// What the preset kinds share when they read and write their members: tolerant number reads, and
// the library's file side, which does not depend on the kind.
#pragma once

#include <cstdint>
#include <filesystem>

#include <nlohmann/json.hpp>

namespace Prism::presetJson {

// Any JSON number (or boolean, as the JSON library converts it) as an unsigned 64-bit value:
// negative integers wrap, fractions are cut and floats out of range read as 0. Another type
// throws the JSON library's type error.
uint64_t toUnsigned(const nlohmann::json &value);

// A JSON number narrowed to single precision. One beyond its range throws the JSON library's
// out-of-range error, since infinity would be written back as null.
float toFloat(const nlohmann::json &value);

inline float floatMember(const nlohmann::json &object, const char *key, float fallback) {
    auto it = object.find(key);
    return it == object.end() ? fallback : toFloat(*it);
}

inline uint32_t toUnsigned32(const nlohmann::json &value) { return uint32_t(toUnsigned(value)); }

// Throws the JSON library's type error unless the value is an object.
void requireObject(const nlohmann::json &value);

// The member under key, or fallback when the object has none.
template <typename T>
T member(const nlohmann::json &object, const char *key, T fallback) {
    auto it = object.find(key);
    return it == object.end() ? fallback : it->template get<T>();
}

inline uint64_t unsignedMember(const nlohmann::json &object, const char *key, uint64_t fallback) {
    auto it = object.find(key);
    return it == object.end() ? fallback : toUnsigned(*it);
}

// Opens and parses a library file; prints the open or parse failure and returns false.
bool readDocument(const std::filesystem::path &path, nlohmann::json &document);
// Prints the line for a document whose members have the wrong shape.
void reportDocumentError(const std::filesystem::path &path, const char *message);
// Writes the document in the library's text form over the file; prints the failure.
bool writeDocument(const std::filesystem::path &path, const nlohmann::json &document);

} // namespace Prism::presetJson
