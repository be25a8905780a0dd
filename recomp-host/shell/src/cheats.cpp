/*
 * Keeps the on/off state of the host's cheats and saves it in cheats.cfg. Each cheat is one bit,
 * numbered by its position in the table. The bits the game sees are the file's bits joined with
 * those the command line turned on, and only the file's bits are ever written back. The game asks
 * through vurk_cheat_is_on, which also counts hits. A preformatted line of the cheats that are on
 * is kept ready for cheats_crash_line.
 */
#include "shell/cheats.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/system.h"
#include "shell/cfg_text.h"

namespace vurk {
namespace {

// A row's position is its cheat's bit: unlock_levels is bit 0 and always_special is bit 4. Each
// row pairs the cfg key with the command-line option.
constexpr CheatInfo cheat_table[cheat_count] = {
    {"unlock_levels", "--unlock-levels", "Unlock All Levels"},
    {"perfect_balance", "--perfect-balance", "Perfect Balance"},
    {"slow_motion", "--slow-motion", "Slow Motion"},
    {"skip_to_restart", "--skip-to-restart", "Skip to Restart"},
    {"always_special", "--always-special", "Always Special"},
};

constexpr const char* cheat_descriptions[cheat_count] = {
    "Every level can be picked in the level select (career, free skate, single session). Takes effect at once.",
    "Grinds never lose balance (the game's own cheat). Takes effect at once.",
    "The game's own Dawdle cheat: quarter-speed physics in the skater states the game picks for it. Takes "
    "effect at once.",
    "The pause menu gets the game's Skip To Restart entry: jump to any start point of the level. Takes effect "
    "the next time you pause.",
    "The special meter is always full (the game's own cheat). Takes effect at once.",
};

// live_bits is what the game sees, stored_bits mirrors the file, and command_line_bits holds this
// run's options; hits counts the game's asks for each cheat while it is on.
struct CheatState {
    std::atomic<uint32_t> live_bits{0};
    std::atomic<uint32_t> stored_bits{0};
    std::atomic<uint32_t> command_line_bits{0};
    std::atomic<uint64_t> hits[cheat_count]{};
    std::filesystem::path path;  // guarded by lock
    std::atomic<uint64_t> temp_sequence{0};
    // Two buffers: one is published to readers while the other is rewritten.
    char crash_lines[2][256]{};
    std::atomic<int> published{0};
    std::mutex lock;
};

CheatState& state() {
    static CheatState s;
    return s;
}

// Writes the unpublished buffer and then flips published, so a reader of cheats_crash_line never
// gets a half-written line; the text is cut to 255 characters.
void refresh_crash_line(CheatState& s) {
    int next = 1 - s.published.load();
    std::string on = describe_cheats_on();
    if (on.empty()) {
        s.crash_lines[next][0] = '\0';
    } else {
        std::snprintf(s.crash_lines[next], sizeof s.crash_lines[next], "cheats on (test aids, not in the save): %s\n",
                      on.c_str());
    }
    s.published.exchange(next);
}

}  // namespace

// Sets the cheat's bit both as a command-line bit and as a live bit, without taking the lock; an
// argument that matches no cheat returns false.
bool parse_cheat_option(std::string_view argument) {
    for (int i = 0; i < cheat_count; ++i) {
        if (argument == cheat_table[i].option) {
            state().command_line_bits.fetch_or(1u << i);
            state().live_bits.fetch_or(1u << i);
            return true;
        }
    }
    return false;
}

void clear_command_line_cheats() {
    CheatState& s = state();
    std::lock_guard lock(s.lock);
    s.command_line_bits.store(0);
    // The live bits fall back to the file's bits alone.
    s.live_bits.store(s.stored_bits.load());
    refresh_crash_line(s);
}

// A missing or unreadable file counts as all off. Keys are matched after their trailing spaces are
// trimmed, cfg_rev is skipped, and an unknown key is reported with its whole line. A value is on
// when to_int gives non-zero, so "2" is on and "abc" is off; a key that appears twice is on if
// either of its lines turns it on.
void load_cheats_cfg(const std::filesystem::path& settings_folder) {
    CheatState& s = state();
    std::lock_guard lock(s.lock);
    s.path = settings_folder / "cheats.cfg";
    uint32_t file_bits = 0;
    if (auto entries = cfg::read_entries(s.path)) {
        const std::string path_text = platform::path_to_utf8(s.path);
        for (const cfg::Entry& entry : *entries) {
            std::string key = cfg::trim_trailing_spaces(entry.key);
            if (key == "cfg_rev") continue;
            int index = -1;
            for (int i = 0; i < cheat_count; ++i) {
                if (key == cheat_table[i].key) index = i;
            }
            if (index < 0) {
                std::fprintf(stderr, "[vurk] %s: ignoring %s\n", path_text.c_str(), entry.line.c_str());
                continue;
            }
            if (cfg::to_int(entry.value) != 0) file_bits |= 1u << index;
        }
    }
    s.stored_bits.exchange(file_bits);
    // The file's cheats and the command line's; nothing an earlier file turned on.
    s.live_bits.store(s.command_line_bits.load() | file_bits);
    refresh_crash_line(s);
    std::string on = describe_cheats_on();
    if (!on.empty()) {
        std::printf("[vurk] cheats on: %s (test aids; not stored in the Controller Pak save)\n", on.c_str());
        std::fflush(stdout);
    }
}

void save_cheats_cfg() {
    CheatState& s = state();
    // Nothing is written until load_cheats_cfg has set the path.
    if (s.path.empty()) return;
    // A unique temporary per save: the menu and the control console may save close together.
    std::filesystem::path temporary = s.path;
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    // The temporary name is the file name plus ".tmp.", the steady-clock time in nanoseconds and a
    // sequence number for this process.
    temporary += ".tmp." + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()) + "." +
                 std::to_string(s.temp_sequence.fetch_add(1));
    std::string text =
        "# VURK2 recomp host cheats: test aids, off by default. Cheats are not stored in the Controller Pak"
        "\n# save (progress made with one on is saved as usual). 1 = on. The settings menu's Cheats tab writes this "
        "file; --unlock-levels,\n# --perfect-balance, --slow-motion, --skip-to-restart and --always-special turn "
        "one on for one run.\n";
    text += "cfg_rev = 1\n";
    // Only the stored bits are written, so a cheat turned on from the command line never reaches
    // the file.
    uint32_t bits = s.stored_bits.load();
    for (int i = 0; i < cheat_count; ++i) {
        text += std::string(cheat_table[i].key) + " = " + ((bits >> i) & 1u ? "1" : "0") + "\n";
    }
    platform::WriteResult result = platform::write_file_atomic(s.path, text, temporary);
    const std::string path_text = platform::path_to_utf8(s.path);
    // A failed write leaves the old file in place; a failed replace keeps the change in memory
    // only.
    if (result.stage == platform::WriteResult::Stage::write_failed) {
        std::fprintf(stderr, "[vurk] cheats: can't write %s; %s not updated\n",
                     platform::path_to_utf8(temporary).c_str(), path_text.c_str());
    } else if (result.stage == platform::WriteResult::Stage::replace_failed) {
        std::fprintf(stderr, "[vurk] cheats: can't replace %s %s; the change holds for this run only\n",
                     path_text.c_str(), platform::system_error_text(result.error_number).c_str());
    }
}

