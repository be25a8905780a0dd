/*
 * Reads a text table that maps microcode segment sizes and optional 64-bit hashes to known build
 * descriptions, and keeps the accepted rows in separate text and data lists sorted by size. load()
 * reads a file whole and hands it to loadText(). loadText() parses each row with parseRow(),
 * rejects a row that repeats an earlier one, logs every rejected line to stderr and counts the
 * rest. Build names are resolved through findGBIDescription, so each entry holds pointers into the
 * static description table. Each load starts from an empty database, and microcodeDatabase()
 * returns the single shared instance.
 */
#include "prism/microcode_database.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace Prism {

namespace {

// What loadText remembers about each accepted row, so that later rows can be checked for
// duplicates and the log can name the first line.
struct RowKey {
    uint32_t size;
    uint64_t hash;
    bool hasHash;
    bool isText;
    uint32_t line;
};

// Accepts an optional 0x or 0X prefix only when something follows it, then at most maxDigits hex
// digits. "0x1A0" gives 416, while "", "0x" and "12g" fail. After a failure, value may hold a
// partial result.
bool parseHex(const std::string &text, uint64_t &value, size_t maxDigits) {
    const size_t start = (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) ? 2 : 0;
    if (text.size() == start || text.size() - start > maxDigits) {
        return false;
    }
    value = 0;
    for (size_t i = start; i < text.size(); i++) {
        const char c = text[i];
        uint32_t digit;
        if (c >= '0' && c <= '9') {
            digit = uint32_t(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = uint32_t(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = uint32_t(c - 'A' + 10);
        } else {
            return false;
        }
        // Each digit shifts in 4 bits, so 16 digits exactly fill the 64-bit value.
        value = (value << 4) | digit;
    }
    return true;
}

// Reads one row; on failure `reason` says why.
bool parseRow(const std::string &line, bool &isText, GBISegmentEntry &entry, std::string &reason) {
    // Row layout: the word text or data, a hex size, a hex hash or -, then one or more
    // double-quoted build names separated by whitespace.
    std::istringstream stream(line);
    std::string kind, size, hash;
    stream >> kind >> size >> hash;
    if (kind != "text" && kind != "data") {
        reason = "the segment is neither text nor data";
        return false;
    }
    isText = kind == "text";
    uint64_t value = 0;
    // At most eight digits are read, so a size wider than 32 bits fails before the check that the
    // size is non-zero and no larger than MaxMicrocodePrefix.
    if (!parseHex(size, value, 8) || value == 0 || value > MaxMicrocodePrefix) {
        reason = "the size is not a hex number from 1 to 0x10000";
        return false;
    }
    entry.size = uint32_t(value);
    if (hash == "-") {
        entry.hasHash = false;
    } else if (hash.size() == 16 && parseHex(hash, entry.hash, 16)) {
        entry.hasHash = true;
    } else {
        reason = "the hash is neither 16 hex digits nor -";
        return false;
    }
    std::string rest;
    std::getline(stream, rest);
    size_t position = 0;
    while (true) {
        // Spaces, tabs and carriage returns are skipped between names, so a row may end in
        // trailing whitespace.
        position = rest.find_first_not_of(" \t\r", position);
        if (position == std::string::npos) {
            break;
        }
        if (rest[position] != '"') {
            reason = "a build name is not in double quotes";
            return false;
        }
        const size_t end = rest.find('"', position + 1);
        if (end == std::string::npos) {
            reason = "a build name has no closing quote";
            return false;
        }
        // The text between the quotes is used as it stands, inner spaces included, so a name can
        // never contain a double quote.
        const std::string name = rest.substr(position + 1, end - position - 1);
        const GBIDescription *description = findGBIDescription(name);
        if (description == nullptr) {
            reason = "unknown build \"" + name + "\"";
            return false;
        }
        entry.builds.push_back(description);
        position = end + 1;
    }
    if (entry.builds.empty()) {
        reason = "no build name";
        return false;
    }
    return true;
}

// stable_sort keeps rows of equal size in the order they appear in the file.
void sortBySize(std::vector<GBISegmentEntry> &entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const GBISegmentEntry &a, const GBISegmentEntry &b) { return a.size < b.size; });
}

} // namespace

void MicrocodeDatabase::clear() {
    text_.clear();
    data_.clear();
}

uint32_t MicrocodeDatabase::load(const std::filesystem::path &file) {
    // Binary mode hands carriage returns on to loadText, which strips them itself.
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream text;
    if (stream) {
        text << stream.rdbuf();
    }
    // On an open or read failure the database is emptied rather than left holding an earlier
    // load's rows, and 0 is returned.
    if (!stream || stream.bad()) {
        clear();
        std::fprintf(stderr, "[prism] cannot read %s: no microcode can be identified\n", file.string().c_str());
        std::fflush(stderr);
        return 0;
    }
    return loadText(text.str(), file.string());
}

uint32_t MicrocodeDatabase::loadText(const std::string &text, const std::string &name) {
    // Clearing first means that each call replaces the earlier content instead of merging with it.
    clear();
    std::vector<RowKey> seen;
    std::istringstream lines(text);
    std::string line;
    uint32_t number = 0;
    uint32_t taken = 0;
    while (std::getline(lines, line)) {
        // Every line is counted, blank and comment lines included, so the numbers in the log match
        // the file.
        number++;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#') {
            continue;
        }
        bool isText = false;
        GBISegmentEntry entry;
        std::string reason;
        if (parseRow(line, isText, entry, reason)) {
            for (const RowKey &key : seen) {
                // Rows clash only when they have the same kind and size and both carry a hash. A
                // row with - never counts as a duplicate, so two hashless data rows of size 0x800
                // are both kept.
                if (key.isText == isText && key.size == entry.size && key.hasHash && entry.hasHash &&
                    key.hash == entry.hash) {
                    reason = "the same size and hash as line " + std::to_string(key.line);
                    break;
                }
            }
        }
        if (!reason.empty()) {
            std::fprintf(stderr, "[prism] %s:%u: ignoring %s (%s)\n", name.c_str(), number, line.c_str(), reason.c_str());
            std::fflush(stderr);
            continue;
        }
        seen.push_back({entry.size, entry.hash, entry.hasHash, isText, number});
        (isText ? text_ : data_).push_back(std::move(entry));
        taken++;
    }
    // Sorting waits until every row is read, so the order within the file does not matter.
    sortBySize(text_);
    sortBySize(data_);
    return taken;
}

// A function-local static, built on the first call and shared by every caller.
MicrocodeDatabase &microcodeDatabase() {
    static MicrocodeDatabase database;
    return database;
}

} // namespace Prism
