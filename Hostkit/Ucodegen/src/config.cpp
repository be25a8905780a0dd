/*
 * Reads the TOML configuration into a Config and rejects any file that breaks its rules. The whole
 * file is read and parsed first. Each top-level key is then checked and converted on its own, and
 * unknown keys and the reserved overlay key are refused. Rules that span keys come after that
 * loop: required keys, alignment and fit in the 4 KiB IMEM, entry and indirect targets inside the
 * text, a data file for data keys and tables, and tables within data_size. Defaults for entry and
 * output are filled in last. Each failure is an Error, exit_input for an unreadable file and
 * exit_usage otherwise, with the message led by the key.
 */
#include "ucodegen/config.h"

#include <fmt/format.h>
#include <toml++/toml.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace ucodegen {
namespace {

// The message reads "key: what", for example "text_size: missing".
Error bad(const std::string& key, const std::string& what) { return Error(exit_usage, key + ": " + what); }

// value_exact<int64_t> accepts only TOML integers, so 1.0 or "1" are refused. The range is tested
// on the signed value first so negatives cannot wrap. With max 0xF80, a value of 0xF81 fails as
// "0xf81 is out of range (0 to 0xf80)".
uint64_t integer(const toml::node& node, const std::string& key, uint64_t max) {
    const auto value = node.value_exact<int64_t>();
    if (!value) throw bad(key, "expected an integer");
    if (*value < 0 || static_cast<uint64_t>(*value) > max) throw bad(key, fmt::format("{:#x} is out of range (0 to {:#x})", *value, max));
    return static_cast<uint64_t>(*value);
}

// Both a non-string and an empty string are refused, so paths and function names are never empty.
std::string text(const toml::node& node, const std::string& key) {
    const auto value = node.value_exact<std::string>();
    if (!value || value->empty()) throw bad(key, "expected a non-empty string");
    return *value;
}

// A function name must be a C identifier: it becomes one in the generated file.
bool identifier(const std::string& name) {
    // A leading digit fails, and so does any character other than an ASCII letter, digit or
    // underscore: "2x" and "a-b" fail, while "_x2" passes.
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    for (char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

}  // namespace

Config read_config(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    // A folder gets its own message rather than the errno text.
    if (!file || !(contents << file.rdbuf()) || std::filesystem::is_directory(path)) {
        throw Error(exit_input, fmt::format("cannot read the configuration {}: {}", path.string(),
                                            std::filesystem::is_directory(path) ? "it is a folder" : std::strerror(errno)));
    }
    toml::table table;
    try {
        table = toml::parse(contents.str(), path.string());
    } catch (const toml::parse_error& e) {
        const auto& at = e.source().begin;
        throw Error(exit_usage, fmt::format("{}:{}:{}: {}", path.string(), at.line, at.column, e.description()));
    }
    const std::filesystem::path folder = path.parent_path();
    Config c;
    // seen records every key that was met, so required keys and defaults can be settled after the
    // loop whatever order the keys come in.
    std::set<std::string> seen;
    for (const auto& [key_view, node] : table) {
        const std::string key(key_view.str());
        seen.insert(key);
        if (key == "format") {
            // format must be present and must equal 1.
            if (integer(node, key, UINT32_MAX) != 1) throw bad(key, "only format 1 is known");
        } else if (key == "text_file") {
            c.text_file = folder / text(node, key);
        } else if (key == "text_offset") {
            c.text_offset = integer(node, key, UINT32_MAX);
        } else if (key == "text_size") {
            // The bound 0x1000 is only the IMEM size; whether the text fits after text_address is
            // checked after the loop.
            c.text_size = static_cast<uint32_t>(integer(node, key, 0x1000));
        } else if (key == "text_address") {
            // All 32 bits are kept. Only the low 12 bits serve as the IMEM offset below.
            c.text_address = static_cast<uint32_t>(integer(node, key, UINT32_MAX));
        } else if (key == "entry") {
            c.entry = static_cast<uint32_t>(integer(node, key, UINT32_MAX));
        } else if (key == "data_file") {
            c.data_file = folder / text(node, key);
        } else if (key == "data_offset") {
            c.data_offset = integer(node, key, UINT32_MAX);
        } else if (key == "data_size") {
            c.data_size = static_cast<uint32_t>(integer(node, key, 0xF80));
        } else if (key == "output") {
            c.output = folder / text(node, key);
        } else if (key == "function") {
            c.function = text(node, key);
            if (!identifier(c.function)) throw bad(key, "\"" + c.function + "\" is not a C identifier");
        } else if (key == "indirect_targets") {
            const toml::array* list = node.as_array();
            if (list == nullptr) throw bad(key, "expected a list of addresses");
            // Each item goes through integer, so a non-integer item fails with the list's key.
            for (const toml::node& item : *list) c.indirect_targets.push_back(static_cast<uint32_t>(integer(item, key, UINT32_MAX)));
        } else if (key == "jump_tables") {
            const toml::array* list = node.as_array();
            if (list == nullptr) throw bad(key, "expected a list of tables");
            for (const toml::node& item : *list) {
                const toml::table* t = item.as_table();
                if (t == nullptr) throw bad(key, "expected tables { dmem, count, entry_size }");
                JumpTable jt;
                // Fields left out keep the JumpTable defaults: dmem 0, count 0, entry_size 4. A
                // table with no count therefore adds no targets.
                for (const auto& [field_view, value] : *t) {
                    const std::string field(field_view.str());
                    const std::string name = key + "." + field;
                    if (field == "dmem") jt.dmem = static_cast<uint32_t>(integer(value, name, 0xF80));
                    else if (field == "count") jt.count = static_cast<uint32_t>(integer(value, name, 0xF80));
                    else if (field == "entry_size") jt.entry_size = static_cast<uint32_t>(integer(value, name, 4));
                    else throw bad(name, "unknown key");
                }
                // integer has already bounded entry_size to 0 to 4; this check leaves only 2 and
                // 4.
                if (jt.entry_size != 2 && jt.entry_size != 4) throw bad(key + ".entry_size", "must be 2 or 4");
                c.jump_tables.push_back(jt);
            }
        } else if (key == "verify_text") {
            const auto value = node.value_exact<bool>();
            if (!value) throw bad(key, "expected true or false");
            c.verify_text = *value;
        } else if (key == "budget") {
            c.budget = static_cast<uint32_t>(integer(node, key, UINT32_MAX));
        } else if (key == "unsupported") {
            const std::string value = text(node, key);
            if (value != "error" && value != "exit") throw bad(key, "expected \"error\" or \"exit\"");
            c.unsupported_exits = value == "exit";
        } else if (key == "overlay") {
            throw bad(key, "IMEM overlays are reserved for a later format and not translated yet");
        } else {
            throw bad(key, "unknown key");
        }
    }
    for (const char* required : {"format", "text_file", "text_size", "text_address"}) {
        if (!seen.count(required)) throw bad(required, "missing");
    }
    // For example, text_address 0x04001080 gives base 0x080, so text_size may be at most 0xF80.
    const uint32_t base = c.text_address & 0xFFF;
    if (c.text_size == 0 || c.text_size % 4 != 0) throw bad("text_size", fmt::format("{:#x} is not a positive multiple of 4", c.text_size));
    if (base % 4 != 0) throw bad("text_address", fmt::format("{:#x} is not word-aligned", c.text_address));
    if (c.text_size > 0x1000 - base) {
        throw bad("text_size", fmt::format("{:#x} does not fit in IMEM after text_address {:#x}", c.text_size, c.text_address));
    }
    // entry defaults to text_address. Example: entry 0x04001100 with base 0x080 and text_size
    // 0x130 masks to 0x100, which lies in 0x080 to 0x1AF and is accepted.
    if (!seen.count("entry")) c.entry = c.text_address;
    const uint32_t entry = c.entry & 0xFFF;
    if (entry % 4 != 0 || entry < base || entry >= base + c.text_size) {
        throw bad("entry", fmt::format("{:#x} is not a word inside the text", c.entry));
    }
    for (uint32_t target : c.indirect_targets) {
        // Targets are masked down to a word rather than being checked for alignment.
        const uint32_t at = target & 0xFFC;
        if (at < base || at >= base + c.text_size) throw bad("indirect_targets", fmt::format("{:#x} is outside the text", target));
    }
    // data_offset or data_size without a data_file is refused. A data_file on its own leaves
    // data_size 0.
    if (c.data_file.empty() && (seen.count("data_offset") || seen.count("data_size"))) throw bad("data_file", "missing");
    if (!c.jump_tables.empty() && c.data_file.empty()) throw bad("jump_tables", "need a data_file to read the tables from");
    for (const JumpTable& jt : c.jump_tables) {
        // Example: dmem 0, count 5 and entry_size 4 span 20 bytes, so they need data_size of at
        // least 0x14. Each term is at most 0xF80, so the sum cannot overflow.
        if (jt.dmem + jt.count * jt.entry_size > c.data_size) {
            throw bad("jump_tables", fmt::format("the table at DMEM {:#x} passes data_size {:#x}", jt.dmem, c.data_size));
        }
    }
    // The default output goes next to the configuration, not into the current folder.
    if (c.output.empty()) c.output = folder / "n_aspMain.cpp";
    return c;
}

}  // namespace ucodegen
