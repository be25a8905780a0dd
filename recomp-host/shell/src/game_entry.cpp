// The game's own start on the runtime's Game Start Thread.
#include <atomic>
#include <cstdio>

#include "builder/loader.h"
#include "osemu/rdram.h"
#include "recomp/sections.h"
#include "rom/payload.h"
#include "rom/release.h"
#include "shell/activation.h"
#include "shell/host_callbacks.h"
#include "shell/host_options.h"
#include "shell/run_stats.h"

namespace vurk {
namespace {

constexpr uint32_t tv_type_address = 0x80000300u;

std::atomic<uint8_t*> g_rdram{nullptr};

}  // namespace

uint8_t* rdram_base() { return g_rdram.load(); }

void game_entrypoint(uint8_t* rdram, recomp_context* ctx) {
    g_rdram.exchange(rdram);
    publish_section_table();
    const VersionInfo& release = *active_version();
    // The boot copy put the start of the code where the entry lies; the resident main code is
    // placed from its own ROM offset now, as the game's boot would after inflating it.
    recomp::unload_overlays(release.main_section_address, release.main_section_size);
    recomp::load_overlays(release.main_section_rom_offset, release.main_section_address, release.main_section_size);
    const bool verbose = host_options().verbose;
    if (verbose) {
        std::printf("[vurk] entrypoint (%s, code class %s): main sections registered at 0x%08X; running Boot_Entry\n",
                    release.id, release.code_class, release.main_section_address);
    }
    std::fflush(stdout);
    set_entry_state(1);
    find_payload(release.code_class)->boot_entry(rdram, ctx);
    set_entry_state(2);
    if (verbose) std::printf("[vurk] boot thread returned from Boot_Entry (game threads keep running)\n");
    std::fflush(stdout);
}

void tv_type_callback(uint8_t* rdram, recomp_context*) {
    const int tv_type = current_tv_type();
    osemu::rdram_word(rdram, tv_type_address) = static_cast<uint32_t>(tv_type);
    if (host_options().verbose) std::printf("[vurk] osTvType = %d\n", tv_type);
}

}  // namespace vurk
