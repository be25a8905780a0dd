// Reading and writing a pack's "prism.json". Unknown members are dropped, enumeration texts that
// match nothing read as their table's first value, a member of the wrong JSON type fails the read.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "prism/replacement_database.h"

namespace Prism {

void to_json(nlohmann::json &json, const ReplacementConfiguration &config);
void from_json(const nlohmann::json &json, ReplacementConfiguration &config);
void to_json(nlohmann::json &json, const ReplacementEntry &entry);
void from_json(const nlohmann::json &json, ReplacementEntry &entry);
void to_json(nlohmann::json &json, const ReplacementOperationFilter &filter);
void from_json(const nlohmann::json &json, ReplacementOperationFilter &filter);
void to_json(nlohmann::json &json, const ReplacementShiftFilter &filter);
void from_json(const nlohmann::json &json, ReplacementShiftFilter &filter);
void to_json(nlohmann::json &json, const ReplacementDatabase &database);
// Replaces every stored member, rebuilds the hash index and sets the layout version to 3.
void from_json(const nlohmann::json &json, ReplacementDatabase &database);

// Parses a whole document (strict JSON). On failure database is untouched and error holds the
// JSON library's message.
bool parseReplacementDatabase(std::string_view text, ReplacementDatabase &database, std::string &error);
// The document as the pack stores it: indented by 4, keys sorted, closing newline. Throws the
// JSON library's error for a text that is not UTF-8.
std::string writeReplacementDatabase(const ReplacementDatabase &database);
// Writes the document to the stream; a text that is not UTF-8 prints "JSON writing error: <reason>"
// and writes nothing. True when the stream took it all.
bool writeReplacementDatabase(const ReplacementDatabase &database, std::ostream &stream);

// Saves a folder pack's database: writes "prism.json.new", copies the current "prism.json" to
// "prism.json.old", then renames the new file over "prism.json", so the folder always holds a
// whole database. Failures print their reason to standard error and return false.
bool saveReplacementDatabase(const std::filesystem::path &folder, const ReplacementDatabase &database);

} // namespace Prism
