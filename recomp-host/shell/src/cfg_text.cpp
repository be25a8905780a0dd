/*
 * Reads the plain key=value settings files and turns their values into numbers. read_entries keeps
 * each entry's raw key, value and whole line, so callers can trim, match and report them.
 * reads_as_number and to_int skip white space and a sign by the same rule.
 */
#include "shell/cfg_text.h"

#include <climits>
#include <fstream>

namespace vurk::cfg {

// Blank lines, lines starting with '#' and lines without '=' are skipped; the split is at the
// first '=', so "a=b=c" gives key "a" and value "b=c", with no trimming of either.
std::optional<std::vector<Entry>> read_entries(const std::filesystem::path& path) {
    std::error_code ec;
    // A folder standing where the file should be opens on some systems and then reads nothing;
    // treat it like any other file that cannot be read.
    if (std::filesystem::is_directory(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<Entry> entries;
    std::string line;
    while (std::getline(in, line)) {
        // A file with CRLF endings reads the same as one with LF endings.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        Entry entry;
        entry.key = line.substr(0, eq);
        entry.value = line.substr(eq + 1);
        entry.line = std::move(line);
        entries.push_back(std::move(entry));
    }
    // Only a read error fails; the end of file that stops the loop is normal.
    if (in.bad()) return std::nullopt;
    return entries;
}

std::string trim_trailing_spaces(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return std::string(text);
}

namespace {

// A space, or one of the control characters from tab through carriage return.
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Where the digits begin: past the leading white space and a sign.
size_t number_start(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    return i;
}

}  // namespace

// "  -7" and "+3x" read as numbers; "", "-" and "x1" do not.
bool reads_as_number(std::string_view text) {
    const size_t i = number_start(text);
    return i < text.size() && text[i] >= '0' && text[i] <= '9';
}

// Only the leading digits are parsed and the rest is ignored: "12abc" gives 12, text without
// digits gives 0, and values past the int range clamp, so "-99999999999" gives INT_MIN.
int to_int(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && is_space(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Stopping once the value passes INT_MAX + 1 keeps the long long from overflowing on long
        // digit strings, while "-2147483648" still comes out as INT_MIN.
        if (value > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace vurk::cfg
