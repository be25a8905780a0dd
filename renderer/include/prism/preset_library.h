// The base of the four preset kinds and the named library that holds one kind: a name-ordered map
// stored as one JSON document of the shape {"presets": [{"name": ..., "enabled": ..., ...}]}.
// Libraries are touched only on the thread that drives the State and carry no lock.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace Prism {

struct PresetBase {
    bool enabled = false;

    virtual ~PresetBase() = default;
    // Fill the preset from one element of "presets", or write its members into one. A derived
    // kind calls the base first and goes on only when it returned true. A member of the wrong
    // JSON type throws nlohmann::json::exception.
    virtual bool read(const nlohmann::json &object);
    virtual bool write(nlohmann::json &object) const;
};

// Single-precision vectors as JSON arrays: written widened to double, so they read back bit for
// bit; reading takes the first three (four) elements and ignores the rest.
nlohmann::json float3ToJson(const float (&value)[3]);
nlohmann::json float4ToJson(const float (&value)[4]);
void float3FromJson(const nlohmann::json &array, float (&value)[3]);
void float4FromJson(const nlohmann::json &array, float (&value)[4]);

template <typename Preset>
class PresetLibrary {
public:
    using Map = std::map<std::string, Preset>;

    // Reads the file's presets into the library, replacing presets of the same names and keeping
    // the others. An unopenable file, a document that is not JSON or a member of the wrong type
    // prints one line and leaves the library as it was.
    bool load(const std::filesystem::path &path);
    // Replaces the file whole with the library's document; on failure the old file stays.
    bool save(const std::filesystem::path &path) const;
    // Adds or replaces presets from a document's "presets" array. A malformed document throws
    // nlohmann::json::exception with the library unchanged.
    void read(const nlohmann::json &document);
    // Appends one object per preset, in name order, to the document's "presets" array.
    void write(nlohmann::json &document) const;

    Preset &operator[](const std::string &name) { return presets_[name]; }
    size_t erase(const std::string &name) { return presets_.erase(name); }
    // Names are never empty, so an empty new name changes nothing.
    void rename(const std::string &oldName, const std::string &newName) {
        if (newName.empty()) {
            return;
        }
        auto node = presets_.extract(oldName);
        if (!node.empty()) {
            presets_.insert_or_assign(newName, std::move(node.mapped()));
        }
    }
    void clear() { presets_.clear(); }

    const Preset *find(const std::string &name) const {
        auto it = presets_.find(name);
        return it == presets_.end() ? nullptr : &it->second;
    }
    bool empty() const { return presets_.empty(); }
    size_t size() const { return presets_.size(); }
    typename Map::const_iterator begin() const { return presets_.begin(); }
    typename Map::const_iterator end() const { return presets_.end(); }
    typename Map::iterator begin() { return presets_.begin(); }
    typename Map::iterator end() { return presets_.end(); }

private:
    Map presets_;
};

} // namespace Prism
