/*
 * Reads [[route]] tables from a TOML config into Route records and turns each route into generated
 * text attached to a Function. k_slots is filled at compile time from the VURK_HOST_FUNCTIONS
 * list, so slot names and calling forms come from the ABI header alone. k_forms pairs each form
 * keyword with the calling form its slot must have. parse_routes validates the routes, and
 * apply_route writes the function's -1 opening insertion and possibly before_return and stubbed.
 * host_table_declarations supplies the header text the generated calls need.
 */
#include "routes.h"

#include <array>
#include <fmt/format.h>
#include <string_view>

#include "builder/game_abi.h"

namespace Mipsgen {
namespace {

struct Slot {
    const char* name;
    const char* form;
};

// Every slot's name and calling form, straight from the game ABI's own list.
constexpr std::array<Slot, VURK_HOST_FUNCTION_COUNT> k_slots = [] {
    std::array<Slot, VURK_HOST_FUNCTION_COUNT> slots{};
// Each list entry stores its name and form as stringized literals at the index given by its slot
// number.
#define MIPSGEN_SLOT_(slot, name, form) slots[slot] = Slot{#name, #form};
    VURK_HOST_FUNCTIONS(MIPSGEN_SLOT_)
#undef MIPSGEN_SLOT_
    return slots;
}();

struct FormRule {
    std::string_view name;
    RouteForm form;
    // Compared as text against k_slots[slot].form when a route is checked.
    std::string_view slot_form;  // the calling form the route's slot must have
};

constexpr FormRule k_forms[] = {
    {"replace", RouteForm::replace, "game"},
    {"replace_method", RouteForm::replace_method, "method"},
    {"hook_done", RouteForm::hook_done, "game"},
    {"hook_answer", RouteForm::hook_answer, "answer"},
    {"notify", RouteForm::notify, "game"},
    {"around", RouteForm::around, "game"},
    {"pause", RouteForm::pause, "pause"},
};

// Accepts a non-empty ASCII identifier that does not start with a digit, so "_x1" passes while
// "1x" and "a-b" fail.
bool is_identifier(std::string_view s) {
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// Builds a VURK_HOST_CALL expression from the slot's name and form and applies args to it. slot
// must be below VURK_HOST_FUNCTION_COUNT, which parse_routes enforces.
std::string call(uint32_t slot, std::string_view args) {
    return fmt::format("VURK_HOST_CALL(vurk_host_table, {}, {})({})", k_slots[slot].name, k_slots[slot].form, args);
}

} // namespace

// A missing route key yields true with no routes added. Parsing stops at the first bad entry, with
// error naming its 1-based position, and routes appended before it stay in the vector.
bool parse_routes(const toml::table& config, const std::string& where, std::vector<Route>& routes, std::string& error) {
    const toml::node* node = config.get("route");
    if (node == nullptr) return true;
    const toml::array* list = node->as_array();
    if (list == nullptr) {
        error = where + ": route must be an array of tables ([[route]])";
        return false;
    }
    for (size_t i = 0; i < list->size(); ++i) {
        const toml::table* block = (*list)[i].as_table();
        const std::string at = fmt::format("{}: route {}", where, i + 1);
        if (block == nullptr) {
            error = at + " is not a table";
            return false;
        }
        const toml::node_view<const toml::node> r{block};
        Route route;
        route.function = r["function"].value_or(std::string());
        if (!is_identifier(route.function)) {
            error = at + ": function must name a game function";
            return false;
        }
        const std::string where_fn = fmt::format("{} ({})", at, route.function);
        auto slot_of = [&](const char* key, uint32_t& out) {
            // The key must hold an integer from 0 to VURK_HOST_FUNCTION_COUNT - 1; a missing or
            // non-integer value fails the same way.
            const auto value = r[key].value<int64_t>();
            if (!value || *value < 0 || *value >= int64_t{VURK_HOST_FUNCTION_COUNT}) {
                error = fmt::format("{}: {} must be a slot from 0 to {}", where_fn, key, VURK_HOST_FUNCTION_COUNT - 1);
                return false;
            }
            out = static_cast<uint32_t>(*value);
            return true;
        };
        if (!slot_of("slot", route.slot)) return false;
        const std::string form = r["form"].value_or(std::string());
        const FormRule* rule = nullptr;
        // A missing form reads as the empty string and matches no rule, so it reports as an
        // unknown form.
        for (const FormRule& f : k_forms)
            if (f.name == form) rule = &f;
        if (rule == nullptr) {
            error = fmt::format("{}: unknown form \"{}\"", where_fn, form);
            return false;
        }
        route.form = rule->form;
        // The slot's calling form must equal the one the chosen form requires; on a mismatch the
        // error names both forms and the slot.
        auto fits = [&](uint32_t slot) {
            if (rule->slot_form == k_slots[slot].form) return true;
            error = fmt::format("{}: form {} needs a slot of calling form {}, but slot {} ({}) has form {}", where_fn,
                                rule->name, rule->slot_form, slot, k_slots[slot].name, k_slots[slot].form);
            return false;
        };
        if (!fits(route.slot)) return false;
        // A method of 1 or 2 is required for replace_method and rejected for every other form;
        // end_slot likewise belongs to around only.
        if (route.form == RouteForm::replace_method) {
            const auto method = r["method"].value<int64_t>();
            if (!method || (*method != 1 && *method != 2)) {
                error = where_fn + ": replace_method needs method = 1 or 2";
                return false;
            }
            route.method = static_cast<uint32_t>(*method);
        } else if (r["method"]) {
            error = where_fn + ": method belongs to form replace_method only";
            return false;
        }
        if (route.form == RouteForm::around) {
            if (!slot_of("end_slot", route.end_slot) || !fits(route.end_slot)) return false;
        } else if (r["end_slot"]) {
            error = where_fn + ": end_slot belongs to form around only";
            return false;
        }
        // Duplicates are checked against everything already in routes, including routes from
        // earlier calls.
        for (const Route& other : routes) {
            if (other.function == route.function) {
                error = where_fn + ": the function has a route already";
                return false;
            }
        }
        routes.push_back(std::move(route));
    }
    return true;
}

// operator[] creates the -1 opening insertion when absent and overwrites any text already there.
// replace, replace_method and pause set stubbed, so the recompiled function is just the host call.
void apply_route(const Route& route, Function& f) {
    std::string& open = f.insertions[-1];
    switch (route.form) {
    case RouteForm::replace:
        open = call(route.slot, "rdram, ctx") + ";";
        f.stubbed = true;
        break;
    case RouteForm::replace_method:
        open = call(route.slot, fmt::format("rdram, ctx, {}", route.method)) + ";";
        f.stubbed = true;
        break;
    case RouteForm::pause:
        open = call(route.slot, "rdram") + ";";
        f.stubbed = true;
        break;
    // When v0 (ctx->r2) is nonzero after the call, the function returns at once; otherwise the
    // game body runs.
    case RouteForm::hook_done:
        // The host leaves the routine's result in v0 when it did the work, 0 when it did not.
        open = call(route.slot, "rdram, ctx") + "; if (ctx->r2 != 0) return;";
        break;
    // A nonzero answer is sign-extended to 64 bits into r2 and the function returns; zero falls
    // through to the game body.
    case RouteForm::hook_answer:
        open = "{ int32_t answer = " + call(route.slot, "rdram, ctx") +
               "; if (answer != 0) { ctx->r2 = (gpr)(int64_t)answer; return; } }";
        break;
    case RouteForm::notify:
        open = call(route.slot, "rdram, ctx") + ";";
        break;
    // The start slot runs at entry and the end slot is stored in before_return, to run before the
    // function returns.
    case RouteForm::around:
        open = call(route.slot, "rdram, ctx") + ";";
        f.before_return = call(route.end_slot, "rdram, ctx") + ";";
        break;
    }
}

// Declares the host table pointer that every VURK_HOST_CALL built by call reads.
std::string host_table_declarations() {
    return "/* Routed functions call the host through its table; the game library's glue sets it. */\n"
           "#include \"builder/game_abi.h\"\n"
           "extern const vurk_host_function* vurk_host_table;\n\n";
}

} // namespace Mipsgen
