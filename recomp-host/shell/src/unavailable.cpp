/*
 * Lists the features this build lacks and reports them on stderr: options are matched by name,
 * environment entries by whether they are set, and hook notices print once per entry. Each entry
 * in unavailable_list has an atomic flag at the same index in said(), which makes
 * say_unavailable_once print at most once even when several threads call it.
 */
#include "shell/unavailable.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace vurk {
namespace {

constexpr size_t entry_count = std::size(unavailable_list);

// A function-local static: the flags are built zeroed on first use, one per list entry.
std::array<std::atomic<bool>, entry_count>& said() {
    static std::array<std::atomic<bool>, entry_count> flags{};
    return flags;
}

}  // namespace

std::span<const Unavailable> unavailable_features() { return unavailable_list; }

bool option_unavailable(std::string_view argument) {
    return find_unavailable(argument, UnavailableKind::option) != nullptr ||
           find_unavailable(argument, UnavailableKind::value_option) != nullptr;
}

void say_unavailable(std::string_view name) {
    std::fprintf(stderr, "[vurk] %.*s: not available in this build\n", static_cast<int>(name.size()), name.data());
    std::fflush(stderr);
}

void say_unavailable_once(const Unavailable& entry) {
    // The entry's index comes from its offset in the list; an index past the end is ignored.
    const auto index = static_cast<size_t>(&entry - unavailable_list);
    if (index >= entry_count) return;
    std::atomic<bool>& flag = said()[index];
    // Hooks run every frame: a plain load keeps the common case free of a locked write.
    if (flag.load(std::memory_order_relaxed) || flag.exchange(true)) return;
    // Only the caller whose exchange found false gets here, so a race prints a single line.
    say_unavailable(entry.name);
}

const Unavailable* first_unavailable_environment() {
    for (const Unavailable& entry : unavailable_list) {
        if (entry.kind != UnavailableKind::environment) continue;
        // Only environment entries are checked, in list order; the first one that is set, with any
        // value, is returned.
        if (std::getenv(std::string(entry.name).c_str()) != nullptr) return &entry;
    }
    return nullptr;
}

}  // namespace vurk
