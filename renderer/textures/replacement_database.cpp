/*
 * Keeps replacement entries in a vector, found through tmemHashToIndex, which maps the 64-bit
 * value parsed from each entry's hexadecimal hashes.prism string to its index. addReplacement and
 * changeReplacementHash update the vector and the map together, and buildHashMap rebuilds the map
 * from the vector. Operations and shifts left on Auto are resolved from path wildcards, and free
 * helpers handle matching, hash text and image extensions.
 */
#include "prism/replacement_database.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace Prism {

uint32_t ReplacementDatabase::addReplacement(const ReplacementEntry &entry) {
    const uint64_t hash = hashFromString(entry.hashes.prism);
    const auto found = tmemHashToIndex.find(hash);
    if (found != tmemHashToIndex.end()) {
        // A known hash keeps its index and has its entry overwritten, so earlier indices stay
        // valid.
        textures[found->second] = entry;
        return found->second;
    }
    const uint32_t index = uint32_t(textures.size());
    textures.push_back(entry);
    tmemHashToIndex[hash] = index;
    return index;
}

ReplacementEntry ReplacementDatabase::getReplacement(uint64_t hash) const {
    const auto found = tmemHashToIndex.find(hash);
    // An unknown hash yields a default-constructed entry.
    return found == tmemHashToIndex.end() ? ReplacementEntry() : textures[found->second];
}

ReplacementEntry ReplacementDatabase::getReplacement(const std::string &hash) const {
    return getReplacement(hashFromString(hash));
}

void ReplacementDatabase::changeReplacementHash(const std::string &oldHash, const ReplacementEntry &entry) {
    const auto found = tmemHashToIndex.find(hashFromString(oldHash));
    if (found == tmemHashToIndex.end()) return;
    const uint32_t index = found->second;
    textures[index] = entry;
    // The index stays; only its key moves from the old hash to the new one. An unknown old hash
    // changes nothing.
    tmemHashToIndex.erase(found);
    tmemHashToIndex[hashFromString(entry.hashes.prism)] = index;
}

void ReplacementDatabase::buildHashMap() {
    tmemHashToIndex.clear();
    for (uint32_t i = 0; i < textures.size(); i++) {
        // Empty hash strings are skipped; when two entries share a hash, the later index wins.
        if (!textures[i].hashes.prism.empty()) tmemHashToIndex[hashFromString(textures[i].hashes.prism)] = i;
    }
}

ReplacementOperation ReplacementDatabase::resolveOperation(const std::string &path,
                                                           ReplacementOperation operation) const {
    if (operation != ReplacementOperation::Auto) return operation;
    ReplacementOperation result = config.defaultOperation;
    // Filters are checked in order and the last match wins; with no match the config default
    // stays.
    for (const ReplacementOperationFilter &filter : operationFilters) {
        if (wildcardMatch(path, filter.wildcard)) result = filter.operation;
    }
    return result;
}

ReplacementShift ReplacementDatabase::resolveShift(const std::string &path, ReplacementShift shift) const {
    if (shift != ReplacementShift::Auto) return shift;
    ReplacementShift result = config.defaultShift;
    for (const ReplacementShiftFilter &filter : shiftFilters) {
        if (wildcardMatch(path, filter.wildcard)) result = filter.shift;
    }
    return result;
}

void ReplacementDatabase::resolveOperations(ReplacementHashMap &layerHashMap) const {
    for (auto &[hash, replacement] : layerHashMap) {
        replacement.resolvedOperation = resolveOperation(replacement.relativePath, replacement.operation);
    }
}

void ReplacementDatabase::resolveShifts(ReplacementHashMap &layerHashMap) const {
    for (auto &[hash, replacement] : layerHashMap) {
        replacement.resolvedShift = resolveShift(replacement.relativePath, replacement.shift);
    }
}

bool wildcardMatch(const std::string &text, const std::string &pattern) {
    // An empty text matches only an empty pattern or one made entirely of stars.
    if (text.empty()) return pattern.find_first_not_of('*') == std::string::npos;
    size_t i = 0, j = 0;
    size_t star = std::string::npos, starText = 0;
    while (i < text.size()) {
        if (j < pattern.size() && (pattern[j] == '?' || pattern[j] == text[i])) {
            i++;
            j++;
        } else if (j < pattern.size() && pattern[j] == '*') {
            star = j;
            starText = i;
            j++;
        } else if (star != std::string::npos) {
            i = ++starText;
            j = star + 1;
        } else {
            return false;
        }
    }
    while (j < pattern.size() && pattern[j] == '*') j++;
    // Trailing stars match nothing, so only stars may remain unmatched in the pattern.
    return j == pattern.size();
}

std::string hashToString(uint64_t hash) {
    char text[17];
    // Zero-padded lowercase hex: 16 digits here, 8 for 32-bit hashes.
    std::snprintf(text, sizeof(text), "%016" PRIx64, hash);
    return text;
}

std::string hashToString(uint32_t hash) {
    char text[9];
    std::snprintf(text, sizeof(text), "%08" PRIx32, hash);
    return text;
}

// Parsing stops at the first non-hex character; text without leading hex digits gives 0, and a
// value beyond 64 bits gives ULLONG_MAX.
uint64_t hashFromString(const std::string &text) { return std::strtoull(text.c_str(), nullptr, 16); }

std::string toLowerCase(std::string text) {
    for (char &c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool isReplacementExtension(const std::string &lowerCaseExtension) {
    return lowerCaseExtension == ".dds" || lowerCaseExtension == ".png";
}

std::string removeReplacementExtension(const std::string &path) {
    // Only four-character extensions count, compared case-insensitively: "a.PNG" becomes "a",
    // while "a.jpeg" is left as is.
    if (path.size() < 4) return path;
    return isReplacementExtension(toLowerCase(path.substr(path.size() - 4))) ? path.substr(0, path.size() - 4) : path;
}

} // namespace Prism
