// The library operations of every preset kind, instantiated once per kind in that kind's source.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "preset_json.h"
#include "prism/preset_library.h"

namespace Prism {

// Gives each preset kind its library's file operations. load parses the file with readDocument and
// then merges it through read, turning any JSON fault raised by a preset into a reported false.
// save builds the document with write and passes it to writeDocument. A document that is not an
// object, or has no presets member, loads as true and changes nothing.
template <typename Preset>
bool PresetLibrary<Preset>::load(const std::filesystem::path &path) {
    nlohmann::json document;
    if (!presetJson::readDocument(path, document)) {
        return false;
    }
    try {
        read(document);
    } catch (const nlohmann::json::exception &error) {
        presetJson::reportDocumentError(path, error.what());
        return false;
    }
    return true;
}

template <typename Preset>
bool PresetLibrary<Preset>::save(const std::filesystem::path &path) const {
    nlohmann::json document;
    write(document);
    return presetJson::writeDocument(path, document);
}

// Merges into the presets already held. Entries that are not objects, that lack a non-empty string
// name, or whose read returns false are skipped; when a name occurs twice, the later entry wins.
template <typename Preset>
void PresetLibrary<Preset>::read(const nlohmann::json &document) {
    if (!document.is_object()) {
        return;
    }
    auto presets = document.find("presets");
    if (presets == document.end()) {
        return;
    }
    // Everything is read before the library changes, so a fault half-way leaves it whole.
    std::vector<std::pair<std::string, Preset>> scratch;
    for (const nlohmann::json &element : *presets) {
        if (!element.is_object()) {
            continue;
        }
        auto name = element.find("name");
        if (name == element.end() || !name->is_string() || name->template get_ref<const std::string &>().empty()) {
            continue;
        }
        Preset preset;
        if (preset.read(element)) {
            scratch.emplace_back(name->template get<std::string>(), std::move(preset));
        }
    }
    for (auto &[name, preset] : scratch) {
        presets_.insert_or_assign(std::move(name), std::move(preset));
    }
}

// Appends each preset under presets in the library's iteration order. An empty library leaves the
// document null, so save writes null, which load then accepts without changing anything.
template <typename Preset>
void PresetLibrary<Preset>::write(nlohmann::json &document) const {
    for (const auto &[name, preset] : presets_) {
        nlohmann::json object = nlohmann::json::object();
        object["name"] = name;
        preset.write(object);
        document["presets"].push_back(std::move(object));
    }
}

} // namespace Prism
