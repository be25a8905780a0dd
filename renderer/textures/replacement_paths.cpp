// Which file of a pack holds each database entry's image.
#include <algorithm>

#include "prism/file_system.h"
#include "prism/replacement_database.h"

namespace Prism {

namespace {

// Tried in this order, so when both files exist for an entry the .dds one is used.
constexpr const char *ImageExtensions[] = {".dds", ".png"};

std::string withSlashes(std::string path) {
    // Backslashes become '/' so paths from entries and from the pack are stored and compared
    // alike.
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

// The extension of the last component, from its last '.'; none when the component starts with its
// only '.', or has none.
std::string extensionOf(const std::string &path) {
    const size_t slash = path.find_last_of("/\\");
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    // Example: in "a.b/c" the last '.' is before the component, and ".png" starts with it, so
    // neither has an extension; "x/T.PNG" gives ".PNG".
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot <= start) return {};
    return path.substr(dot);
}

// The key an image file is found under when its entry names no path; false when it has none.
bool autoPathKey(const std::string &fileName, ReplacementAutoPath autoPath, std::string &key) {
    if (autoPath == ReplacementAutoPath::Rice) {
        const size_t hashSign = fileName.find('#');
        const size_t underscore = fileName.rfind('_');
        // Rice names carry the key between the first '#' and the last '_': "n#AB12_all.png" gives
        // "ab12"; a name lacking either, or with '_' before '#', is skipped.
        if (hashSign == std::string::npos || underscore == std::string::npos || hashSign >= underscore) return false;
        key = toLowerCase(fileName.substr(hashSign + 1, underscore - hashSign - 1));
        return true;
    }
    // Other names use everything before the first '.', so "Foo.a.png" gives "foo".
    key = toLowerCase(fileName.substr(0, fileName.find('.')));
    return true;
}

} // namespace

void ReplacementDatabase::resolvePaths(FileSystem &fileSystem, uint32_t layerIndex, ReplacementHashMap &layerHashMap,
                                       ReplacementPathSet &preloadPaths) const {
    std::unordered_map<std::string, std::string> autoPathIndex;
    const FileSystemIterator end = fileSystem.end();
    for (FileSystemIterator it = fileSystem.begin(); it != end; ++it) {
        const std::string &path = *it;
        if (!isReplacementExtension(toLowerCase(extensionOf(path)))) continue;
        const size_t slash = path.find_last_of("/\\");
        const std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);
        std::string key;
        if (!autoPathKey(fileName, config.autoPath, key)) continue;
        // When two files give one key, the one the iterator reaches last is kept.
        autoPathIndex[key] = withSlashes(path);
    }

    auto registerReplacement = [&](uint64_t hash, const std::string &path, const ReplacementEntry &entry) {
        // The first entry registered for a hash wins; later entries with the same hash are
        // ignored.
        if (layerHashMap.contains(hash)) return;
        ResolvedReplacement replacement;
        replacement.layerIndex = layerIndex;
        replacement.hash = hash;
        replacement.relativePath = path;
        replacement.operation = entry.operation;
        replacement.resolvedOperation = resolveOperation(path, entry.operation);
        replacement.shift = entry.shift;
        replacement.resolvedShift = resolveShift(path, entry.shift);
        if (replacement.resolvedOperation == ReplacementOperation::Preload) preloadPaths.insert(path);
        layerHashMap.emplace(hash, std::move(replacement));
    };

    for (const ReplacementEntry &entry : textures) {
        const uint64_t hash = hashFromString(entry.hashes.prism);
        // An entry that names a path never falls back to the automatic lookup, even when no file
        // is found for it.
        if (!entry.path.empty()) {
            const std::string base = removeReplacementExtension(withSlashes(entry.path));
            for (const char *extension : ImageExtensions) {
                const std::string canonical = fileSystem.makeCanonical(base + extension);
                if (!canonical.empty() && fileSystem.exists(canonical)) {
                    registerReplacement(hash, withSlashes(canonical), entry);
                    break;
                }
            }
            continue;
        }
        // Rice packs are matched by the entry's Rice hash, others by its Prism hash, against the
        // keys collected above.
        const std::string &key =
            config.autoPath == ReplacementAutoPath::Rice ? entry.hashes.rice : entry.hashes.prism;
        const auto found = autoPathIndex.find(key);
        if (found != autoPathIndex.end()) registerReplacement(hash, found->second, entry);
    }
}

} // namespace Prism
