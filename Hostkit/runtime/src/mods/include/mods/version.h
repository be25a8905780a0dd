#pragma once
// A mod or project version: three numbers and an optional label. Labels never take part in
// comparisons.

#include <cstdint>
#include <string>
#include <string_view>

namespace recomp::mods {

struct Version {
    int32_t major = -1;
    int32_t minor = -1;
    int32_t patch = -1;
    std::string label;

    // "1.2.3", "1.0.0-beta.2", "2.0.1+nightly"; each number 0..65535. Leaves out untouched on
    // failure.
    static bool from_string(std::string_view text, Version& out);
    std::string to_string() const;

    bool is_placeholder() const { return major == -1 && minor == -1 && patch == -1 && label.empty(); }
    friend int compare(const Version& a, const Version& b);
    friend bool operator<(const Version& a, const Version& b) { return compare(a, b) < 0; }
    friend bool operator<=(const Version& a, const Version& b) { return compare(a, b) <= 0; }
    friend bool operator>(const Version& a, const Version& b) { return compare(a, b) > 0; }
    friend bool operator>=(const Version& a, const Version& b) { return compare(a, b) >= 0; }
    friend bool operator==(const Version& a, const Version& b) { return compare(a, b) == 0; }
};

int compare(const Version& a, const Version& b);

}  // namespace recomp::mods
