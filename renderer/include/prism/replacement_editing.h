// Edits of the one folder pack loaded, each made in step in the pack's database and in its
// resolved layer 0, so the database stays what a save writes and the layer what loading the saved
// folder would give. Every edit changes nothing unless the map holds exactly one folder pack.
// Callers hold the texture cache's texture map lock and tell its upload thread what changed.
#pragma once

#include <cstdint>
#include <string>

#include "prism/replacement_database.h"

namespace Prism {

struct ReplacementMap;

// The path under which a pack's file system and the replacement map know an image.
std::string replacementPathOf(const std::string &relativePath);

// Makes the image at relativePath the hash's replacement: a database entry (the path without its
// extension, the hash as 16 lowercase digits, operation Auto, the given shift) and the layer-0
// record, returned in replacement for the upload thread. False when the map is not one folder.
bool addReplacementEntry(ReplacementMap &map, uint64_t hash, const std::string &relativePath,
                         ReplacementShift shift, ResolvedReplacement &replacement);

// Change the pack's default and resolve every layer-0 record again; false when nothing changed.
bool setDefaultReplacementShift(ReplacementMap &map, ReplacementShift shift);
bool setDefaultReplacementOperation(ReplacementMap &map, ReplacementOperation operation);

// How far an edit of one hash's entry reached.
enum class EntryEdit {
    None,
    // The hash's entry names no image the layer found: only the database changed.
    DatabaseOnly,
    // The layer's record changed too: textures of the hash need checking again.
    Layer,
};

// Stores the entry in the database and, when layer 0 resolved the hash, its operation and shift.
EntryEdit updateReplacementEntry(ReplacementMap &map, uint64_t hash, const ReplacementEntry &entry);
// The hash's database entry with a new shift or operation; None for a hash the database lacks.
EntryEdit setReplacementEntryShift(ReplacementMap &map, uint64_t hash, ReplacementShift shift);
EntryEdit setReplacementEntryOperation(ReplacementMap &map, uint64_t hash, ReplacementOperation operation);

// Drops the database entries that have no path and whose hash layer 0 did not resolve.
bool removeUnusedReplacementEntries(ReplacementMap &map);

// Writes the database as the folder's "prism.json", keeping the previous one as "prism.json.old";
// false, with nothing renamed, when the map is not one folder or the writing fails.
bool saveReplacementPack(const ReplacementMap &map);

} // namespace Prism
