/*
 * Changes one input's key or pad binding slot, or resets an input to its base preset, while
 * keeping the other inputs' bindings consistent. An input's binding list mixes keys and controller
 * entries, and slot n of a class is the nth entry of that class in list order. Both operations
 * work under the controls-state lock. When a binding is taken from another input, that input
 * receives the displaced binding or loses the entry. The preset name and conflicts are then
 * recomputed, and the config is saved after the lock is released. Each result carries a
 * machine-readable message and a sentence for the user.
 */
#include <algorithm>
#include <cstdio>

#include "controls_state.h"

namespace vurk {
namespace {

bool is_key(const InputBinding& b) { return b.kind == kBindKey; }

// Lists the indices of one class's entries in list order, so slot n sits at positions[n]. For [key
// A, pad X, key B], the keys give {0, 2}, so key slot 1 is index 2.
std::vector<size_t> slot_positions(const InputBindingList& list, bool keys) {
    std::vector<size_t> out;
    for (size_t i = 0; i < list.size(); ++i)
        if (is_key(list[i]) == keys) out.push_back(i);
    return out;
}

// Returns the first index whose entry is equal by binding_equals, or -1.
long find_binding(const InputBindingList& list, const InputBinding& b) {
    for (size_t i = 0; i < list.size(); ++i)
        if (binding_equals(list[i], b)) return static_cast<long>(i);
    return -1;
}

// A slot that was empty is filled right after the last binding of its class.
void insert_in_class(InputBindingList& list, const InputBinding& b) {
    const bool keys = is_key(b);
    for (size_t i = list.size(); i-- > 0;) {
        if (is_key(list[i]) == keys) {
            list.insert(list.begin() + static_cast<long>(i) + 1, b);
            return;
        }
    }
    list.push_back(b);
}

std::string join(const std::vector<std::string>& parts, const char* sep, const char* empty) {
    if (parts.empty()) return empty;
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
    return out;
}

std::string with_notes(std::string detail, const std::vector<std::string>& notes) {
    if (!notes.empty()) detail += " (" + join(notes, "; ", "") + ")";
    return detail;
}

void log_result(const std::string& message) {
    // Skipping three characters drops the leading "ok " that both logged messages start with.
    std::printf("[vurk] input: %s\n", message.c_str() + 3);
    std::fflush(stdout);
}

}  // namespace

BindResult rebind_input(unsigned index, bool keyboard_slot, unsigned slot, const std::string& field) {
    // Each input has two slots per class, 0 and 1.
    if (index >= kInputCount || slot > 1) return {false, "err rebind: no such input or slot", ""};
    InputBinding nb;
    if (!parse_binding_field(field, nb)) return {false, "err rebind: bad field " + field, ""};
    // kBindNone clears the slot and is accepted for either class. Any other binding must be of the
    // slot's class.
    if (nb.kind != kBindNone && is_key(nb) != keyboard_slot)
        return {false, "err rebind: " + field + " is not a " + (keyboard_slot ? "key" : "controller input"), ""};

    const std::string slot_name = input_key_name(index) + (keyboard_slot ? " key " : " pad ") + std::to_string(slot);
    const std::string label = input_label_text(index);
    std::string detail;
    std::vector<std::string> swapped;
    bool backup_due = false;

    ControlsState& st = controls_state();
    {
        std::lock_guard guard(st.lock);
        InputBindingList& list = st.bindings[index];
        const std::vector<size_t> positions = slot_positions(list, keyboard_slot);
        // has_old is false when the class has fewer than slot + 1 entries. A new binding is then
        // added after the class's last entry instead of at a slot position. For example, slot 1
        // with a single key is treated this way.
        const bool has_old = slot < positions.size();
        const InputBinding old = has_old ? list[positions[slot]] : InputBinding{};

        // Binding a slot to what it already holds returns before any change, backup or save.
        if (nb.kind != kBindNone && has_old && binding_equals(old, nb)) {
            return {true, "ok rebind " + slot_name + " " + format_binding_field(nb.kind, nb.code) + " unchanged",
                    label + ": " + describe_binding(nb) + " (unchanged)"};
        }

        if (nb.kind == kBindNone) {
            if (has_old) list.erase(list.begin() + static_cast<long>(positions[slot]));
            detail = label + ": " + (keyboard_slot ? "key " : "controller button ") + std::to_string(slot + 1) +
                     " cleared";
        } else {
            std::vector<std::string> notes;
            const long own = find_binding(list, nb);
            // The binding is already on this input at another position. If the slot was filled,
            // the two entries swap so the input keeps both; if the slot was empty, the binding
            // moves to the end of its class.
            if (own >= 0) {
                if (has_old) {
                    std::swap(list[static_cast<size_t>(own)], list[positions[slot]]);
                } else {
                    list.erase(list.begin() + own);
                    insert_in_class(list, nb);
                }
            } else {
                // Other inputs holding the binding either may share it and keep it with a note, or
                // give it up. An input that gives it up receives this slot's old binding in that
                // place, unless it already holds that one, in which case the entry is removed.
                // Each input that gave it up is named in swapped.
                for (unsigned j = 0; j < kInputCount; ++j) {
                    if (j == index) continue;
                    InputBindingList& other = st.bindings[j];
                    const long at = find_binding(other, nb);
                    if (at < 0) continue;
                    if (may_share_binding(index, j)) {
                        notes.push_back("also " + input_label_text(j));
                        continue;
                    }
                    if (has_old && find_binding(other, old) < 0) {
                        other[static_cast<size_t>(at)] = old;
                        notes.push_back(input_label_text(j) + " is now " + describe_binding(old));
                    } else {
                        other.erase(other.begin() + at);
                        notes.push_back(input_label_text(j) + " lost it");
                    }
                    swapped.push_back(input_key_name(j));
                }
                if (has_old)
                    list[positions[slot]] = nb;
                else
                    insert_in_class(list, nb);
            }
            detail = with_notes(label + ": " + describe_binding(nb), notes);
        }

        // Done after every change and still under the lock, so the preset name and the conflict
        // marks always match the bindings.
        st.preset_name = detect_preset_name(st.bindings);
        update_binding_conflicts();
        // Only the first change that reaches here schedules the backup. The flag is set under the
        // lock, so no later rebind repeats it. The copy is made before save_controls_cfg writes
        // this change.
        if (!st.rebind_backup_done) {
            backup_due = true;
            st.rebind_backup_done = true;
        }
    }

    if (backup_due) {
        std::filesystem::path backup = st.path;
        backup += ".bak";
        backup_controls_cfg(backup, true);
    }
    const bool saved = save_controls_cfg();
    BindResult result{true,
                      "ok rebind " + slot_name + " " + format_binding_field(nb.kind, nb.code) + " swapped=" +
                          join(swapped, ",", "-") + " preset=" + current_controls_preset() +
                          " saved=" + (saved ? "1" : "0"),
                      detail};
    log_result(result.message);
    return result;
}

// Restores one input's list from its base preset. Bindings the input drops go to other non-sharing
// inputs that lose one of the target bindings to it. No backup is made, and the message does not
// report whether the save succeeded.
BindResult reset_bindings(unsigned index) {
    if (index >= kInputCount) return {false, "err reset: no such input", ""};

    ControlsState& st = controls_state();
    std::string base_name;
    std::vector<std::string> notes, swapped;
    {
        std::lock_guard guard(st.lock);
        base_name = controls_preset_name(st.base_preset);
        BindingSet base;
        build_controls_preset(st.base_preset, base);
        const InputBindingList& target = base[index];
        InputBindingList& list = st.bindings[index];

        InputBindingList to_remove;
        // to_remove starts as the input's bindings that the base list lacks. These are the
        // candidates to hand out.
        for (const InputBinding& b : list)
            if (find_binding(target, b) < 0) to_remove.push_back(b);

        for (const InputBinding& y : target) {
            // Target bindings the input already holds take nothing from anyone.
            if (find_binding(list, y) >= 0) continue;
            for (unsigned j = 0; j < kInputCount; ++j) {
                if (j == index || may_share_binding(index, j)) continue;
                InputBindingList& other = st.bindings[j];
                const long at = find_binding(other, y);
                if (at < 0) continue;
                long pick = -1;
                // The chosen candidate has y's class and is not already held by input j. A
                // candidate that input j's own base list has is preferred; otherwise the first
                // eligible one is used. For example, if A drops keys Q and W to take key Z from B,
                // and B's base has W, then B gets W; otherwise B gets Q.
                for (size_t r = 0; r < to_remove.size(); ++r) {
                    const InputBinding& cand = to_remove[r];
                    if (is_key(cand) != is_key(y) || find_binding(other, cand) >= 0) continue;
                    if (pick < 0) pick = static_cast<long>(r);
                    if (find_binding(base[j], cand) >= 0) {
                        pick = static_cast<long>(r);
                        break;
                    }
                }
                if (pick >= 0) {
                    const InputBinding replacement = to_remove[static_cast<size_t>(pick)];
                    other[static_cast<size_t>(at)] = replacement;
                    // Each dropped binding goes to at most one other input.
                    to_remove.erase(to_remove.begin() + pick);
                    notes.push_back(input_label_text(j) + " is now " + describe_binding(replacement));
                } else {
                    other.erase(other.begin() + at);
                    notes.push_back(input_label_text(j) + " lost " + describe_binding(y));
                }
                swapped.push_back(input_key_name(j));
            }
        }
        // The input's whole list is replaced, in the base preset's order.
        list = target;
        st.preset_name = detect_preset_name(st.bindings);
        update_binding_conflicts();
    }
    save_controls_cfg();

    BindResult result{true,
                      "ok reset " + input_key_name(index) + " to " + base_name + " swapped=" +
                          join(swapped, ",", "-") + " preset=" + current_controls_preset(),
                      with_notes(input_label_text(index) + ": back to the " +
                                     (base_name == "n64" ? "N64 layout" : "face-button layout"),
                                 notes)};
    log_result(result.message);
    return result;
}

}  // namespace vurk