void set_cheat(int index, bool on) {
    CheatState& s = state();
    std::lock_guard lock(s.lock);
    // Out-of-range indexes and requests that change nothing return before anything is written. The
    // check is against the live bits, so turning on a cheat that the command line already turned
    // on stores nothing.
    if (!cheats_available(index) || on == cheat_is_on(index)) return;
    uint32_t bit = 1u << index;
    if (on) {
        s.live_bits.fetch_or(bit);
        s.stored_bits.fetch_or(bit);
    } else {
        // Turning a cheat off clears it from the file's bits as well as from the live ones.
        s.live_bits.fetch_and(~bit);
        s.stored_bits.fetch_and(~bit);
    }
    // save_cheats_cfg runs under the lock taken above.
    save_cheats_cfg();
    refresh_crash_line(s);
    std::string now_on = describe_cheats_on();
    std::printf("[vurk] cheats: %s %s (now on: %s)\n", cheat_table[index].key, on ? "on" : "off",
                now_on.empty() ? "none" : now_on.c_str());
    std::fflush(stdout);
}

bool cheat_is_on(int index) {
    // Any index from 0 to 31 is read from the live bits; the bits past the table are never set.
    if (index < 0 || index >= 32) return false;
    return (state().live_bits.load() >> index) & 1u;
}

CheatInfo cheat_info(int index) { return cheat_table[index]; }

const char* cheat_description(int index) {
    if (index < 0 || index >= cheat_count) return "";
    return cheat_descriptions[index];
}

bool cheats_available(int index) { return index >= 0 && index < cheat_count; }

std::string describe_cheats_on() {
    std::string text;
    uint32_t bits = state().live_bits.load();
    for (int i = 0; i < cheat_count; ++i) {
        if (!((bits >> i) & 1u)) continue;
        if (!text.empty()) text += ", ";
        text += cheat_table[i].key;
    }
    return text;
}

// The loop starts at index 1, so unlock_levels has no count here; the result is "key:hits" pairs
// joined by commas, with no spaces.
std::string describe_cheats_for_ctl() {
    std::string text;
    for (int i = 1; i < cheat_count; ++i) {
        if (!text.empty()) text += ",";
        text += std::string(cheat_table[i].key) + ":" + std::to_string(state().hits[i].load());
    }
    return text;
}

const char* cheats_crash_line() {
    CheatState& s = state();
    return s.crash_lines[s.published.load()];
}

uint64_t cheat_hits(int index) { return cheats_available(index) ? state().hits[index].load() : 0; }

}  // namespace vurk

// The code in r4 picks the cheat: 3 gives skip_to_restart, 5 gives perfect_balance, 6 gives
// always_special and 10 gives slow_motion. Any other code gets 0, and so does unlock_levels, which
// no code reaches. A hit is counted only when the cheat is on, and the result is 1 or 0.
int vurk_cheat_is_on(uint8_t*, recomp_context* ctx) {
    int cheat;
    switch (static_cast<uint32_t>(ctx->r4)) {
        case 3: cheat = 3; break;
        case 5: cheat = 1; break;
        case 6: cheat = 4; break;
        case 10: cheat = 2; break;
        default: return 0;
    }
    if (!vurk::cheat_is_on(cheat)) return 0;
    vurk::state().hits[cheat].fetch_add(1);
    return 1;
}
