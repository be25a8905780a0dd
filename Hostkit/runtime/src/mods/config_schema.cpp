/*
 * Validates a mod's JSON config schema and, when a Config is given, builds that Config's options
 * from it. parse_config_schema walks the "options" array twice. The first pass turns each entry
 * into a ConfigOption through parse_config_option, which checks the common fields and then the
 * fields of its type, and adds the option to the Config. The second pass reads each entry's
 * "disabled_from" and "hidden_from" rules, and these can name any option, so every option must
 * already be added. Each failure returns a ModOpenError and leaves the offending key, or a
 * repeated id, in error_param; with a null Config only the first pass runs, as a check.
 */
#include "mods/config_schema.h"

#include "mods/config.h"

#include <nlohmann/json.hpp>

#include <unordered_map>
#include <unordered_set>

namespace recomp::mods {

using json = nlohmann::json;

namespace {

// Maps the spelling of a "type" value to its ConfigOptionType. The lookup is exact, so "enum" or
// "bool" is not found and parse_config_option refuses it.
const std::unordered_map<std::string, ConfigOptionType>& type_names() {
    // A function-local static is built once, on first use, and is then shared by every call.
    static const std::unordered_map<std::string, ConfigOptionType> names = {
        {"Enum", ConfigOptionType::Enum},
        {"Number", ConfigOptionType::Number},
        {"String", ConfigOptionType::String},
        {"Bool", ConfigOptionType::Bool},
    };
    return names;
}

// Reads one optional key of an option; a present key of another type is refused.
template <typename Check, typename Store>
ModOpenError optional_key(const json& option, const char* key, std::string& error_param, Check check, Store store) {
    const auto it = option.find(key);
    // An absent key is not an error: store is never called, and the field keeps the value it was
    // constructed with.
    if (it == option.end()) return ModOpenError::Good;
    if (!check(*it)) {
        error_param = key;
        return ModOpenError::IncorrectConfigSchemaType;
    }
    store(*it);
    return ModOpenError::Good;
}

// A non-object option is reported as a missing key rather than a wrong type, so a non-object entry
// of the schema fails on its first check, "id", with MissingConfigSchemaField.
ModOpenError required_string(const json& option, const char* key, std::string& error_param, std::string& out) {
    const auto it = option.is_object() ? option.find(key) : option.end();
    if (!option.is_object() || it == option.end()) {
        error_param = key;
        return ModOpenError::MissingConfigSchemaField;
    }
    if (!it->is_string()) {
        error_param = key;
        return ModOpenError::IncorrectConfigSchemaType;
    }
    out = it->get<std::string>();
    return ModOpenError::Good;
}

// Each string of "options" becomes a choice whose value is its position, so ["Low","High"] gives
// Low=0 and High=1, and a "default" must name one of these keys. Without "options" the list stays
// empty, so any "default" ends in InvalidConfigSchemaDefault, while a missing default leaves
// data.default_value as constructed.
ModOpenError parse_enum(const json& option, std::string& error_param, ConfigOptionEnum& data) {
    auto is_string = [](const json& v) { return v.is_string(); };
    const auto choices = option.find("options");
    if (choices != option.end()) {
        std::vector<std::string> texts;
        // Every element is checked before any choice is built, so a non-string anywhere in the
        // array refuses the whole option.
        bool strings = choices->is_array();
        if (strings) {
            for (const json& c : *choices) strings = strings && c.is_string();
        }
        if (!strings) {
            error_param = "options";
            return ModOpenError::IncorrectConfigSchemaType;
        }
        for (const json& c : *choices) {
            const std::string text = c.get<std::string>();
            // Each new text is compared with every earlier choice, using enum_keys_match rather
            // than ==, so two texts it treats as equal count as duplicates.
            for (const auto& earlier : data.choices) {
                if (enum_keys_match(earlier.key, text)) {
                    error_param = "options";
                    return ModOpenError::DuplicateEnumStrings;
                }
            }
            data.choices.push_back({uint32_t(data.choices.size()), text, text});
        }
    }
    std::string default_text;
    bool has_default = false;
    const ModOpenError e = optional_key(option, "default", error_param, is_string, [&](const json& v) {
        default_text = v.get<std::string>();
        has_default = true;
    });
    // This returns the error if the default had the wrong type, or Good when there is no default.
    if (e != ModOpenError::Good || !has_default) return e;
    for (const auto& choice : data.choices) {
        if (enum_keys_match(choice.key, default_text)) {
            data.default_value = choice.value;
            return ModOpenError::Good;
        }
    }
    error_param = "default";
    return ModOpenError::InvalidConfigSchemaDefault;
}

// Reads the optional settings in a fixed order and stops at the first one that is present with the
// wrong type, which leaves error_param on that key. "default" is read only after the other five
// pass.
ModOpenError parse_number(const json& option, std::string& error_param, ConfigOptionNumber& data) {
    auto is_number = [](const json& v) { return v.is_number(); };
    auto as_double = [](double& out) { return [&out](const json& v) { out = v.get<double>(); }; };
    ModOpenError e = ModOpenError::Good;
    // step records each result in e, so the && chain both stops at the first failure and keeps
    // that failure's code for the return.
    auto step = [&](ModOpenError r) {
        e = r;
        return e == ModOpenError::Good;
    };
    if (step(optional_key(option, "min", error_param, is_number, as_double(data.min))) &&
        step(optional_key(option, "max", error_param, is_number, as_double(data.max))) &&
        step(optional_key(option, "step", error_param, is_number, as_double(data.step))) &&
        step(optional_key(option, "precision", error_param, is_number,
                          [&](const json& v) { data.precision = int32_t(v.get<double>()); })) &&
        step(optional_key(option, "percent", error_param, [](const json& v) { return v.is_boolean(); },
                          [&](const json& v) { data.percent = v.get<bool>(); }))) {
        step(optional_key(option, "default", error_param, is_number, as_double(data.default_value)));
    }
    return e;
}

// The values of "matches" for the controlling option's type; none for Number and String.
std::vector<ConfigValue> match_values(const json& matches, const ConfigOption& controller) {
    std::vector<ConfigValue> out;
    if (controller.type == ConfigOptionType::Bool) {
        if (matches.is_boolean()) out.emplace_back(matches.get<bool>());
    } else if (controller.type == ConfigOptionType::Enum && matches.is_array()) {
        // std::get matches the data that parse_config_option stores for an Enum option; it would
        // throw if the type and the data disagreed.
        const auto& data = std::get<ConfigOptionEnum>(controller.data);
        for (const json& m : matches) {
            if (!m.is_string()) break;
            bool found = false;
            for (const auto& choice : data.choices) {
                if (enum_keys_match(choice.key, m.get_ref<const std::string&>())) {
                    out.emplace_back(choice.value);
                    found = true;
                    break;
                }
            }
            if (!found) break;
        }
    }
    return out;
}

}  // namespace

// The checks run in this order: id, name, description, type, then the fields of the type. The
// first failure returns, so error_param names only the earliest bad key.
ModOpenError parse_config_option(const json& option, recomp::config::Config* config, std::string& error_param) {
    ConfigOption out;
    std::string type_name;
    ModOpenError e = required_string(option, "id", error_param, out.id);
    if (e == ModOpenError::Good) e = required_string(option, "name", error_param, out.name);
    if (e == ModOpenError::Good) {
        e = optional_key(option, "description", error_param, [](const json& v) { return v.is_string(); },
                         [&](const json& v) { out.description = v.get<std::string>(); });
    }
    if (e == ModOpenError::Good) e = required_string(option, "type", error_param, type_name);
    if (e != ModOpenError::Good) return e;
    const auto type = type_names().find(type_name);
    if (type == type_names().end()) {
        error_param = "type";
        return ModOpenError::IncorrectConfigSchemaType;
    }
    out.type = type->second;
    // type_names holds only four names, so the default branch is reached only by Bool.
    switch (out.type) {
    case ConfigOptionType::Enum: {
        ConfigOptionEnum data;
        e = parse_enum(option, error_param, data);
        out.data = std::move(data);
        break;
    }
    case ConfigOptionType::Number: {
        ConfigOptionNumber data;
        e = parse_number(option, error_param, data);
        out.data = data;
        break;
    }
    case ConfigOptionType::String: {
        ConfigOptionString data;
        e = optional_key(option, "default", error_param, [](const json& v) { return v.is_string(); },
                         [&](const json& v) { data.default_value = v.get<std::string>(); });
        out.data = std::move(data);
        break;
    }
    default: {
        ConfigOptionBool data;
        e = optional_key(option, "default", error_param, [](const json& v) { return v.is_boolean(); },
                         [&](const json& v) { data.default_value = v.get<bool>(); });
        out.data = data;
        break;
    }
    }
    // An option that failed is never added, and its partly filled data is dropped with out. A null
    // config means validate only.
    if (e == ModOpenError::Good && config) config->add_option(out);
    return e;
}

// Runs only after every option is in config, because a rule may name a controller that appears
// later in the array. A rule whose controller is unknown, or whose "matches" yields no value,
// refuses the whole schema.
ModOpenError parse_option_dependencies(const json& option, recomp::config::Config& config) {
    const auto own_id = option.is_object() ? option.find("id") : option.end();
    // After the first pass of parse_config_schema every entry has a string id, so this return acts
    // only as a guard.
    if (!option.is_object() || own_id == option.end() || !own_id->is_string()) return ModOpenError::Good;
    const std::string& dependent = own_id->get_ref<const std::string&>();
    struct Rule {
        const char* key;
        ModOpenError fault;
        bool disabled;
    };
    for (const Rule rule : {Rule{"disabled_from", ModOpenError::InvalidDisableOptionDependency, true},
                            Rule{"hidden_from", ModOpenError::InvalidHiddenOptionDependency, false}}) {
        const auto it = option.find(rule.key);
        if (it == option.end()) continue;
        if (!it->is_object()) return rule.fault;
        const auto controller_id = it->find("id");
        const auto matches = it->find("matches");
        if (controller_id == it->end() || !controller_id->is_string() || matches == it->end()) return rule.fault;
        const std::string& controller = controller_id->get_ref<const std::string&>();
        // The controller can be any option of this schema, since the first pass added all of them.
        if (!config.has_option(controller)) return rule.fault;
        const auto values = match_values(*matches, config.get_option_by_id(controller));
        // An empty list comes from a Number or String controller, or from "matches" of the wrong
        // shape for the controller's type.
        if (values.empty()) return rule.fault;
        if (rule.disabled) {
            config.add_disabled_dependency(dependent, controller, values);
        } else {
            config.add_hidden_dependency(dependent, controller, values);
        }
    }
    return ModOpenError::Good;
}

ModOpenError parse_config_schema(const json& schema, recomp::config::Config* config, std::string& error_param) {
    if (!schema.is_object()) {
        error_param = "config_schema";
        return ModOpenError::IncorrectManifestFieldType;
    }
    const auto options = schema.find("options");
    if (options == schema.end()) {
        error_param = "options";
        return ModOpenError::MissingConfigSchemaField;
    }
    if (!options->is_array()) {
        error_param = "options";
        return ModOpenError::IncorrectManifestFieldType;
    }
    // Values are kept and saved by id: two options under one id would make one of them read and
    // write the other's value, whatever its type.
    std::unordered_set<std::string> ids;
    for (const json& option : *options) {
        const auto id = option.is_object() ? option.find("id") : option.end();
        // The id is checked before the entry is parsed. For two entries with id "x", the second
        // fails with error_param "x" and is never added.
        if (id != option.end() && id->is_string() && ids.contains(id->get_ref<const std::string&>())) {
            error_param = id->get<std::string>();
            return ModOpenError::InvalidManifestSchema;
        }
        const ModOpenError e = parse_config_option(option, config, error_param);
        if (e != ModOpenError::Good) return e;
        ids.insert(id->get<std::string>());  // a good option has its id string
    }
    // Dependencies are stored only in a Config, so a validate-only call stops after the first
    // pass.
    if (!config) return ModOpenError::Good;
    for (const json& option : *options) {
        const ModOpenError e = parse_option_dependencies(option, *config);
        if (e != ModOpenError::Good) {
            // parse_option_dependencies does not set error_param, so the key is derived here from
            // which rule failed.
            error_param = e == ModOpenError::InvalidDisableOptionDependency ? "disabled_from" : "hidden_from";
            return e;
        }
    }
    return ModOpenError::Good;
}

}  // namespace recomp::mods
