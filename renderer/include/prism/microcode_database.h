// The known graphics microcode builds, and the databases that recognise a task's microcode by the
// size and XXH3 of a prefix of its text and data segments. The builds are code; the database rows
// are data, read from a rows file ("microcode.txt" in a resources folder), one row a line:
//     text|data <size hex> <16 hex digits or -> "<build name>" ["<build name>" ...]
// A row without a hash is never matched; a row whose hash is all ones prints the hash it measured.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "prism/gbi.h"

namespace Prism {

struct GBIDescription {
    const char *name;
    GBIUcode ucode;
    GBIFlags flags;
    bool pointLighting;
};

// The 110 known builds.
const std::vector<GBIDescription> &gbiDescriptions();
const GBIDescription *findGBIDescription(const std::string &name);

struct GBISegmentEntry {
    uint32_t size = 0;
    uint64_t hash = 0;
    bool hasHash = false;
    std::vector<const GBIDescription *> builds;
};

class MicrocodeDatabase {
public:
    // Replaces the rows with the file's; prints one line per rejected row, or one line when the
    // file cannot be read. Returns the number of rows taken.
    uint32_t load(const std::filesystem::path &file);
    // The same from text already read; name is what messages call the file.
    uint32_t loadText(const std::string &text, const std::string &name);
    void clear();

    // Sorted by ascending size, rows of one size in file order.
    const std::vector<GBISegmentEntry> &textEntries() const { return text_; }
    const std::vector<GBISegmentEntry> &dataEntries() const { return data_; }

private:
    std::vector<GBISegmentEntry> text_;
    std::vector<GBISegmentEntry> data_;
};

// The process-wide database identification reads, filled from the resources folder at start.
MicrocodeDatabase &microcodeDatabase();

// The largest prefix a row may hash: larger than any microcode segment.
inline constexpr uint32_t MaxMicrocodePrefix = 0x10000;

} // namespace Prism
