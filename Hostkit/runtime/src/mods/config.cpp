/*
 * Holds typed configuration options and their values, with value checks, change callbacks,
 * dependency rules and a queue of change notices. A Config keeps a schema of options indexed by id
 * and live values. When staging is on, it also keeps a separate staged copy: set_value writes
 * there, and apply_staged_value later moves a value into the live set. Value changes run the
 * option's callback. After set_value or a discard, update_dependents re-evaluates which options
 * other options disable or hide. Display-related changes are collected per option index as notices
 * for a consumer to read.
 */
#include "mods/config.h"

#include <cmath>
#include <stdexcept>

namespace recomp::mods {

// Values of different alternatives are never equal, e.g. uint32_t 1 and double 1.0; monostate
// always equals monostate.
bool config_values_equal(const ConfigValue& a, const ConfigValue& b) {
    if (a.index() != b.index()) return false;
    return std::visit(
        [&](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return true;
            } else {
                return x == std::get<T>(b);  // double == double: NaN equals nothing
            }
        },
        a);
}

// Case is ignored only for ASCII letters; other bytes must match exactly and lengths must be
// equal, so "fast" matches "FAST" but not "fast ".
bool enum_keys_match(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto upper = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; };
    for (size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

// Empty text is valid.
bool is_valid_utf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = uint8_t(text[i]);
        size_t length = 0;
        uint32_t lowest = 0;
        uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, lowest = 0x80, code = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, lowest = 0x800, code = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, lowest = 0x10000, code = lead & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text fails.
        if (text.size() - i < length) return false;
        // Each continuation byte adds six bits. C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, while C0 80
        // gives 0, below the two-byte minimum of 0x80, and is rejected below.
        for (size_t k = 1; k < length; ++k) {
            const auto next = uint8_t(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and code points past Unicode's end are not UTF-8 either.
        if (code < lowest || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
        i += length;
    }
    return true;
}

// A value fits only if its alternative matches the option type. Strings must also be valid UTF-8.
// Options of any other type accept only monostate.
bool config_value_fits(const ConfigOption& option, const ConfigValue& value) {
    switch (option.type) {
    case ConfigOptionType::Enum: return std::holds_alternative<uint32_t>(value);
    case ConfigOptionType::Number: return std::holds_alternative<double>(value);
    case ConfigOptionType::String: {
        const auto* text = std::get_if<std::string>(&value);
        return text != nullptr && is_valid_utf8(*text);
    }
    case ConfigOptionType::Bool: return std::holds_alternative<bool>(value);
    default: return std::holds_alternative<std::monostate>(value);
    }
}

namespace {

// std::get throws std::bad_variant_access if data holds a different alternative than the type
// says.
ConfigValue default_of(const ConfigOption& option) {
    switch (option.type) {
    case ConfigOptionType::Enum: return std::get<ConfigOptionEnum>(option.data).default_value;
    case ConfigOptionType::Number: return std::get<ConfigOptionNumber>(option.data).default_value;
    case ConfigOptionType::String: return std::get<ConfigOptionString>(option.data).default_value;
    case ConfigOptionType::Bool: return std::get<ConfigOptionBool>(option.data).default_value;
    default: return std::monostate{};
    }
}

}  // namespace

// Mod configs are created without staging, so set_value writes live values directly.
recomp::config::Config create_mod_config() {
    recomp::config::Config config("Mod Config", "", false);
    config.is_mod_config = true;
    return config;
}

}  // namespace recomp::mods

namespace recomp::config {

using namespace recomp::mods;

// file_name is the id with ".json" appended; set_id keeps the two in step.
Config::Config(std::string name_, std::string id_, bool stage_changes_)
    : name(std::move(name_)), id(std::move(id_)), stage_changes(stage_changes_), file_name(id + ".json") {}

void Config::set_id(const std::string& new_id) {
    id = new_id;
    file_name = new_id + ".json";
}

// Adding an option resets its value to the default. If an id is added twice, both schema entries
// remain, but the index and the values refer to the later one.
void Config::add_option(const ConfigOption& option) {
    schema.options.push_back(option);
    schema.index_by_id[option.id] = schema.options.size() - 1;
    const ConfigValue value = default_of(option);
    values[option.id] = value;
    if (stage_changes) staged_values[option.id] = value;
}

void Config::add_enum_option(const std::string& option_id, const std::string& option_name,
                             const std::string& description, const std::vector<ConfigEnumChoice>& choices,
                             uint32_t default_value, bool hidden) {
    add_option({option_id, option_name, description, hidden, ConfigOptionType::Enum,
                ConfigOptionEnum{choices, default_value}});
}

void Config::add_number_option(const std::string& option_id, const std::string& option_name,
                               const std::string& description, double min, double max, double step,
                               int32_t precision, bool percent, double default_value, bool hidden) {
    add_option({option_id, option_name, description, hidden, ConfigOptionType::Number,
                ConfigOptionNumber{min, max, step, precision, percent, default_value}});
}

void Config::add_percent_option(const std::string& option_id, const std::string& option_name,
                                const std::string& description, double default_value, bool hidden) {
    // Percent options are numbers from 0 to 100 in whole steps, with precision 0 and the percent
    // flag set.
    add_number_option(option_id, option_name, description, 0.0, 100.0, 1.0, 0, true, default_value, hidden);
}

void Config::add_string_option(const std::string& option_id, const std::string& option_name,
                               const std::string& description, const std::string& default_value, bool hidden) {
    add_option({option_id, option_name, description, hidden, ConfigOptionType::String,
                ConfigOptionString{default_value}});
}

void Config::add_bool_option(const std::string& option_id, const std::string& option_name,
                             const std::string& description, bool default_value, bool hidden) {
    add_option({option_id, option_name, description, hidden, ConfigOptionType::Bool, ConfigOptionBool{default_value}});
}

// Unknown ids on either side make the call do nothing. Dependents are keyed by the controlling
// index and match lists by the dependent index, so a dependent has one list per table. A later
// call for the same dependent replaces that list, even under another controller.
void Config::add_dependency(ConfigDependencyTable& table, const std::string& dependent_id,
                            const std::string& controlling_id, const std::vector<ConfigValue>& match_values) {
    const auto d = schema.index_by_id.find(dependent_id);
    const auto c = schema.index_by_id.find(controlling_id);
    if (d == schema.index_by_id.end() || c == schema.index_by_id.end()) return;
    table.dependents[c->second].insert(d->second);
    table.matches[d->second] = match_values;
}

void Config::add_disabled_dependency(const std::string& dependent_id, const std::string& controlling_id,
                                     const std::vector<ConfigValue>& match_values) {
    add_dependency(schema.disabled_dependencies, dependent_id, controlling_id, match_values);
}

void Config::add_hidden_dependency(const std::string& dependent_id, const std::string& controlling_id,
                                   const std::vector<ConfigValue>& match_values) {
    add_dependency(schema.hidden_dependencies, dependent_id, controlling_id, match_values);
}

const ConfigOption& Config::get_option_at(size_t index) const {
    // An out-of-range index throws std::out_of_range.
    if (index >= schema.options.size()) throw std::out_of_range("Option index out of range: " + std::to_string(index));
    return schema.options[index];
}

const ConfigOption& Config::get_option_by_id(const std::string& option_id) const {
    const auto it = schema.index_by_id.find(option_id);
    if (it == schema.index_by_id.end()) throw std::out_of_range("Option ID not found: " + option_id);
    return schema.options[it->second];
}

ConfigValue Config::get_default_value(const std::string& option_id) const {
    const auto it = schema.index_by_id.find(option_id);
    // Unknown ids yield monostate, which equals no typed value.
    if (it == schema.index_by_id.end()) return std::monostate{};
    return default_of(schema.options[it->second]);
}

ConfigValue Config::get_value(const std::string& option_id) const {
    const auto it = values.find(option_id);
    // A missing live value falls back to the schema default, and to monostate for unknown ids.
    return it != values.end() ? it->second : get_default_value(option_id);
}

ConfigValue Config::get_staged_value(const std::string& option_id) const {
    const auto it = staged_values.find(option_id);
    return it != staged_values.end() ? it->second : get_default_value(option_id);
}

bool Config::is_option_hidden(size_t index) const {
    // An option is hidden if the schema marks it so or if it was hidden at runtime. The bounds
    // check keeps an out-of-range index from reading past options.
    return (index < schema.options.size() && schema.options[index].hidden) || hidden_options.contains(index);
}

bool Config::is_enum_value_marked(size_t index, uint32_t value) const {
    const auto it = enum_marks.find(index);
    return it != enum_marks.end() && it->second.contains(value);
}

void Config::run_change_callback(size_t index, const ConfigValue& new_value, const ConfigValue& old_value,
                                 ConfigChangeKind kind) {
    const auto it = change_callbacks.find(index);
    if (it == change_callbacks.end()) return;
    // Loaded changes always reach the callback. Staged and applied ones reach it only when the
    // value differs, so setting an option to its current value runs nothing.
    if (kind == ConfigChangeKind::Loaded || !config_values_equal(new_value, old_value)) {
        it->second(new_value, old_value, kind);
    }
}

bool Config::set_value(const std::string& option_id, const ConfigValue& value) {
    // With staging on, writes go only to the staged copy, and live values stay as they are until
    // applied.
    auto& target = stage_changes ? staged_values : values;
    const auto entry = target.find(option_id);
    const auto index = schema.index_by_id.find(option_id);
    // Both the stored entry and the schema index must exist; add_option creates both.
    if (entry == target.end() || index == schema.index_by_id.end()) return false;
    // Refused here, where the caller still learns of it, rather than on the save thread.
    if (!config_value_fits(schema.options[index->second], value)) return false;
    const ConfigValue old = entry->second;
    entry->second = value;
    // changed_options holds options whose staged value differs from the live one. Example: with
    // live true, staging false inserts the index, and staging true again erases it.
    if (stage_changes) {
        if (config_values_equal(value, get_value(option_id))) {
            changed_options.erase(index->second);
        } else {
            changed_options.insert(index->second);
        }
        run_change_callback(index->second, value, old, ConfigChangeKind::Staged);
    } else {
        run_change_callback(index->second, value, old, ConfigChangeKind::Applied);
    }
    // Dependents follow the value just written, so in staging mode they react to staged values.
    update_dependents(index->second);
    return true;
}

bool Config::set_value_and_notify(const std::string& option_id, const ConfigValue& value) {
    if (!set_value(option_id, value)) return false;
    // at() cannot miss here, since set_value succeeds only for a known id.
    add_notice(schema.index_by_id.at(option_id), ConfigNoticeKind::ValueChanged);
    return true;
}

void Config::apply_staged_value(const ConfigOption& option) {
    const ConfigValue staged = get_staged_value(option.id);
    // operator[] creates the live entry if it is absent. Dependents are not re-evaluated here, and
    // changed_options is left alone; apply_staged_value_by_id clears the entry.
    ConfigValue& current = values[option.id];
    const ConfigValue previous = current;
    current = staged;
    const auto index = schema.index_by_id.find(option.id);
    if (index != schema.index_by_id.end()) run_change_callback(index->second, staged, previous, ConfigChangeKind::Applied);
}

void Config::apply_staged_value_by_id(const std::string& option_id) {
    const auto index = schema.index_by_id.find(option_id);
    if (index == schema.index_by_id.end()) return;
    apply_staged_value(schema.options[index->second]);
    changed_options.erase(index->second);
}

void Config::discard_staged_values() {
    // Without staging there is no separate copy to reset.
    if (!stage_changes) return;
    changed_options.clear();
    for (size_t i = 0; i < schema.options.size(); ++i) {
        const std::string& option_id = schema.options[i].id;
        // Each staged value is reset to the live one, and its callback fires only where the two
        // differed.
        const ConfigValue previous = get_staged_value(option_id);
        const ConfigValue current = get_value(option_id);
        staged_values[option_id] = current;
        run_change_callback(i, current, previous, ConfigChangeKind::Staged);
    }
    // Every option gets a notice, changed or not, and then all rules are re-evaluated against the
    // reset values.
    for (size_t i = 0; i < schema.options.size(); ++i) add_notice(i, ConfigNoticeKind::ValueChanged);
    update_all_dependents();
}

void Config::set_option_disabled(size_t index, bool disabled) {
    // If the state is unchanged, the method returns early and no notice is queued.
    if (disabled_options.contains(index) == disabled) return;
    if (disabled) {
        disabled_options.insert(index);
    } else {
        disabled_options.erase(index);
    }
    add_notice(index, ConfigNoticeKind::DisabledChanged);
}

void Config::set_option_disabled(const std::string& option_id, bool disabled) {
    const auto index = schema.index_by_id.find(option_id);
    if (index != schema.index_by_id.end()) set_option_disabled(index->second, disabled);
}

void Config::set_option_hidden(size_t index, bool hidden) {
    // Options hidden by the schema stay hidden and cannot be shown at runtime. A request matching
    // the current state also queues nothing.
    if ((index < schema.options.size() && schema.options[index].hidden) || hidden == is_option_hidden(index)) return;
    if (hidden) {
        hidden_options.insert(index);
    } else {
        hidden_options.erase(index);
    }
    add_notice(index, ConfigNoticeKind::HiddenChanged);
}

void Config::set_option_hidden(const std::string& option_id, bool hidden) {
    const auto index = schema.index_by_id.find(option_id);
    if (index != schema.index_by_id.end()) set_option_hidden(index->second, hidden);
}

void Config::set_option_text(const std::string& option_id, const std::string& text) {
    const auto index = schema.index_by_id.find(option_id);
    if (index == schema.index_by_id.end()) return;
    option_texts[index->second] = text;
    add_notice(index->second, ConfigNoticeKind::TextChanged);
}

void Config::set_option_description(const std::string& option_id, const std::string& text) {
    const auto index = schema.index_by_id.find(option_id);
    if (index == schema.index_by_id.end()) return;
    schema.options[index->second].description = text;
    add_notice(index->second, ConfigNoticeKind::DescriptionChanged);
}

// The notice is queued even when the mark was already in the requested state.
void Config::set_enum_value_marked(const std::string& option_id, uint32_t value, bool marked) {
    const auto index = schema.index_by_id.find(option_id);
    if (index == schema.index_by_id.end()) return;
    auto& marks = enum_marks[index->second];
    if (marked) {
        marks.insert(value);
    } else {
        marks.erase(value);
    }
    add_notice(index->second, ConfigNoticeKind::EnumMarkChanged);
}

void Config::set_change_callback(const std::string& option_id, ChangeCallback callback) {
    const auto index = schema.index_by_id.find(option_id);
    if (index != schema.index_by_id.end()) change_callbacks[index->second] = std::move(callback);
}

void Config::update_dependents(size_t index) {
    if (index >= schema.options.size()) return;
    const std::string& option_id = schema.options[index].id;
    // The controlling value comes from the same copy that set_value writes to.
    const ConfigValue value = stage_changes ? get_staged_value(option_id) : get_value(option_id);
    auto evaluate = [&](const ConfigDependencyTable& table, auto apply) {
        const auto dependents = table.dependents.find(index);
        if (dependents == table.dependents.end()) return;
        for (size_t d : dependents->second) {
            // A dependent with no match list never matches, so it ends up enabled and shown.
            bool matched = false;
            const auto list = table.matches.find(d);
            if (list != table.matches.end()) {
                for (const ConfigValue& m : list->second) matched = matched || config_values_equal(value, m);
            }
            apply(d, matched);
        }
    };
    // Disabled rules run before hidden rules, and each change may queue its own notice.
    evaluate(schema.disabled_dependencies, [&](size_t d, bool m) { set_option_disabled(d, m); });
    evaluate(schema.hidden_dependencies, [&](size_t d, bool m) { set_option_hidden(d, m); });
}

void Config::update_all_dependents() {
    for (size_t i = 0; i < schema.options.size(); ++i) update_dependents(i);
}

// One notice per option index collects its kinds in arrival order; the same kind may appear more
// than once.
void Config::add_notice(size_t index, ConfigNoticeKind kind) {
    for (ConfigNotice& notice : notices) {
        if (notice.option_index == index) {
            notice.kinds.push_back(kind);
            return;
        }
    }
    notices.push_back({index, {kind}});
}

}  // namespace recomp::config
