/*
 * Decides which ROM release the game runs with: a ROM passed on the command line is checked,
 * matched against any requested --version and stored, and without one a stored copy that is still
 * valid is used. When neither works, choose_rom opens the launcher window and loops through
 * rom_picker_page. The path that page returns, picked or dropped, is offered exactly like a
 * command-line ROM. Each refusal is carried in a Refusal and shown as the error page of the next
 * picker round: a failed check, another version, a copy that could not be stored or a damaged
 * stored copy. rom_outcome_name and rom_outcome_title turn a check's detail code into that
 * refusal's name and title.
 */
#include <algorithm>
#include <cstdio>

#include "builder/first_run.h"
#include "builder/first_run_log.h"
#include "platform/paths.h"
#include "recomp/rom.h"
#include "rom/check.h"
#include "rom/release.h"

namespace vurk::firstrun {
namespace {

// When storing the copy fails, free space below this is reported as a full disk rather than an
// unwritable folder.
constexpr uint64_t rom_copy_space = 0x4000000;  // 64 MiB

// name becomes the picker page's name, title its heading, and text the message also written to
// stderr and the log; an empty text makes rom_picker_page show its welcome page instead.
struct Refusal {
    std::string name;
    std::string title;
    std::string text;
};

// The first stored copy that is valid now, in table order, of the requested release if any. When
// there is none, `damaged` is the first such release whose copy was there but damaged (and is now
// removed), else null.
const VersionInfo* stored_release(const VersionInfo* requested, const VersionInfo*& damaged) {
    // Runs before the table walk, so damaged copies are already removed when is_rom_valid is asked
    // below; its list of ids is matched against each release's game_id to find the damaged one.
    const std::vector<std::string> removed = recomp::check_all_stored_roms();
    damaged = nullptr;
    for (const VersionInfo& release : release_table()) {
        // With a requested release only that table entry is considered; null considers every
        // release.
        if (requested != nullptr && &release != requested) continue;
        // Releases this build cannot run are skipped, so neither their stored copies nor their
        // damage are reported.
        if (!version_is_runnable(release)) continue;
        if (recomp::is_rom_valid(release.game_id)) return &release;
        // Only the first damaged release in table order is kept, and it matters only when the walk
        // ends without a valid copy, since a valid one returns at once.
        if (damaged == nullptr && std::find(removed.begin(), removed.end(), release.game_id) != removed.end())
            damaged = &release;
    }
    return nullptr;
}

// Checks, matches and stores the offered file: the release, or null with the refusal.
const VersionInfo* take_offered_rom(const Params& params, const VersionInfo* requested,
                                    const std::filesystem::path& offered, Refusal& refusal) {
    // check_rom reads and identifies the file; only rom_ok together with a matched version goes
    // on.
    const RomCheckResult check = check_rom(offered);
    first_run_log("ROM offered: %s -> %s", platform::path_to_utf8(offered).c_str(), rom_outcome_name(check.detail));
    if (check.detail != rom_ok || check.version == nullptr) {
        // The refusal's name and title come from the detail code, its text from the check itself.
        refusal = {rom_outcome_name(check.detail), rom_outcome_title(check.detail), check.text};
        return nullptr;
    }
    const VersionInfo& matched = *check.version;
    // A valid ROM of another release than --version asked for is refused before anything is
    // stored.
    if (requested != nullptr && &matched != requested) {
        refusal = {"rom_other_version", "That is another version",
                   std::string("That ROM is ") + matched.display_name + ", but --version " + params.version +
                       " asks for " + requested->display_name + "."};
        return nullptr;
    }
    // The stored copies are checked again after storing, which removes a copy found damaged, so
    // success needs both rom_stored and a valid copy afterwards.
    const int stored = recomp::select_rom(offered, matched.game_id);
    recomp::check_all_stored_roms();
    if (stored == recomp::rom_stored && recomp::is_rom_valid(matched.game_id)) return &matched;

    // Every failure to keep the copy lands here; the free space decides which of the two messages
    // is given.
    const uint64_t free = free_disk_space(params.settings_path);
    const std::string where =
        "The ROM is fine, but the app could not keep a copy of it in " + platform::path_to_utf8(params.settings_path);
    // free >> 20 shows whole MiB rounded down: 50331648 bytes free prints "only 48 MB".
    if (free < rom_copy_space) {
        refusal = {"rom_disk_full", "Not enough disk space",
                   where + ": only " + std::to_string(free >> 20) + " MB are free there. Free some space and choose the file again."};
    } else {
        refusal = {"rom_not_saved", "A copy of the ROM could not be saved",
                   where + ". Check that the folder is writable and the disk is not full, or start the app with "
                           "--config FOLDER to use another place."};
    }
    return nullptr;
}

}  // namespace

// Maps a check's detail code to the name used for the refusal and its page; any code other than 1
// to 5 reads as rom_ok.
const char* rom_outcome_name(int detail) {
    switch (detail) {
    case 1: return "rom_read_error";
    case 2: return "rom_not_a_rom";
    case 3: return "rom_not_vurk2";
    case 4: return "rom_wrong_version";
    case 5: return "rom_no_recipe";
    default: return "rom_ok";
    }
}

// Same codes as rom_outcome_name; any other code gets an empty title.
const char* rom_outcome_title(int detail) {
    switch (detail) {
    case 1: return "That file could not be read";
    case 2: return "That is not an N64 ROM";
    case 3: return "That is a different game";
    case 4: return "That version is not supported";
    case 5: return "That version is not supported yet";
    default: return "";
    }
}

// Shows the welcome page when text is empty, otherwise an error page named and titled by the
// refusal, and loops until a file is picked or dropped or the window is left. Returns true with
// picked set, or false with code set for a timeout or a closed window.
bool rom_picker_page(Ui& ui, const std::string& title, const std::string& name, const std::string& text,
                     std::filesystem::path& picked, int& code) {
    ui::Page page;
    if (text.empty()) {
        page = ui::Page("welcome", "Choose your game", 0,
                        "To play, this app needs your own copy of Zandrel for the Nintendo 64: a ROM file (.z64, .n64 "
                        "or .v64) dumped from a cartridge you own.\n\nThe file stays on this computer; nothing is "
                        "uploaded. The first time, the app turns it into a game library for your machine, which takes "
                        "a few seconds to a minute.");
        page.footer = "Drag the ROM file onto this window, or click Choose ROM.";
        page.buttons = {{"choose", "Choose ROM...", true}, {"quit", "Quit", false}};
    } else {
        page = ui::Page(name, title, 2, text);
        page.footer = "Drag another file onto this window, or click Choose another ROM.";
        page.buttons = {{"choose", "Choose another ROM...", true}, {"quit", "Quit", false}};
    }
    while (true) {
        const ui::PageResult result = ui.window.show_page(page);
        if (result.action == "choose") {
            std::string path;
            // A UI script's queued pick is taken before the file dialog, so scripted runs never
            // open it.
            if (ui.window.take_scripted_pick(path)) {
                picked = platform::path_from_utf8(path);
                first_run_log("ROM picked (scripted): %s", path.c_str());
                return true;
            }
            // In script mode without a queued pick the page is shown again rather than opening a
            // dialog no one would answer.
            if (ui::ui_script_active()) {
                std::printf("[ui] test mode: no scripted pick=; the file dialog is not opened\n");
                std::fflush(stdout);
                continue;
            }
            std::string error;
            if (ui::pick_rom_dialog(path, error)) {
                picked = platform::path_from_utf8(path);
                first_run_log("ROM picked: %s", path.c_str());
                return true;
            }
            // An empty error keeps the footer as it is; otherwise the footer names the failure.
            // Either way the page is shown again.
            if (!error.empty())
                page.footer = "The file dialog failed (" + error + "). Drag the ROM file onto this window instead.";
            continue;
        }
        // A dropped file is taken as picked without any check here; choose_rom checks it as an
        // offered ROM.
        if (result.action == "$drop") {
            picked = platform::path_from_utf8(result.value);
            first_run_log("ROM dropped: %s", result.value.c_str());
            return true;
        }
        // Every other action, Quit and $close included, ends the first run; only $timeout gets its
        // own exit code.
        code = result.action == "$timeout" ? exit_ui_timeout : exit_window_closed;
        first_run_log("first-run screen closed by the user (%s)", result.action.c_str());
        return false;
    }
}

// Returns 0 with *chosen set, or an exit code. Each round either checks the offered path or looks
// for a stored copy, and when that fails shows the picker, whose path becomes the next round's
// offered ROM.
int choose_rom(Ui& ui, const Params& params, const VersionInfo** chosen) {
    // requested stays null without --version, so any runnable release is accepted.
    const VersionInfo* requested = params.version.empty() ? nullptr : find_version(params.version);
    std::filesystem::path offered = params.rom_path;
    Refusal last;
    while (true) {
        if (offered.empty()) {
            const VersionInfo* damaged = nullptr;
            if (const VersionInfo* stored = stored_release(requested, damaged)) {
                *chosen = stored;
                return 0;
            }
            if (damaged != nullptr) {
                // Not "no stored ROM": the player gave one, and should know why it is asked for again.
                std::fprintf(stderr,
                             "[vurk] the stored ROM for %s was damaged and has been removed; pass --rom "
                             "/path/to/rom.z64 (.n64/.v64 also accepted)\n",
                             damaged->display_name);
                first_run_log("the stored ROM for %s was damaged and has been removed", damaged->display_name);
                // Without a launcher window there is no way to ask again, so the run ends with
                // exit_no_rom.
                if (!open_launcher_window(ui)) return exit_no_rom;
                last = {"rom_damaged", "The stored ROM was damaged",
                        std::string("The copy of ") + damaged->display_name + " that the app kept in " +
                            platform::path_to_utf8(params.settings_path) +
                            " was damaged, so it was removed. Choose your ROM file again to store a new copy."};
            } else if (requested != nullptr) {
                std::fprintf(stderr, "[vurk] no stored ROM for %s; pass --rom /path/to/rom.z64 (.n64/.v64 also accepted)\n",
                             requested->display_name);
                // last is still empty on this path, so the picker shows its welcome page.
                if (!open_launcher_window(ui)) return exit_no_rom;
            } else if (!open_launcher_window(ui)) {
                std::fprintf(stderr,
                             "[vurk] no stored ROM; pass --rom /path/to/%s.z64 (.n64/.v64 also accepted)\n"
                             "[vurk] this build runs:%s\n",
                             "vurk2", describe_runnable_versions().c_str());
                return exit_no_rom;
            }
        } else {
            Refusal refusal;
            if (const VersionInfo* release = take_offered_rom(params, requested, offered, refusal)) {
                *chosen = release;
                return 0;
            }
            std::fprintf(stderr, "[vurk] %s\n", refusal.text.c_str());
            first_run_log("%s", refusal.text.c_str());
            if (!open_launcher_window(ui)) return exit_no_rom;
            // Cleared before the picker runs; on success the picker fills it with the new path.
            offered.clear();
            // The refusal becomes the next picker page, so the player sees why the file was not
            // taken.
            last = std::move(refusal);
        }
        int code = exit_window_closed;
        // offered is refilled here, and the next round checks it through take_offered_rom.
        if (!rom_picker_page(ui, last.title, last.name, last.text, offered, code)) return code;
    }
}

}  // namespace vurk::firstrun
