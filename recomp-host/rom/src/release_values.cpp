// Reads the dump values of the releases. The file is maintained by hand, so every line that
// cannot be used is named with the reason, and the good lines still count.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>

#include "release_rows.h"

namespace vurk {
namespace {

// Returns an empty view when the text is all blanks. Otherwise it cuts spaces, tabs and CRs from
// both ends, so a line read with a trailing CR still parses.
std::string_view trim(std::string_view s) {
    const char* blanks = " \t\r";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// Exactly `digits` hex digits, returned in lower case.
std::optional<std::string> hex_text(std::string_view value, std::size_t digits) {
    if (value.size() != digits) return std::nullopt;
    std::string out(value);
    for (char& c : out) {
        // Upper-case A to F are lowered, so upper- and lower-case spellings store the same text;
        // any other non-hex character rejects the value.
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    return out;
}

std::optional<std::uint64_t> hex_u64(std::string_view value) {
    auto text = hex_text(value, 16);
    if (!text) return std::nullopt;
    // The 16-digit check before stoull keeps the value within 64 bits, so stoull never meets an
    // out-of-range number.
    return std::stoull(*text, nullptr, 16);
}

std::optional<std::uint64_t> decimal_u64(std::string_view value) {
    // At most 19 digits keeps n below 10^19, under the 64-bit limit of about 1.8×10^19, so the sum
    // never wraps.
    if (value.empty() || value.size() > 19) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

// Applies one "key = value" pair; returns the reason when it cannot.
std::optional<std::string> apply(std::string_view key, std::string_view value) {
    // Splitting at the last dot lets an id contain dots. "vurk2_eu.xxh3" gives id "vurk2_eu" and
    // field "xxh3", while a game id such as "vurk2.n64.us.sha1" gives id "vurk2.n64.us", which
    // matches no row's id.
    const auto dot = key.rfind('.');
    if (dot == std::string_view::npos) return "no release id before the field name";
    const std::string_view id = key.substr(0, dot);
    const std::string_view field = key.substr(dot + 1);
    auto rows = mutable_release_table();
    auto row = std::find_if(rows.begin(), rows.end(), [&](const VersionInfo& r) { return id == r.id; });
    if (row == rows.end()) return "unknown release id";
    // An empty value leaves the field unknown, which is how the shipped file starts out.
    if (field == "sha1" || field == "md5") {
        const std::size_t digits = field == "sha1" ? 40 : 32;
        char* target = field == "sha1" ? row->sha1 : row->md5;
        if (value.empty()) {
            target[0] = '\0';
            return std::nullopt;
        }
        auto text = hex_text(value, digits);
        if (!text) return "expected " + std::to_string(digits) + " hex digits";
        // Copies the NUL too: 41 bytes into sha1[41], or 33 into md5[33].
        std::memcpy(target, text->c_str(), digits + 1);
        return std::nullopt;
    }
    if (field == "xxh3") {
        if (value.empty()) {
            row->rom_xxh3 = 0;
            return std::nullopt;
        }
        auto n = hex_u64(value);
        if (!n) return "expected 16 hex digits";
        row->rom_xxh3 = *n;
        return std::nullopt;
    }
    if (field == "size") {
        if (value.empty()) {
            row->rom_size = 0;
            return std::nullopt;
        }
        auto n = decimal_u64(value);
        if (!n) return "expected a size in bytes";
        row->rom_size = *n;
        return std::nullopt;
    }
    return "unknown field (sha1, md5, xxh3 or size)";
}

}  // namespace

std::vector<std::string> load_release_values(const std::filesystem::path& file) {
    // Every row is reset first. A value deleted from the file then becomes unknown again, and a
    // missing file leaves every row matching no dump.
    for (VersionInfo& row : mutable_release_table()) {
        row.sha1[0] = '\0';
        row.md5[0] = '\0';
        row.rom_xxh3 = 0;
        row.rom_size = 0;
    }
    std::vector<std::string> problems;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        problems.push_back("[vurk] cannot read " + file.string() + ": no ROM can be identified");
        return problems;
    }
    std::string line;
    // number counts every line, blanks and comments included, so messages point at the file's own
    // line numbers. A key given twice keeps its later value.
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string_view text = trim(line);
        if (text.empty() || text.front() == '#') continue;
        const auto eq = text.find('=');
        std::optional<std::string> reason;
        if (eq == std::string_view::npos)
            reason = "no '='";
        else
            reason = apply(trim(text.substr(0, eq)), trim(text.substr(eq + 1)));
        if (reason)
            problems.push_back("[vurk] " + file.string() + ":" + std::to_string(number) + ": ignoring " +
                               std::string(text) + " (" + *reason + ")");
    }
    return problems;
}

}  // namespace vurk
