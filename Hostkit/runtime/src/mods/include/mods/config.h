/*
 * Options carry an index in ConfigSchema::options next to their string id. Current and staged
 * values are stored by id, while disabled and hidden flags, replacement texts, enum marks,
 * staged-change markers and callbacks are stored by index. Dependency tables tie an option to
 * values of another option, and update_dependents and update_all_dependents are the entry points
 * that work from them. Changes that a view should show can be queued as ConfigNotice records, and
 * load and save move values between the object and a JSON file in the config folder.
 */
#pragma once
// A mod's configuration: typed options declared by its manifest, their current (and, for a
// settings view, staged) values, rules that disable or hide an option while another option holds
// certain values, and the notices a settings view reads.

#include "mods/version.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace recomp::mods {

// Tag order matters: it is the index of the alternative.
using ConfigValue = std::variant<std::monostate, uint32_t, double, std::string, bool>;

// Equality as the configuration uses it: same tag and same content; a NaN equals nothing.
bool config_values_equal(const ConfigValue& a, const ConfigValue& b);

// The numbers line up with ConfigValue's alternatives: None 0 is monostate, Enum 1 is uint32_t,
// Number 2 is double, String 3 is std::string and Bool 4 is bool. In ConfigOption::data the same
// kinds sit one index lower.
enum class ConfigOptionType : int32_t { None = 0, Enum = 1, Number = 2, String = 3, Bool = 4 };

// value is the uint32_t that an Enum option's ConfigValue holds.
struct ConfigEnumChoice {
    uint32_t value = 0;
    std::string key;
    std::string name;
};

struct ConfigOptionEnum {
    std::vector<ConfigEnumChoice> choices;
    uint32_t default_value = 0;
};

struct ConfigOptionNumber {
    double min = 0, max = 0, step = 0;
    int32_t precision = 0;
    bool percent = false;
    double default_value = 0;
};

struct ConfigOptionString {
    std::string default_value;
};

struct ConfigOptionBool {
    bool default_value = false;
};

// type and data both tell the option's kind, in the two numberings noted at ConfigOptionType.
struct ConfigOption {
    std::string id;
    std::string name;
    std::string description;
    bool hidden = false;
    ConfigOptionType type = ConfigOptionType::None;
    std::variant<ConfigOptionEnum, ConfigOptionNumber, ConfigOptionString, ConfigOptionBool> data;
};

// Both maps are keyed by option index. The std::set keeps each dependent index once, however often
// it is added, and in rising order.
struct ConfigDependencyTable {
    std::unordered_map<size_t, std::set<size_t>> dependents;
    std::unordered_map<size_t, std::vector<ConfigValue>> matches;
};

// index_by_id gives each option's position in options, and has_option answers from it.
struct ConfigSchema {
    std::vector<ConfigOption> options;
    std::unordered_map<std::string, size_t> index_by_id;
    ConfigDependencyTable disabled_dependencies;
    ConfigDependencyTable hidden_dependencies;
};

// Keys compare equal when they match after mapping ASCII a..z to A..Z; other bytes exactly.
bool enum_keys_match(std::string_view a, std::string_view b);

// Whether the value is of the kind the option holds (a String value also valid UTF-8, since the
// file it is saved to is JSON).
bool config_value_fits(const ConfigOption& option, const ConfigValue& value);
bool is_valid_utf8(std::string_view text);

}  // namespace recomp::mods

namespace recomp::config {
// Declared ahead so that create_mod_config can be declared, and later named as a friend, before
// the class is defined.
class Config;
}

namespace recomp::mods {
// A configuration as every mod starts with: "Mod Config", no id yet, no staging.
recomp::config::Config create_mod_config();
}  // namespace recomp::mods

namespace recomp::config {

using recomp::mods::ConfigOption;
using recomp::mods::ConfigSchema;
using recomp::mods::ConfigValue;
using recomp::mods::ConfigDependencyTable;

// The third argument of ChangeCallback, telling what caused a value change.
enum class ConfigChangeKind : int32_t { Loaded = 0, Staged = 1, Applied = 2 };
enum class ConfigNoticeKind : int32_t {
    DisabledChanged = 0,
    HiddenChanged = 1,
    TextChanged = 2,
    EnumMarkChanged = 3,
    ValueChanged = 4,
    DescriptionChanged = 5,
};

// One option with every kind of change recorded for it.
struct ConfigNotice {
    size_t option_index;
    std::vector<ConfigNoticeKind> kinds;
};

using ChangeCallback = std::function<void(const ConfigValue& new_value, const ConfigValue& old_value, ConfigChangeKind)>;

// Move-only: declaring the move constructor deletes the implicit copy constructor and copy
// assignment.
class Config {
public:
    // stage_changes is kept for the life of the object; it is set here only.
    Config(std::string name, std::string id, bool stage_changes);
    Config(Config&&) noexcept = default;
    Config& operator=(Config&&) noexcept = default;

    void set_id(const std::string& id);
    void set_mod_version(const std::string& text) { mod_version = text; }
    const std::string& get_id() const { return id; }
    const std::string& get_file_name() const { return file_name; }
    bool is_mod() const { return is_mod_config; }
    bool is_loaded() const { return loaded; }

