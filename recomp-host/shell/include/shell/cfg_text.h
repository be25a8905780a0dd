#pragma once
// The line frame shared by the host's settings files: "#" comments in the first column, one
// setting per line split at the first "=", keys compared exactly.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vurk::cfg {

struct Entry {
    std::string line;   // the whole line, without its line end
    std::string key;    // the text before the first "=", as it stands
    std::string value;  // the text after it, as it stands
};

// The entries of the file in order (empty lines, comments and lines without "=" left out);
// a CR before the LF is dropped. Nothing when the file cannot be read.
std::optional<std::vector<Entry>> read_entries(const std::filesystem::path& path);

// Removes trailing blanks (0x20 only; tabs stay).
std::string trim_trailing_spaces(std::string_view text);

// Integer as the C library's atoi reads it: leading white space, a sign, the leading digits;
// 0 without digits. Values beyond the int range saturate instead of overflowing.
int to_int(std::string_view text);

// Whether to_int finds digits in the text, that is whether it reads a number and not a word.
bool reads_as_number(std::string_view text);

}  // namespace vurk::cfg
