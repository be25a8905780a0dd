/*
 * Converts the texture-replacement database and its parts (configuration, texture entries,
 * operation and shift filters, extra files) to and from JSON through nlohmann's to_json/from_json
 * hooks, and reads and writes whole documents. Enumerations are stored as texts from small lookup
 * tables, and any text not in a table reads back as that table's first value. Reading builds a
 * complete database in a local value and hands it over only once every part has parsed. Saving
 * writes the text to a ".new" file, copies the current file to ".old", then renames ".new" over
 * the target.
 */
#include "prism/replacement_database_json.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

namespace Prism {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The JSON texts of an enumeration, indexed by its values.
template <typename E, size_t N>
struct Texts {
    // Each enumerator's value is its index in this array, so the order of the texts must follow
    // the enumeration's order.
    std::array<const char *, N> names;
};

// Index 0 of each table is also the fallback in both directions: unknown values are written as it
// and unknown texts are read as it.
constexpr Texts<ReplacementAutoPath, 2> AutoPathTexts = {{"prism", "rice"}};
constexpr Texts<ReplacementOperation, 4> OperationTexts = {{"preload", "stream", "stall", "auto"}};
constexpr Texts<ReplacementShift, 3> ShiftTexts = {{"none", "half", "auto"}};

template <typename E, size_t N>
const char *textOf(E value, const Texts<E, N> &texts) {
    const size_t index = size_t(value);
    // A value past the table writes the first text; for example, a shift of 7 is written as
    // "none".
    return index < N ? texts.names[index] : texts.names[0];
}

// A text of no table entry, or a value that is no text at all, is the table's first value.
template <typename E, size_t N>
E valueOf(const json &value, const Texts<E, N> &texts) {
    if (!value.is_string()) return E(0);
    const std::string &text = value.get_ref<const std::string &>();
    for (size_t i = 0; i < N; i++) {
        if (text == texts.names[i]) return E(i);
    }
    return E(0);
}

template <typename E, size_t N>
E readEnum(const json &object, const char *key, const char *absent, const Texts<E, N> &texts) {
    const auto member = object.find(key);
    // A missing key is looked up through the same table as its default text, so a default that is
    // not in the table would also read as the first value.
    return member == object.end() ? valueOf(json(absent), texts) : valueOf(*member, texts);
}

std::string readString(const json &object, const char *key) {
    const auto member = object.find(key);
    // A missing key gives an empty string, while a key that holds something other than a string
    // makes get throw a json type_error, which parseReplacementDatabase catches.
    return member == object.end() ? std::string() : member->get<std::string>();
}

void requireObject(const json &value, const char *what) {
    if (!value.is_object()) {
        // Throws a json type_error, so callers catch it as a json::exception along with the
        // library's own parse and type errors.
        throw json::type_error::create(302, std::string(what) + " is not an object", &value);
    }
}

} // namespace

void to_json(json &out, const ReplacementConfiguration &config) {
    // Resetting out to an empty object keeps no members from whatever it held before.
    out = json::object();
    out["autoPath"] = textOf(config.autoPath, AutoPathTexts);
    // Always written as 3, whatever version the configuration was read with.
    out["configurationVersion"] = 3u;
    out["defaultOperation"] = textOf(config.defaultOperation, OperationTexts);
    out["defaultShift"] = textOf(config.defaultShift, ShiftTexts);
    out["hashVersion"] = config.hashVersion;
}

void from_json(const json &in, ReplacementConfiguration &config) {
    requireObject(in, "\"configuration\"");
    const auto version = in.find("configurationVersion");
    // A document with no version counts as version 1, and a value that is not a number throws.
    config.configurationVersion = version == in.end() ? 1u : version->get<uint32_t>();
    config.autoPath = readEnum(in, "autoPath", "prism", AutoPathTexts);
    config.defaultOperation = readEnum(in, "defaultOperation", "stream", OperationTexts);
    // This depends on the version read above, so it must follow it: a version 2 document without
    // "defaultShift" reads as none, and a version 3 one reads as half.
    config.defaultShift = readEnum(in, "defaultShift", config.configurationVersion >= 3 ? "half" : "none", ShiftTexts);
    const auto hashVersion = in.find("hashVersion");
    config.hashVersion = hashVersion == in.end() ? 1u : hashVersion->get<uint32_t>();
}

void to_json(json &out, const ReplacementEntry &entry) {
    out = json::object();
    out["path"] = entry.path;
    out["hashes"] = json{{"prism", entry.hashes.prism}, {"rice", entry.hashes.rice}};
    // Auto values are left out, and reading defaults them back to "auto", so a round trip keeps
    // them.
    if (entry.operation != ReplacementOperation::Auto) out["operation"] = textOf(entry.operation, OperationTexts);
    if (entry.shift != ReplacementShift::Auto) out["shift"] = textOf(entry.shift, ShiftTexts);
}

void from_json(const json &in, ReplacementEntry &entry) {
    requireObject(in, "a texture entry");
    entry.path = readString(in, "path");
    // Cleared first, so an entry without "hashes" ends up with two empty hash strings.
    entry.hashes = {};
    const auto hashes = in.find("hashes");
    if (hashes != in.end()) {
        requireObject(*hashes, "\"hashes\"");
        // Older packs name the prism hash "prismv1".
        entry.hashes.prism = hashes->contains("prism") ? readString(*hashes, "prism") : readString(*hashes, "prismv1");
        entry.hashes.rice = readString(*hashes, "rice");
    }
    entry.operation = readEnum(in, "operation", "auto", OperationTexts);
    entry.shift = readEnum(in, "shift", "auto", ShiftTexts);
}

