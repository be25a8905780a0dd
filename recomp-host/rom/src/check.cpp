/*
 * Turns what identify_rom_file learns about a file into one RomCheckResult: an outcome, a detail
 * code and a sentence for the user. check_rom tests the cases in a fixed order, and the first that
 * fits wins: unreadable, not a recognised dump, a known dump this build can run, a known dump
 * without a recipe, a file whose header or name looks like the game, and any other N64 ROM. The
 * last three texts end with runnable_tail, so they depend on the dump values and the recipe state
 * being set before the check.
 */
#include "rom/check.h"

#include <cstdarg>
#include <cstdio>

#include "rom/release.h"

namespace vurk {
namespace {

constexpr const char* k_game = "Zandrel";

// The formatted sentences are held to one 600-byte buffer; what is appended after them is not.
std::string format600(const char* format, ...) __attribute__((format(printf, 1, 2)));
// vsnprintf cuts the sentence at 599 characters plus the NUL, so a very long file name shortens
// the text instead of overflowing the buffer; the returned length is not used.
std::string format600(const char* format, ...) {
    char buffer[600];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// Only the last path component is shown, in double quotes: "C:\roms\a.v64" gives "a.v64" in
// quotes. A path made of one separator keeps that character.
std::string quoted_file_name(const std::filesystem::path& path) {
    std::string text = path.string();
    // "dumps/old.z64/" still names old.z64.
    while (text.size() > 1 && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    const auto slash = text.find_last_of("/\\");
    return "\"" + (slash == std::string::npos ? text : text.substr(slash + 1)) + "\"";
}

// Goes through version_is_runnable for each row, so the list reflects the recipe folders as they
// are at the time of the check.
std::string runnable_tail() {
    const std::string list = describe_runnable_versions();
    if (list.empty()) return "\n\nThis app runs no ROM version.";
    return "\n\nThis app can run:" + list;
}

}  // namespace

const char* region_name(char region) {
    switch (region) {
        case 'D': return "Germany";
        case 'E': return "USA";
        case 'F': return "France";
        case 'J': return "Japan";
        case 'P': return "Europe";
        default: return "unknown region";
    }
}

RomCheckResult check_rom(const std::filesystem::path& path) {
    RomCheckResult r;
    r.rom = identify_rom_file(path);
    const RomFileInfo& rom = r.rom;
    const std::string name = quoted_file_name(path);
    const auto set = [&r](std::int32_t outcome, std::int32_t detail) {
        r.outcome = outcome;
        r.detail = detail;
    };

    // A file over rom_size_limit counts as read, so it falls through to the next branch and is
    // reported as not an N64 ROM.
    if (!rom.read) {
        set(rom_unreadable, rom_unreadable);
        r.text = "The file " + name +
                 " could not be read. Check that it exists, that you may open it, and that it is "
                 "not on a disconnected drive.";
    } else if (!rom.recognised) {
        set(rom_not_n64, rom_not_n64);
        r.text = format600(
            "%s is not an N64 ROM. A cartridge dump is a .z64, .n64 or .v64 file of 8 to 64 MB; if "
            "you have a zip or 7z archive, extract it first.",
            name.c_str());
    } else if (rom.exact_release && version_is_runnable(*rom.exact_release)) {
        set(rom_ok, rom_ok);
        r.version = rom.exact_release;
        r.text = std::string("OK: ") + rom.exact_release->display_name + ".";
    } else if (rom.exact_release) {
        set(rom_unlisted_release, rom_detail_no_recipe);
        r.text = name + " is " + rom.exact_release->display_name +
                 ", a known release of the game. This version of the app cannot build it yet: it "
                 "has no recipe for that release (support is planned for a later version)." +
                 runnable_tail();
    } else if (rom.header_release || rom.game_name) {
        set(rom_unlisted_release, rom_detail_unknown_dump);
        // Reached when no row's XXH3 matches, but the header names one of the two releases or the
        // header name starts with "VURK2". The region comes from the fourth game code character,
        // so "NXKE" reads as USA.
        r.text = format600(
            "%s looks like %s (\"%s\", game code %s, %s, header revision %u), but it is not a "
            "dump this app knows: SHA-1 %s.",
            name.c_str(), k_game, rom.header_name.c_str(), rom.game_code,
            region_name(rom.game_code[3]), static_cast<unsigned>(rom.revision), rom.sha1.c_str());
        if (rom.header_release)
            r.text += std::string("\n\nIts header says ") + rom.header_release->display_name +
                      ", but the hash does not match any known dump of it: the file is modified or "
                      "a bad dump.";
        else
            r.text += "\nIt is a release this app does not know (a modified or damaged dump, or "
                      "another release).";
        r.text += runnable_tail();
    } else {
        set(rom_other_game, rom_other_game);
        r.text = format600("%s is an N64 ROM, but not %s. It is \"%s\" (game code %s, %s).",
                           name.c_str(), k_game, rom.header_name.c_str(), rom.game_code,
                           region_name(rom.game_code[3]));
        r.text += std::string("\nThis app plays ") + k_game + " for the N64.";
        r.text += runnable_tail();
    }
    return r;
}

}  // namespace vurk
