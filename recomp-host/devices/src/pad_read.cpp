/*
 * Answers the game's pad reads for two ports from the state that the per-frame update publishes.
 * read_pad takes a port's snapshot, settles a pad button that is bound to both B and C-right,
 * mixes scripted input into port 0, and, while the name entry screen is running, turns the stick
 * into D-pad presses. The name entry screen is tracked by a VI-counter stamp that
 * note_name_entry_screen refreshes and that name_entry_active lets lapse a few VIs later. Counters
 * and the last buttons seen are kept in atomics for describe_input_state, and reset_pad_reads
 * clears them.
 */
#include <atomic>
#include <cstdio>

#include "devices/host_links.h"
#include "devices/input.h"
#include "devices/pad_read.h"
#include "host_links.h"
#include "pad_state.h"

namespace vurk {
namespace {

constexpr uint16_t kB = 0x4000, kCRight = 0x0001;
constexpr uint16_t kDUp = 0x0800, kDDown = 0x0400, kDLeft = 0x0200, kDRight = 0x0100;

// last and last2 hold the buttons of ports 0 and 1 after the B/C-right step but before scripted
// input; name_entry_stamp is the VI count plus one at the last note, and 0 means none since the
// reset.
struct PadReadStats {
    std::atomic<uint64_t> b_dropped{0};
    std::atomic<uint64_t> cr_dropped{0};
    std::atomic<uint32_t> last{0};
    std::atomic<uint32_t> last2{0};
    std::atomic<uint64_t> name_entry_stamp{0};
};
PadReadStats g_stats;

}  // namespace

void reset_pad_reads() {
    g_stats.b_dropped = 0;
    g_stats.cr_dropped = 0;
    g_stats.last = 0;
    g_stats.last2 = 0;
    g_stats.name_entry_stamp = 0;
}

bool read_pad(int port, uint16_t& buttons, float& stick_x, float& stick_y) {
    buttons = 0;
    stick_x = stick_y = 0.0f;
    // Only ports 0 and 1 exist; any other port reads as absent, with everything zeroed.
    if (port < 0 || port > 1) return false;

    // Screens that listen to either controller must answer the one pad outside a run.
    if (port == 1 && !game_run_active() && !published_port_state(1).connected) {
        // Port 0 never takes this branch, so the recursion ends after one step, and that read
        // counts as a port-0 read.
        read_pad(0, buttons, stick_x, stick_y);
        g_stats.last2 = buttons;
        return true;
    }

    PortState state;
    if (!take_port_state(static_cast<unsigned>(port), state)) {
        if (port == 1) g_stats.last2 = 0;
        return false;
    }
    buttons = state.buttons;
    stick_x = state.stick_x;
    stick_y = state.stick_y;

    // One pad button on both B and C-right: grab while skating, back everywhere else.
    if (shared_binding_flag() && (buttons & kB) && (buttons & kCRight)) {
        if (links::in_3d_view() && game_run_active()) {
            // Clears B (0x4000) and keeps C-right; the drop counters track port 0 only.
            buttons &= 0xBFFF;
            if (port == 0) ++g_stats.b_dropped;
        } else {
            // Clears C-right (0x0001) and keeps B.
            buttons &= 0xFFFE;
            if (port == 0) ++g_stats.cr_dropped;
        }
    }

    if (port == 1) {
        g_stats.last2 = buttons;
    } else {
        g_stats.last = buttons;
        // Scripted buttons are added on top of the pad, and a nonzero scripted stick axis replaces
        // the pad's value on that axis.
        const ScriptedPadState s = scripted_pad_state();
        buttons |= s.buttons;
        if (s.stick_x != 0.0f) stick_x = s.stick_x;
        if (s.stick_y != 0.0f) stick_y = s.stick_y;
    }

    // Each axis past ±0.5 adds one direction; up and down exclude each other, but the two axes
    // combine, so a stick at (0.6, 0.6) adds both up and right.
    if (name_entry_active()) {
        if (stick_y >= 0.5f)
            buttons |= kDUp;
        else if (stick_y <= -0.5f)
            buttons |= kDDown;
        if (stick_x >= 0.5f)
            buttons |= kDRight;
        else if (stick_x <= -0.5f)
            buttons |= kDLeft;
    }
    return true;
}

bool port_connected(int port) {
    if (port == 0) return true;
    if (port == 1) return published_port_state(1).connected != 0;
    return false;
}

std::string describe_input_state() {
    char text[200];
    std::snprintf(text, sizeof text, "in3d=%d in_control=%d b_dropped=%llu cr_dropped=%llu last=0x%04X last2=0x%04X",
                  links::in_3d_view() ? 1 : 0, game_run_active() ? 1 : 0,
                  static_cast<unsigned long long>(g_stats.b_dropped.load()),
                  static_cast<unsigned long long>(g_stats.cr_dropped.load()), g_stats.last.load(),
                  g_stats.last2.load());
    return text;
}

void note_name_entry_screen() {
    // Storing the count plus one keeps the stamp nonzero even at VI 0, and the message prints only
    // on the first note after a reset.
    if (g_stats.name_entry_stamp.exchange(links::vi_counter() + 1) == 0) {
        std::printf("[vurk] name entry screen is running: the left stick / arrow keys act as the D-pad there\n");
        std::fflush(stdout);
    }
}

bool name_entry_active() {
    const uint64_t stamp = g_stats.name_entry_stamp.load();
    // Active through four VIs past the stamp: a note at VI 100 stores 101, so the screen counts as
    // running up to VI 105 unless another note renews it.
    return stamp != 0 && links::vi_counter() <= stamp + 4;
}

}  // namespace vurk