void to_json(json &out, const ReplacementOperationFilter &filter) {
    out = json{{"wildcard", filter.wildcard}, {"operation", textOf(filter.operation, OperationTexts)}};
}

void from_json(const json &in, ReplacementOperationFilter &filter) {
    requireObject(in, "an operation filter");
    filter.wildcard = readString(in, "wildcard");
    std::replace(filter.wildcard.begin(), filter.wildcard.end(), '\\', '/');
    // A filter without "operation" means stream, while a shift filter without "shift" means half.
    filter.operation = readEnum(in, "operation", "stream", OperationTexts);
}

void to_json(json &out, const ReplacementShiftFilter &filter) {
    out = json{{"wildcard", filter.wildcard}, {"shift", textOf(filter.shift, ShiftTexts)}};
}

void from_json(const json &in, ReplacementShiftFilter &filter) {
    requireObject(in, "a shift filter");
    filter.wildcard = readString(in, "wildcard");
    std::replace(filter.wildcard.begin(), filter.wildcard.end(), '\\', '/');
    filter.shift = readEnum(in, "shift", "half", ShiftTexts);
}

void to_json(json &out, const ReplacementDatabase &database) {
    out = json::object();
    // Each member goes through the matching to_json overload above, and the vectors become JSON
    // arrays.
    out["configuration"] = database.config;
    out["textures"] = database.textures;
    out["operationFilters"] = database.operationFilters;
    out["shiftFilters"] = database.shiftFilters;
    out["extraFiles"] = database.extraFiles;
}

void from_json(const json &in, ReplacementDatabase &database) {
    requireObject(in, "the document");
    // Everything is read into this local value, so an exception from any member leaves the
    // caller's database as it was.
    ReplacementDatabase read;
    if (const auto member = in.find("configuration"); member != in.end()) read.config = member->get<ReplacementConfiguration>();
    if (const auto member = in.find("textures"); member != in.end()) read.textures = member->get<std::vector<ReplacementEntry>>();
    if (const auto member = in.find("operationFilters"); member != in.end()) {
        read.operationFilters = member->get<std::vector<ReplacementOperationFilter>>();
    }
    if (const auto member = in.find("shiftFilters"); member != in.end()) {
        read.shiftFilters = member->get<std::vector<ReplacementShiftFilter>>();
    }
    if (const auto member = in.find("extraFiles"); member != in.end()) read.extraFiles = member->get<std::vector<std::string>>();
    // Called only after the texture list is complete, so the map covers every entry read.
    read.buildHashMap();
    // Stamped after reading, so the older defaults for version 1 and 2 documents apply only while
    // reading, and the next save writes version 3.
    read.config.configurationVersion = 3;
    database = std::move(read);
}

bool parseReplacementDatabase(std::string_view text, ReplacementDatabase &database, std::string &error) {
    try {
        // Both parse errors and the type errors from the from_json functions are json::exception,
        // so any failure returns false with its message and leaves database unchanged.
        database = json::parse(text.begin(), text.end()).get<ReplacementDatabase>();
        return true;
    } catch (const json::exception &exception) {
        error = exception.what();
        return false;
    }
}

std::string writeReplacementDatabase(const ReplacementDatabase &database) {
    // Four-space indentation with a trailing newline; dump can throw a json exception, for example
    // on a string that is not valid UTF-8.
    return json(database).dump(4) + "\n";
}

bool writeReplacementDatabase(const ReplacementDatabase &database, std::ostream &stream) {
    std::string text;
    try {
        text = writeReplacementDatabase(database);
    } catch (const json::exception &exception) {
        std::fprintf(stderr, "JSON writing error: %s\n", exception.what());
        return false;
    }
    stream.write(text.data(), std::streamsize(text.size()));
    stream.flush();
    // True only if the stream is still good after the write and the flush.
    return bool(stream);
}

bool saveReplacementDatabase(const fs::path &folder, const ReplacementDatabase &database) {
    const fs::path target = folder / ReplacementDatabaseFilename;
    // The new text goes to the ".new" file first, and the previous database is kept as ".old".
    const fs::path fresh = folder / (std::string(ReplacementDatabaseFilename) + ".new");
    const fs::path previous = folder / (std::string(ReplacementDatabaseFilename) + ".old");
    std::string text;
    try {
        text = writeReplacementDatabase(database);
    } catch (const json::exception &exception) {
        std::fprintf(stderr, "JSON writing error: %s\n", exception.what());
        return false;
    }
    {
        std::ofstream stream(fresh, std::ios::binary | std::ios::trunc);
        stream.write(text.data(), std::streamsize(text.size()));
        stream.flush();
        // A failed open, write or flush all leave the stream failed and are reported here, before
        // the existing file is touched.
        if (!stream) {
            std::fprintf(stderr, "%s\n", std::strerror(errno));
            return false;
        }
    }
    std::error_code error;
    // Copying rather than moving the old file keeps a whole "prism.json" in place until the
    // rename replaces it in one step.
    if (fs::exists(target, error)) {
        // Any earlier ".old" file is replaced by a copy of the current database.
        fs::copy_file(target, previous, fs::copy_options::overwrite_existing, error);
        if (error) {
            std::fprintf(stderr, "%s\n", error.message().c_str());
            return false;
        }
    }
    // On failure the ".new" file stays behind and the target keeps its previous contents.
    fs::rename(fresh, target, error);
    if (error) {
        std::fprintf(stderr, "%s\n", error.message().c_str());
        return false;
    }
    return true;
}

} // namespace Prism
