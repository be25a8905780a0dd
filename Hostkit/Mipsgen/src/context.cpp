/*
 * Keeps the registries a recompilation run fills in: dependencies, their imports and events,
 * callbacks, and event symbols. Each entry gets the index of its slot in a vector, and name maps
 * point back to those indices. Per-dependency maps are vectors kept the same length as
 * `dependency_ids`. `find_function_for_call` resolves a call's target address to a known function,
 * preferring the caller's own section.
 */
#include "mipsgen/context.h"

namespace Mipsgen {

// A repeated id is ignored. Otherwise the two per-dependency map vectors grow by one, so a later
// `add_import` or `add_dependency_event` with this index has a map to use.
void Context::add_dependency(const std::string& id) {
    if (dependency_index_by_id.contains(id)) return;
    dependency_index_by_id.emplace(id, dependency_ids.size());
    dependency_ids.push_back(id);
    dependency_event_index_by_name.emplace_back();
    import_index_by_name.emplace_back();
}

// There is no check on `dependency_index`, so `add_dependency` must come first. A repeated name
// repoints the map to the newest import, but both stay in `imports`.
void Context::add_import(std::string name, uint64_t dependency_index) {
    import_index_by_name[dependency_index][name] = imports.size();
    imports.push_back(ImportSymbol{BaseSymbol{std::move(name), SECTION_IMPORT, 0, true}, dependency_index});
}

// Returns false only for an unknown dependency. A name already registered for that dependency
// returns its existing index instead of adding a duplicate.
bool Context::add_dependency_event(const std::string& name, uint64_t dependency_index, uint64_t& out_index) {
    if (dependency_index >= dependency_ids.size()) return false;
    auto& by_name = dependency_event_index_by_name[dependency_index];
    if (auto it = by_name.find(name); it != by_name.end()) {
        out_index = it->second;
        return true;
    }
    out_index = dependency_events.size();
    dependency_events.push_back(DependencyEvent{dependency_index, name});
    by_name.emplace(name, out_index);
    return true;
}

// Appends unconditionally; the result is always true.
bool Context::add_callback(uint64_t dependency_event_index, uint64_t function_index) {
    callbacks.push_back(Callback{function_index, dependency_event_index});
    return true;
}

// A repeated name rebinds `symbols_by_name` to the newest event, but earlier entries remain in
// `events`.
void Context::add_event_symbol(const std::string& name) {
    symbols_by_name[name] = SymbolRef{SECTION_EVENT, events.size()};
    events.push_back(EventSymbol{BaseSymbol{name, SECTION_EVENT, 0, true}});
}

// Returns `Ambiguous` outright when `lookup_all_calls` is set. A function in section `s` wins at
// once. Otherwise, functions from relocatable sections are dropped. A target inside `s`'s own
// range with no match there gives `InsideSection`, and exactly one remaining candidate gives
// `Found`.
CallTarget Context::find_function_for_call(uint16_t s, uint32_t t, size_t& out) const {
    if (lookup_all_calls) return CallTarget::Ambiguous;
    bool inside = false;
    if (s < sections.size()) {
        const Section& sec = sections[s];
        // The end is computed in 64 bits, so a section whose `vram` + `size` passes 2^32 does not
        // wrap and exclude every address.
        inside = t >= sec.vram && static_cast<uint64_t>(t) < static_cast<uint64_t>(sec.vram) + sec.size;
    }
    auto it = functions_at_vram.find(t);
    if (it == functions_at_vram.end()) return inside ? CallTarget::InsideSection : CallTarget::None;

    // Reused per thread so that a lookup allocates nothing once the list has grown.
    thread_local std::vector<size_t> candidates;
    candidates.clear();
    for (size_t index : it->second) {
        const Function& fn = functions[index];
        // Functions with no words are skipped unless the top byte of their address is 0x8F.
        if (fn.words.empty() && (fn.vram >> 24) != 0x8F) continue;
        if (fn.section_index == s) {
            out = index;
            return CallTarget::Found;
        }
        if (fn.section_index < sections.size() && sections[fn.section_index].relocatable) continue;
        candidates.push_back(index);
    }
    if (inside) return CallTarget::InsideSection;
    if (candidates.empty()) return CallTarget::None;
    if (candidates.size() == 1) {
        out = candidates.front();
        return CallTarget::Found;
    }
    return CallTarget::Ambiguous;
}

} // namespace Mipsgen
