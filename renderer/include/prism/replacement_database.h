// A texture pack's database, "prism.json" at its root: which game textures (by TMEM hash) the pack
// replaces, where each image lies, how the texture cache loads it (operation) and positions it
// (shift), with pack-wide defaults and wildcard filters for entries that leave those to the pack.
// resolvePaths turns a database into one pack layer's loadable replacements.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Prism {

class FileSystem;

enum class ReplacementAutoPath : uint32_t { Prism = 0, Rice = 1 };
enum class ReplacementOperation : uint32_t { Preload = 0, Stream = 1, Stall = 2, Auto = 3 };
enum class ReplacementShift : uint32_t { None = 0, Half = 1, Auto = 2 };

struct ReplacementConfiguration {
    ReplacementAutoPath autoPath = ReplacementAutoPath::Prism;
    ReplacementOperation defaultOperation = ReplacementOperation::Stream;
    ReplacementShift defaultShift = ReplacementShift::Half;
    uint32_t configurationVersion = 3;
    // The TMEM hash version the pack's hashes were made with.
    uint32_t hashVersion = 5;
};

struct ReplacementHashes {
    // The TMEM hash as 16 lowercase hexadecimal digits.
    std::string prism;
    // A second name of the texture that image file names carry; read and written back, never made.
    std::string rice;
};

struct ReplacementEntry {
    // Relative to the pack's root, with or without ".dds"/".png"; empty: found by its hash.
    std::string path;
    ReplacementHashes hashes;
    ReplacementOperation operation = ReplacementOperation::Auto;
    ReplacementShift shift = ReplacementShift::Auto;
};

struct ReplacementOperationFilter {
    std::string wildcard;
    ReplacementOperation operation = ReplacementOperation::Stream;
};

struct ReplacementShiftFilter {
    std::string wildcard;
    ReplacementShift shift = ReplacementShift::Half;
};

// One replacement of a pack layer whose image file was found.
struct ResolvedReplacement {
    uint32_t layerIndex = 0;
    uint64_t hash = 0;
    // The image's path inside the pack, '/' separated; the name its file system opens.
    std::string relativePath;
    ReplacementOperation resolvedOperation = ReplacementOperation::Auto;
    ReplacementOperation operation = ReplacementOperation::Auto;
    ReplacementShift resolvedShift = ReplacementShift::Auto;
    ReplacementShift shift = ReplacementShift::Auto;
};

using ReplacementHashMap = std::unordered_map<uint64_t, ResolvedReplacement>;
using ReplacementPathSet = std::unordered_set<std::string>;

struct ReplacementDatabase {
    ReplacementConfiguration config;
    std::vector<ReplacementEntry> textures;
    std::vector<ReplacementOperationFilter> operationFilters;
    std::vector<ReplacementShiftFilter> shiftFilters;
    std::vector<std::string> extraFiles;
    // The parsed prism hash of every entry with one; the later entry wins a shared hash.
    std::unordered_map<uint64_t, uint32_t> tmemHashToIndex;

    // Overwrites the entry of the same prism hash or appends; returns its index.
    uint32_t addReplacement(const ReplacementEntry &entry);
    // A copy; an absent hash gives an entry with empty texts and Auto operation and shift.
    ReplacementEntry getReplacement(uint64_t hash) const;
    ReplacementEntry getReplacement(const std::string &hash) const;
    // Moves the entry of the old hash to the entry's own hash; nothing when the old one is absent.
    void changeReplacementHash(const std::string &oldHash, const ReplacementEntry &entry);
    void buildHashMap();

    // The effective values for an image at that path: the stated one unless Auto, else the
    // default overridden by the last matching filter.
    ReplacementOperation resolveOperation(const std::string &path, ReplacementOperation operation) const;
    ReplacementShift resolveShift(const std::string &path, ReplacementShift shift) const;
    // Recomputes the effective values of a layer after a default changed.
    void resolveOperations(ReplacementHashMap &layerHashMap) const;
    void resolveShifts(ReplacementHashMap &layerHashMap) const;

    // Registers every entry whose image the pack holds in the layer's map, and the paths to
    // preload; keeps what both already hold. Walk errors of the file system reach the caller.
    void resolvePaths(FileSystem &fileSystem, uint32_t layerIndex, ReplacementHashMap &layerHashMap,
                      ReplacementPathSet &preloadPaths) const;
};

// The whole text against the whole pattern: '?' one byte, '*' any run (with '/'), case-sensitive.
bool wildcardMatch(const std::string &text, const std::string &pattern);
std::string hashToString(uint64_t hash);
std::string hashToString(uint32_t hash);
// strtoull in base 16: an optional "0x", stops at the first non-digit, 0 without digits.
uint64_t hashFromString(const std::string &text);

std::string toLowerCase(std::string text);
bool isReplacementExtension(const std::string &lowerCaseExtension);
std::string removeReplacementExtension(const std::string &path);

// File names at a pack's root.
inline constexpr const char *ReplacementDatabaseFilename = "prism.json";
inline constexpr const char *LowMipCacheFilename = "prism-low-mip-cache.bin";
inline constexpr const char *PackExtension = ".prz";

} // namespace Prism
