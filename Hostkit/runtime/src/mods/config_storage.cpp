/*
 * Loads and saves a Config as a JSON file, and turns option values to and from JSON. A plain
 * config file holds the values object itself; a mod config, kept in the mod_config folder, wraps
 * it in an object with mod_id, mod_version, recomp_version and storage members. Reads fall back to
 * the backup file when the main file is missing or does not parse, and writes go through the osemu
 * backup routines. load fills the values, and the staged values when staging, from the file, using
 * defaults for any missing or mistyped member; save applies staged values before it writes.
 */
#include "mods/config.h"

#include "mods/version.h"
#include "osemu/files.h"
#include "recomp/game.h"
#include "recomp/runtime.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <limits>

namespace recomp::config {

using namespace recomp::mods;
using json = nlohmann::json;

namespace {

std::string project_version_text() {
    const recomp::Version v = recomp::get_project_version();
    // The project version is converted to a mods::Version only to use that type's to_string
    // format.
    return recomp::mods::Version{v.major, v.minor, v.patch, v.suffix}.to_string();
}

bool parse_stream(std::istream& stream, json& document) {
    if (!stream.good()) return false;
    // Exceptions are off and comments are not allowed, so bad text gives a discarded value, and
    // document is left untouched on failure.
    json parsed = json::parse(stream, nullptr, false, false);
    if (parsed.is_discarded()) return false;
    document = std::move(parsed);
    return true;
}

// A precision of 0 stores an integer; values outside 32 bits (and NaN) have no integer of their
// own, and take the one the conversion of the platform the files come from gives them.
int32_t to_stored_integer(double value) {
    // Examples: 3.9 stores 3 and -3.9 stores -3; 3e9 or NaN fails the range test and stores
    // INT32_MIN.
    if (!(value > -2147483649.0 && value < 2147483648.0)) return std::numeric_limits<int32_t>::min();
    return int32_t(value);
}

}  // namespace

std::filesystem::path get_config_folder(bool is_mod_config) {
    const auto root = recomp::get_config_path();
    return is_mod_config ? root / "mod_config" : root;
}

bool read_json_file(const std::filesystem::path& path, json& document) {
    {
        // The inner scope closes the main file before the backup is opened.
        std::ifstream stream(path);
        if (parse_stream(stream, document)) return true;
    }
    std::ifstream backup = osemu::open_input_backup_file(path, std::ios::in);
    return parse_stream(backup, document);
}

bool write_json_file(const std::filesystem::path& path, const json& document) {
    {
        // The file is truncated on open, so nothing is written unless the whole document follows.
        std::ofstream stream = osemu::open_output_file_with_backup(path, std::ios::out | std::ios::trunc);
        if (!stream.good()) return false;
        // Text that is not UTF-8 (a custom writer's, a version suffix) is replaced, never thrown
        // on the save thread.
        stream << document.dump(4, ' ', false, json::error_handler_t::replace);
        // close flushes the buffer, so errors from the last writes show up only in the fail check
        // that follows.
        stream.close();
        // A write that failed must not replace the good file with a truncated one.
        if (stream.fail()) return false;
    }
    // The stream's scope has ended, so the file is closed before the backup routine finalizes it.
    return osemu::finalize_output_file_with_backup(path);
}

bool Config::load(const std::function<bool(const json&)>& validator) {
    json document;
    if (read_json_file(get_file_path(), document)) {
        // A rejected document returns false and loads nothing: not even the defaults are applied,
        // and loaded keeps its earlier value.
        if (validator && !validator(document)) return false;
        const json& storage = get_storage_object(document);
        for (size_t i = 0; i < schema.options.size(); ++i) {
            const ConfigOption& option = schema.options[i];
            // A missing member becomes a null json, which value_from_json turns into the default,
            // or passes to a custom reader.
            const json member = storage.is_object() && storage.contains(option.id) ? storage.at(option.id) : json();
            const ConfigValue value = value_from_json(member, option);
            values[option.id] = value;
            if (stage_changes) staged_values[option.id] = value;
            // The loaded value is passed as both the old and the new value, with the Loaded kind.
            run_change_callback(i, value, value, ConfigChangeKind::Loaded);
        }
        update_all_dependents();
        notices.clear();
        loaded = true;
        if (on_loaded) on_loaded();
        return true;
    }
    // With no readable file, staged values are reset. A plain config writes its current values at
    // once so the file exists next time, while a mod config is not written here, and on_loaded is
    // not called on this path.
    if (stage_changes) discard_staged_values();
    if (!is_mod_config) save();
    update_all_dependents();
    notices.clear();
    loaded = true;
    return true;
}

const json& Config::get_storage_object(const json& document) const {
    // A static null gives a reference that stays valid after the call returns, which a temporary
    // would not.
    static const json none;
    if (!is_mod_config) return document;
    if (!document.is_object()) return none;
    const auto it = document.find("storage");
    return it != document.end() ? *it : none;
}

ConfigValue Config::value_from_json(const json& value, const ConfigOption& option) const {
    const auto reader = custom_readers.find(option.id);
    // A custom reader takes precedence over all type handling and receives the raw member, even
    // when it is null.
    if (reader != custom_readers.end()) return reader->second(value);
    switch (option.type) {
    case ConfigOptionType::Enum: {
        const auto& data = std::get<ConfigOptionEnum>(option.data);
        // A stored number, or a key that names no choice, falls back to the default choice.
        if (value.is_string()) {
            const std::string& text = value.get_ref<const std::string&>();
            for (const auto& choice : data.choices) {
                if (enum_keys_match(choice.key, text)) return choice.value;
            }
        }
        return data.default_value;
    }
    case ConfigOptionType::Number: {
        const auto& data = std::get<ConfigOptionNumber>(option.data);
        // A number stored as an integer, as precision 0 writes it, reads back as a double.
        return value.is_number() ? value.get<double>() : data.default_value;
    }
    case ConfigOptionType::String: {
        const auto& data = std::get<ConfigOptionString>(option.data);
        return value.is_string() ? value.get<std::string>() : data.default_value;
    }
    case ConfigOptionType::Bool: {
        const auto& data = std::get<ConfigOptionBool>(option.data);
        return value.is_boolean() ? value.get<bool>() : data.default_value;
    }
    default: return std::monostate{};
    }
}

// Runs on the save thread, so it never throws: a value that does not fit its option (one a custom
// reader gave) is left out and reads back as the default, as an Enum value that names no choice.
json Config::values_to_json() const {
    json out = json::object();
    for (const ConfigOption& option : schema.options) {
        // get_if is used below rather than get, so a value of the wrong kind skips the member
        // instead of throwing.
        const ConfigValue value = get_value(option.id);
        const auto writer = custom_writers.find(option.id);
        if (writer != custom_writers.end()) {
            // A writer's output is stored as it is, without any check against the option's type.
            out[option.id] = writer->second(value);
            continue;
        }
        switch (option.type) {
        case ConfigOptionType::Enum: {
            const auto* data = std::get_if<ConfigOptionEnum>(&option.data);
            const auto* chosen = std::get_if<uint32_t>(&value);
            if (!data || !chosen) break;
            for (const auto& choice : data->choices) {
                if (choice.value == *chosen) {
                    out[option.id] = choice.key;
                    break;
                }
            }
            break;
        }
        case ConfigOptionType::Number: {
            const auto* data = std::get_if<ConfigOptionNumber>(&option.data);
            const auto* number = std::get_if<double>(&value);
            if (!data || !number) break;
            if (data->precision != 0) {
                out[option.id] = *number;
            } else {
                out[option.id] = to_stored_integer(*number);
            }
            break;
        }
        case ConfigOptionType::String:
            if (const auto* text = std::get_if<std::string>(&value)) out[option.id] = *text;
            break;
        case ConfigOptionType::Bool:
            if (const auto* flag = std::get_if<bool>(&value)) out[option.id] = *flag;
            break;
        default: break;
        }
    }
    return out;
}

// A plain config file is the values object alone; a mod config adds the identifying members around
// it.
json Config::to_json() const {
    if (!is_mod_config) return values_to_json();
    json document = json::object();
    document["mod_id"] = id;
    document["mod_version"] = mod_version;
    document["recomp_version"] = project_version_text();
    document["storage"] = values_to_json();
    return document;
}

std::filesystem::path Config::get_file_path() const {
    return get_config_folder(is_mod_config) / file_name;
}

bool Config::write_json(const json& document) const {
    const bool written = write_json_file(get_file_path(), document);
    // on_saved runs whether or not the write succeeded.
    if (on_saved) on_saved();
    return written;
}

bool Config::save() {
    if (stage_changes) {
        // Staged values become the current ones before to_json reads them, so the file holds what
        // the user staged.
        for (const ConfigOption& option : schema.options) apply_staged_value(option);
        changed_options.clear();
    }
    return write_json(to_json());
}

}  // namespace recomp::config

namespace recomp::mods {

bool parse_mod_config_storage(const std::string& mod_id, recomp::config::Config& config) {
    // The validator accepts only an object whose mod_id equals this mod's id and whose storage is
    // an object. Any other document makes load return false without applying defaults.
    return config.load([mod_id](const nlohmann::json& document) {
        if (!document.is_object()) return false;
        const auto id = document.find("mod_id");
        const auto storage = document.find("storage");
        return id != document.end() && id->is_string() && id->get_ref<const std::string&>() == mod_id &&
               storage != document.end() && storage->is_object();
    });
}

bool save_mod_config_storage(const std::string& mod_id, const Version& version, recomp::config::Config& config,
                             const nlohmann::json& storage) {
    nlohmann::json document = nlohmann::json::object();
    document["mod_id"] = mod_id;
    document["mod_version"] = version.to_string();
    document["recomp_version"] = recomp::config::project_version_text();
    document["storage"] = storage;
    // Writes the caller's storage verbatim in the same envelope as to_json, and goes through
    // write_json so on_saved fires.
    return config.write_json(document);
}

}  // namespace recomp::mods
