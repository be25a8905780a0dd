#include "builder/loader.h"

#include <vector>

#include "builder/game_abi.h"
#include "platform/library.h"
#include "platform/paths.h"
#include "recomp/sections.h"
#include "rom/payload.h"

namespace vurk {
namespace {

struct LoaderState {
    const GameDescriptor* descriptor = nullptr;
    std::vector<FrontEndOverlayRow> rows;
    CodeClassPayload payload;
};

LoaderState& state() {
    static LoaderState s;
    return s;
}

bool fits_this_host(const GameDescriptor* d) {
    return d != nullptr && d->abi == VURK_GAME_ABI_VERSION && d->size == VURK_GAME_DESCRIPTOR_SIZE &&
           d->code_class != nullptr;
}

}  // namespace

std::string game_library_path(std::string_view code_class) {
    return "vurk2_game_" + std::string(code_class) + "." + platform::shared_library_extension();
}

bool load_game_library(const std::filesystem::path& library, std::string_view code_class, HostFunctionTable host,
                       std::string& error) {
    const std::string p = platform::path_to_utf8(library);
    // The library would call through every slot it was promised.
    if (host.size() != VURK_HOST_FUNCTION_COUNT) {
        error = "cannot load " + p + ": the host function table has " + std::to_string(host.size()) + " of " +
                std::to_string(VURK_HOST_FUNCTION_COUNT) + " entries";
        return false;
    }
    // A bare file name would send the loader searching the system's library folders; the user
    // means the file at that path.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(library, ec);
    std::string load_error;
    platform::Library handle = platform::load_library(ec ? library : absolute, load_error);
    if (!handle) {
        error = "cannot load " + p + ": " + load_error;
        return false;
    }
    // Whatever it answers, the library stays: something of it may already run (its
    // initialisers), and nothing of a refused library is called again.
    auto init = reinterpret_cast<vurk_game_init_function>(platform::library_symbol(handle, VURK_GAME_INIT_SYMBOL));
    handle.release();
    if (init == nullptr) {
        error = p + " has no " VURK_GAME_INIT_SYMBOL;
        return false;
    }

    const HostApi api{VURK_GAME_ABI_VERSION, VURK_HOST_FUNCTION_COUNT, host.data()};
    const GameDescriptor* d = init(&api);
    // A descriptor without a class cannot be matched to a release; it is no descriptor of ours.
    if (!fits_this_host(d)) {
        error = p + " was built for another engine (ABI mismatch)";
        return false;
    }
    if (code_class != d->code_class) {
        error = p + " is for code class " + d->code_class + ", not " + std::string(code_class);
        return false;
    }

    LoaderState& s = state();
    s.descriptor = d;
    s.rows.clear();
    for (uint64_t i = 0; d->overlay_rows != nullptr && i < d->overlay_row_count; ++i) s.rows.push_back(d->overlay_rows[i]);
    s.payload = CodeClassPayload{
        .code_class = d->code_class,
        .sections = d->sections,
        .section_count = d->section_count,
        .overlay_index = d->overlay_index,
        .overlay_index_count = d->overlay_index_count,
        .boot_entry = d->boot_entry,
        .overlay_rows = s.rows.empty() ? nullptr : s.rows.data(),
        .overlay_row_count = s.rows.size(),
    };
    register_payload(&s.payload);
    return true;
}

const GameDescriptor* loaded_game_descriptor() { return state().descriptor; }

void publish_section_table() {
    const GameDescriptor* d = state().descriptor;
    if (d != nullptr && d->section_address_slot != nullptr) *d->section_address_slot = recomp::section_load_addresses();
}

}  // namespace vurk
