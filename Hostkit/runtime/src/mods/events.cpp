/*
 * Keeps, for each event index, the list of mod functions to call when the guest triggers that
 * event. resize_event_callbacks sizes the table, add_event_callback fills it, sort_event_callbacks
 * puts each list into mod order, and clear_event_callbacks empties it. recomp_trigger_event then
 * calls each function of one list in turn.
 */
#include "mods/events.h"

#include "mods/context_copy.h"
#include "mods/mod_context.h"
#include "osemu/errors.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace recomp::mods {

namespace {

struct EventCallback {
    size_t mod_index;
    recomp_func_t* function;
};

std::vector<std::vector<EventCallback>>& event_callbacks() {
    static std::vector<std::vector<EventCallback>> table;
    return table;
}

}  // namespace

void resize_event_callbacks(size_t count) { event_callbacks().resize(count); }

void add_event_callback(size_t event_index, size_t mod_index, recomp_func_t* function) {
    // The index is not checked, so resize_event_callbacks must already have made event_index a
    // valid slot.
    event_callbacks()[event_index].push_back({mod_index, function});
}

void sort_event_callbacks(const ModContext& context) {
    for (auto& callbacks : event_callbacks()) {
        std::sort(callbacks.begin(), callbacks.end(), [&](const EventCallback& a, const EventCallback& b) {
            return context.get_mod_order_index(a.mod_index) < context.get_mod_order_index(b.mod_index);
        });
    }
}

void clear_event_callbacks() {
    event_callbacks().clear();
    // shrink_to_fit also gives back the table's memory, not just its entries.
    event_callbacks().shrink_to_fit();
}

size_t num_event_callback_lists() { return event_callbacks().size(); }

void recomp_trigger_event(uint8_t* rdram, recomp_context* ctx, uint32_t event_index) {
    const auto& table = event_callbacks();
    // An index past the table ends the process after printing the error and showing a message box.
    if (event_index >= table.size()) {
        std::printf("Event %u triggered, but only %zu events have been registered!\n", event_index, table.size());
        std::fflush(stdout);
        osemu::message_box("Encountered an error with loaded mods: event index out of bounds");
        quick_exit_with_status("mod_events", __LINE__, "recomp_trigger_event", 1);
    }
    const auto& callbacks = table[event_index];
    if (callbacks.empty()) return;
    recomp_context kept;
    // Each callback starts from the caller's registers, and the caller gets them back unchanged
    // after the last one.
    copy_context(kept, *ctx);
    for (const EventCallback& callback : callbacks) {
        callback.function(rdram, ctx);
        copy_context(*ctx, kept);
    }
}

}  // namespace recomp::mods
