/*
 * Activates one release's code class. It looks up the class's linked payload and symbol table,
 * registers the payload's recompiled sections with the runtime, and records each function's
 * address for crash reports. The active release and its symbols live in two atomics that the
 * accessors read from any thread. Only one code class can be active per process: a later release
 * of the same class only swaps the active record, and every failure ends the process with
 * activation_failed.
 */
#include "shell/activation.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "platform/exit.h"
#include "recomp/sections.h"
#include "rom/payload.h"
#include "rom/release.h"
#include "rom/symbols.h"
#include "shell/host_options.h"
#include "shell/crash.h"

namespace vurk {
namespace {

std::atomic<const VersionInfo*> g_active{nullptr};
std::atomic<const GameSymbolAddresses*> g_symbols{nullptr};

[[noreturn]] void refuse() {
    platform::end_process(ExitCode::activation_failed);
}

}  // namespace

void activate_code_class(const VersionInfo& row) {
    const CodeClassPayload* payload = find_payload(row.code_class);
    if (payload == nullptr) {
        std::fprintf(stderr, "[vurk] no payload for code class %s linked into this build (tools/gen.py Mipsgen %s)\n",
                     row.code_class, row.code_class);
        refuse();
    }
    const GameSymbolAddresses* symbols = symbol_addresses_for_class(row.code_class);
    if (symbols == nullptr) {
        std::fprintf(stderr, "[vurk] no symbol table for code class %s\n", row.code_class);
        refuse();
    }
    // Already active: the same row does nothing, another row of the same class becomes the active
    // record without registering sections again, and a different class is refused.
    if (const VersionInfo* active = g_active.load()) {
        if (active == &row) return;
        if (std::strcmp(active->code_class, row.code_class) != 0) {
            std::fprintf(stderr, "[vurk] activate(%s): code class %s is already active; one class per process\n", row.id,
                         active->code_class);
            refuse();
        }
        g_active.store(&row);
        return;
    }

    // The slot count is one past the highest section index, not the number of sections: sections
    // with indexes 0, 2 and 5 give 6 slots.
    auto* sections = static_cast<recomp::SectionTableEntry*>(payload->sections);
    uint64_t slots = 0;
    for (uint64_t i = 0; i < payload->section_count; ++i) {
        const recomp::SectionTableEntry& section = sections[i];
        slots = std::max(slots, section.index + 1);
        for (uint64_t f = 0; f < section.func_count; ++f) {
            // Each recompiled function's host address is paired with its game address, the
            // section's vram plus the function's offset; the list is sorted once, after all
            // sections are in.
            add_crash_symbol(reinterpret_cast<const void*>(section.funcs[f].func),
                                   section.vram + section.funcs[f].offset);
        }
    }
    sort_crash_symbols();
    recomp::register_section_tables({sections, payload->section_count, slots},
                                    {payload->overlay_index, payload->overlay_index_count});
    g_symbols.store(symbols);
    // g_active is stored after g_symbols, so a thread that loads a non-null active version and
    // then the symbols gets this class's table.
    g_active.store(&row);
}

const VersionInfo* active_version() { return g_active.load(); }
const VersionInfo* active_version_record() { return g_active.load(); }
const GameSymbolAddresses* active_symbol_addresses() { return g_symbols.load(); }

int current_tv_type() {
    // A tv_override of 0 or more wins; otherwise the active release's TV type is used, and 0
    // before any activation.
    if (host_options().tv_override >= 0) return host_options().tv_override;
    const VersionInfo* active = g_active.load();
    return active != nullptr ? static_cast<int>(active->tv_type) : 0;
}

}  // namespace vurk
