/*
 * Edits the replacement database of a loaded ReplacementMap and keeps the resolved entries of
 * layer 0 in step with it. Every function first checks that the map is editable, which means a
 * single directory with at least one layer hash map and one directory. Edits go into map.database,
 * and then the affected ResolvedReplacement values in layerHashMaps[0] are resolved again against
 * the database's filters and defaults. Saving writes the database to the first replacement
 * directory.
 */
#include "prism/replacement_editing.h"

#include <algorithm>

#include "prism/replacement_database_json.h"
#include "prism/texture_map.h"

namespace Prism {

namespace {

bool editable(const ReplacementMap &map) {
    // Edits use only layer 0 and the first directory, so both must exist and the map must come
    // from a single directory.
    return map.singleDirectory && !map.layerHashMaps.empty() && !map.replacementDirectories.empty();
}

} // namespace

// Turns a path such as "ui\\icons\\a.png" into "ui/icons/a.png", the form the filter wildcards are
// read in.
std::string replacementPathOf(const std::string &relativePath) {
    std::string path = relativePath;
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

bool addReplacementEntry(ReplacementMap &map, uint64_t hash, const std::string &relativePath,
                         ReplacementShift shift, ResolvedReplacement &replacement) {
    if (!editable(map)) return false;
    const std::string path = replacementPathOf(relativePath);
    ReplacementEntry entry;
    // The database keeps the path after removeReplacementExtension, while the resolved replacement
    // below keeps the full normalized path.
    entry.path = removeReplacementExtension(path);
    entry.hashes.prism = hashToString(hash);
    entry.operation = ReplacementOperation::Auto;
    entry.shift = shift;
    map.database.addReplacement(entry);

    // Starts from a default value so that no field from the caller's earlier replacement survives.
    replacement = ResolvedReplacement();
    replacement.layerIndex = 0;
    replacement.hash = hash;
    replacement.relativePath = path;
    replacement.operation = ReplacementOperation::Auto;
    // The full path is matched against the database's operation filters and defaults, which is why
    // the entry itself stays Auto.
    replacement.resolvedOperation = map.database.resolveOperation(path, ReplacementOperation::Auto);
    replacement.shift = shift;
    replacement.resolvedShift = map.database.resolveShift(path, shift);
    // A hash that is already in layer 0 is replaced with the new replacement.
    map.layerHashMaps[0].insert_or_assign(hash, replacement);
    return true;
}

bool setDefaultReplacementShift(ReplacementMap &map, ReplacementShift shift) {
    if (!editable(map)) return false;
    map.database.config.defaultShift = shift;
    // Only layer 0 is resolved again, so its entries that follow the default pick up the new shift
    // at once.
    map.database.resolveShifts(map.layerHashMaps[0]);
    return true;
}

bool setDefaultReplacementOperation(ReplacementMap &map, ReplacementOperation operation) {
    if (!editable(map)) return false;
    map.database.config.defaultOperation = operation;
    // Only layer 0 is resolved again, so its entries that follow the default pick up the new
    // operation at once.
    map.database.resolveOperations(map.layerHashMaps[0]);
    return true;
}

EntryEdit updateReplacementEntry(ReplacementMap &map, uint64_t hash, const ReplacementEntry &entry) {
    if (!editable(map)) return EntryEdit::None;
    // The database is changed before the lookup, so a hash that is not loaded in layer 0 still
    // gets its entry saved and returns DatabaseOnly.
    map.database.addReplacement(entry);
    const auto found = map.layerHashMaps[0].find(hash);
    if (found == map.layerHashMaps[0].end()) return EntryEdit::DatabaseOnly;
    ResolvedReplacement &replacement = found->second;
    replacement.operation = entry.operation;
    replacement.shift = entry.shift;
    // The stored relativePath is the full path, so filters see the same path as when the entry was
    // added.
    replacement.resolvedOperation = map.database.resolveOperation(replacement.relativePath, entry.operation);
    replacement.resolvedShift = map.database.resolveShift(replacement.relativePath, entry.shift);
    return EntryEdit::Layer;
}

EntryEdit setReplacementEntryShift(ReplacementMap &map, uint64_t hash, ReplacementShift shift) {
    if (!editable(map)) return EntryEdit::None;
    ReplacementEntry entry = map.database.getReplacement(hash);
    // An empty prism hash is taken to mean the hash has no entry, and nothing is changed.
    if (entry.hashes.prism.empty()) return EntryEdit::None;
    entry.shift = shift;
    return updateReplacementEntry(map, hash, entry);
}

EntryEdit setReplacementEntryOperation(ReplacementMap &map, uint64_t hash, ReplacementOperation operation) {
    if (!editable(map)) return EntryEdit::None;
    ReplacementEntry entry = map.database.getReplacement(hash);
    if (entry.hashes.prism.empty()) return EntryEdit::None;
    entry.operation = operation;
    return updateReplacementEntry(map, hash, entry);
}

bool removeUnusedReplacementEntries(ReplacementMap &map) {
    if (!editable(map)) return false;
    map.removeUnusedEntriesFromDatabase();
    return true;
}

bool saveReplacementPack(const ReplacementMap &map) {
    if (!editable(map)) return false;
    // Writes to the first directory, the one whose entries fill layer 0.
    return saveReplacementDatabase(map.replacementDirectories[0].path, map.database);
}

} // namespace Prism
