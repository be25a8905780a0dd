/*
 * Parses and prints versions written as major.minor.patch, optionally followed by a label starting
 * with '-' or '+', and orders them by their three numbers.
 */
#include "mods/version.h"

namespace recomp::mods {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// One or more digits whose value fits 16 bits; leading zeros allowed.
bool parse_number(std::string_view digits, int32_t& out) {
    if (digits.empty()) return false;
    uint32_t value = 0;
    for (char c : digits) {
        if (!is_digit(c)) return false;
        // Checked after each digit, so value never exceeds 655359 and cannot overflow; "65536"
        // fails on its last digit.
        value = value * 10 + uint32_t(c - '0');
        if (value > 65535) return false;
    }
    out = int32_t(value);
    return true;
}

}  // namespace

bool Version::from_string(std::string_view text, Version& out) {
    const size_t first = text.find('.');
    if (first == std::string_view::npos) return false;
    const size_t second = text.find('.', first + 1);
    if (second == std::string_view::npos) return false;
    size_t end = second + 1;
    while (end < text.size() && is_digit(text[end])) ++end;
    const std::string_view rest = text.substr(end);
    if (!rest.empty() && rest[0] != '-' && rest[0] != '+') return false;
    Version v;
    if (!parse_number(text.substr(0, first), v.major) ||
        !parse_number(text.substr(first + 1, second - first - 1), v.minor) ||
        !parse_number(text.substr(second + 1, end - second - 1), v.patch)) {
        return false;
    }
    v.label = std::string(rest);
    // out is written only on success.
    out = std::move(v);
    return true;
}

std::string Version::to_string() const {
    // The label keeps its leading sign, so "1.2.3-beta" prints back unchanged; leading zeros such
    // as "01" are not kept.
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) + label;
}

// Labels are ignored, so "1.0.0-rc" compares equal to "1.0.0".
int compare(const Version& a, const Version& b) {
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    return 0;
}

}  // namespace recomp::mods