    // Building the schema.
    void add_option(const ConfigOption& option);
    void add_enum_option(const std::string& id, const std::string& name, const std::string& description,
                         const std::vector<recomp::mods::ConfigEnumChoice>& choices, uint32_t default_value,
                         bool hidden = false);
    void add_number_option(const std::string& id, const std::string& name, const std::string& description, double min,
                           double max, double step, int32_t precision, bool percent, double default_value,
                           bool hidden = false);
    void add_percent_option(const std::string& id, const std::string& name, const std::string& description,
                            double default_value, bool hidden = false);
    void add_string_option(const std::string& id, const std::string& name, const std::string& description,
                           const std::string& default_value, bool hidden = false);
    void add_bool_option(const std::string& id, const std::string& name, const std::string& description,
                         bool default_value, bool hidden = false);
    void add_disabled_dependency(const std::string& dependent_id, const std::string& controlling_id,
                                 const std::vector<ConfigValue>& values);
    void add_hidden_dependency(const std::string& dependent_id, const std::string& controlling_id,
                               const std::vector<ConfigValue>& values);

    // Queries.
    const ConfigSchema& get_schema() const { return schema; }
    // Keyed by option id, unlike the index-keyed state below.
    const std::unordered_map<std::string, ConfigValue>& get_values() const { return values; }
    const ConfigOption& get_option_at(size_t index) const;
    const ConfigOption& get_option_by_id(const std::string& id) const;
    bool has_option(const std::string& id) const { return schema.index_by_id.contains(id); }
    ConfigValue get_default_value(const std::string& id) const;
    ConfigValue get_value(const std::string& id) const;
    ConfigValue get_staged_value(const std::string& id) const;
    bool is_option_hidden(size_t index) const;
    bool is_option_disabled(size_t index) const { return disabled_options.contains(index); }
    bool is_enum_value_marked(size_t index, uint32_t value) const;
    // True while any option index is in changed_options.
    bool has_staged_changes() const { return !changed_options.empty(); }
    const std::vector<ConfigNotice>& get_notices() const { return notices; }

    // Changes. A value of another kind than the option holds is refused: false, nothing changes.
    bool set_value(const std::string& id, const ConfigValue& value);
    bool set_value_and_notify(const std::string& id, const ConfigValue& value);
    void apply_staged_value(const ConfigOption& option);
    void apply_staged_value_by_id(const std::string& id);
    void discard_staged_values();
    void set_option_disabled(size_t index, bool disabled);
    void set_option_disabled(const std::string& id, bool disabled);
    void set_option_hidden(size_t index, bool hidden);
    void set_option_hidden(const std::string& id, bool hidden);
    void set_option_text(const std::string& id, const std::string& text);
    void set_option_description(const std::string& id, const std::string& text);
    void set_enum_value_marked(const std::string& id, uint32_t value, bool marked);
    void set_change_callback(const std::string& id, ChangeCallback callback);
    void update_dependents(size_t index);
    void update_all_dependents();
    void add_notice(size_t index, ConfigNoticeKind kind);

    // Storage in the settings folder (a mod's under "mod_config").
    bool load(const std::function<bool(const nlohmann::json&)>& validator);
    const nlohmann::json& get_storage_object(const nlohmann::json& document) const;
    ConfigValue value_from_json(const nlohmann::json& value, const ConfigOption& option) const;
    nlohmann::json values_to_json() const;
    nlohmann::json to_json() const;
    std::filesystem::path get_file_path() const;
    bool write_json(const nlohmann::json& document) const;
    bool save();

    std::function<void()> on_loaded;
    std::function<void()> on_saved;
    std::unordered_map<std::string, std::function<ConfigValue(const nlohmann::json&)>> custom_readers;
    std::unordered_map<std::string, std::function<nlohmann::json(const ConfigValue&)>> custom_writers;

private:
    // The friend reaches the private members.
    friend Config recomp::mods::create_mod_config();
    void run_change_callback(size_t index, const ConfigValue& new_value, const ConfigValue& old_value,
                             ConfigChangeKind kind);
    void add_dependency(ConfigDependencyTable& table, const std::string& dependent_id,
                        const std::string& controlling_id, const std::vector<ConfigValue>& values);

    std::string name;
    std::string id;
    bool stage_changes = false;
    // Option indices whose values are staged; has_staged_changes reads it.
    std::set<size_t> changed_options;
    bool loaded = false;
    bool is_mod_config = false;
    std::string file_name;
    std::string mod_version;
    ConfigSchema schema;
    std::unordered_map<std::string, ConfigValue> values;
    // Held apart from values.
    std::unordered_map<std::string, ConfigValue> staged_values;
    // At most one callback per option index.
    std::unordered_map<size_t, ChangeCallback> change_callbacks;
    std::vector<ConfigNotice> notices;
    // Index-keyed; is_option_disabled reads this set directly.
    std::set<size_t> disabled_options;
    std::set<size_t> hidden_options;
    std::unordered_map<size_t, std::string> option_texts;
    // For each option index, the enum values currently marked; a std::set holds each value once.
    std::unordered_map<size_t, std::set<uint32_t>> enum_marks;
};

// The folder of configuration files: the settings folder / "mod_config" for mods, the settings
// folder itself otherwise.
std::filesystem::path get_config_folder(bool is_mod_config);
bool read_json_file(const std::filesystem::path& path, nlohmann::json& document);
bool write_json_file(const std::filesystem::path& path, const nlohmann::json& document);

}  // namespace recomp::config

namespace recomp::mods {

bool parse_mod_config_storage(const std::string& mod_id, recomp::config::Config& config);
bool save_mod_config_storage(const std::string& mod_id, const Version& version, recomp::config::Config& config,
                             const nlohmann::json& storage);

}  // namespace recomp::mods
