#pragma once
// The table of everything the host can be asked for by name (host_vocabulary.txt beside this
// file) and the host's own list of what it refuses, side by side for the tests.
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/unavailable.h"

namespace vurk::test {

struct VocabularyRow {
    int line = 0;
    std::string kind;
    std::string name;
    std::string status;     // "acts" or "refused"; anything else is a fault of the table
    std::string test_name;  // Suite.Test, for "acts"
};

inline std::string trimmed(std::string_view text) {
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    const size_t end = text.find_last_not_of(" \t\r");
    return std::string(text.substr(begin, end - begin + 1));
}

// Rows in file order; blank lines and "#" comments are skipped. A row that does not have three
// fields keeps what it has, so the test names it rather than losing it.
inline std::vector<VocabularyRow> read_vocabulary(const std::filesystem::path& path) {
    std::vector<VocabularyRow> rows;
    std::ifstream in(path);
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        ++number;
        const std::string line = trimmed(text);
        if (line.empty() || line[0] == '#') continue;
        VocabularyRow row;
        row.line = number;
        std::vector<std::string> fields;
        size_t begin = 0;
        while (true) {
            const size_t bar = line.find('|', begin);
            fields.push_back(trimmed(std::string_view(line).substr(begin, bar == std::string::npos ? bar : bar - begin)));
            if (bar == std::string::npos) break;
            begin = bar + 1;
        }
        if (fields.size() > 0) row.kind = fields[0];
        if (fields.size() > 1) row.name = fields[1];
        if (fields.size() == 3) {
            const std::string& status = fields[2];
            const size_t blank = status.find(' ');
            row.status = status.substr(0, blank);
            if (blank != std::string::npos) row.test_name = trimmed(std::string_view(status).substr(blank + 1));
        }
        rows.push_back(row);
    }
    return rows;
}

inline std::vector<VocabularyRow> host_vocabulary() { return read_vocabulary(VURK_HOST_VOCABULARY); }

inline const char* kind_name(UnavailableKind kind) {
    switch (kind) {
        case UnavailableKind::option:
            return "option";
        case UnavailableKind::value_option:
            return "value_option";
        case UnavailableKind::option_value:
            return "option_value";
        case UnavailableKind::environment:
            return "environment";
        case UnavailableKind::graphics_key:
            return "graphics_key";
        case UnavailableKind::hook:
            return "hook";
        case UnavailableKind::key:
            return "key";
        case UnavailableKind::pad_button:
            return "pad_button";
        case UnavailableKind::console_word:
            return "console_word";
    }
    return "?";
}

inline std::vector<VocabularyRow> refused_rows(const std::vector<VocabularyRow>& rows, std::string_view kind) {
    std::vector<VocabularyRow> found;
    for (const VocabularyRow& row : rows) {
        if (row.status == "refused" && row.kind == kind) found.push_back(row);
    }
    return found;
}

inline std::string refusal_line(std::string_view name) {
    return "[vurk] " + std::string(name) + ": not available in this build\n";
}

}  // namespace vurk::test
