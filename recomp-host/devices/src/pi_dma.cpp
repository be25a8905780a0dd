// The game's own raw PI DMA and its PI event, and the front-end overlays that those DMAs bring in:
// the runtime learns where each overlay's translated functions now live.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "builder/game_abi.h"
#include "devices/game_hooks.h"
#include "devices/hook_counters.h"
#include "hook_support.h"
#include "osemu/events.h"
#include "osemu/mesgqueue.h"
#include "recomp/sections.h"
#include "rom/payload.h"
#include "rom/release.h"
#include "settings_flags.h"

namespace vurk {

using namespace hooks;

namespace {

// The event number whose registration stays in this file instead of going to osSetEventMesg, so
// vurk_set_event_mesg compares the guest's first argument against it.
constexpr int32_t kOsEventPi = 8;

// The queue and message the game registered for the PI event. A queue of 0 means nothing is
// registered, and the raw DMA hook then posts no completion.
struct PiEvent {
    uint32_t queue = 0;
    uint32_t message = 0;
};
// Guards g_pi_event. vurk_set_event_mesg writes it, and vurk_pi_raw_start_dma copies it.
std::mutex g_pi_lock;
PiEvent g_pi_event;

// One overlay whose functions are registered with the runtime: its RDRAM address, its byte size
// and the table row it came from.
struct LoadedOverlay {
    uint32_t ram;
    uint32_t size;
    const FrontEndOverlayRow* row;
};
std::mutex g_overlay_lock;
// g_loaded holds what is registered now. g_seen holds each distinct row ever loaded, in first-load
// order, for describe_overlays. Both are guarded by g_overlay_lock.
std::vector<LoadedOverlay> g_loaded;
std::vector<const FrontEndOverlayRow*> g_seen;

bool verbose() { return flags::verbose.load(std::memory_order_relaxed); }

const CodeClassPayload* active_payload() {
    const VersionInfo* version = links::active_version();
    return version != nullptr && version->code_class != nullptr ? find_payload(version->code_class) : nullptr;
}

std::span<const FrontEndOverlayRow> overlay_rows(const CodeClassPayload* payload) {
    if (payload == nullptr || payload->overlay_rows == nullptr) return {};
    return {payload->overlay_rows, static_cast<size_t>(payload->overlay_row_count)};
}

// The lowest code address of any overlay: DMAs below it cannot bring overlay code in.
uint32_t lowest_overlay_code_rom() {
    // With no rows the result stays 0xFFFFFFFF.
    uint32_t lowest = 0xFFFFFFFFu;
    for (const FrontEndOverlayRow& row : overlay_rows(active_payload())) lowest = std::min(lowest, row.code_rom);
    return lowest;
}

// Checks whether two half-open ranges intersect. The sums are 64-bit so a range ending at the top
// of the 32-bit space does not wrap. For example, 0x100 with size 0x10 overlaps 0x10F with size 1,
// but not 0x110 with size 1.
bool overlaps(uint32_t a, uint32_t a_size, uint32_t b, uint32_t b_size) {
    return uint64_t{a} < uint64_t{b} + b_size && uint64_t{b} < uint64_t{a} + a_size;
}

}  // namespace

// Hook for osSetEventMesg. Every event except the PI event is passed through. The PI event's queue
// and message are only recorded here, for the raw DMA hook to post.
void vurk_set_event_mesg(uint8_t*, recomp_context* ctx) {
    const auto event = static_cast<int32_t>(ctx->r4);
    const uint32_t queue = low32(ctx->r5), message = low32(ctx->r6);
    // The runtime never hears of the PI event: the raw DMA hook alone posts it.
    if (event != kOsEventPi) {
        osSetEventMesg(event, queue, message);
        return;
    }
    {
        std::lock_guard lock(g_pi_lock);
        g_pi_event = {queue, message};
    }
    if (verbose()) std::printf("[vurk] osSetEventMesg(OS_EVENT_PI, mq=0x%08X, msg=0x%X)\n", queue, message);
}

void vurk_pi_raw_start_dma(uint8_t* rdram, recomp_context* ctx) {
    HookCounters& counters = hook_counters();
    const auto direction = low32(ctx->r4);
    const uint32_t length = low32(ctx->r7);
    counters.raw_dmas.fetch_add(1, std::memory_order_relaxed);
    counters.raw_dma_bytes.fetch_add(length, std::memory_order_relaxed);
    // The guest's ROM address (r5) is ORed with the word at 0x80000308 and kept to its low 29
    // bits. This gives the address that kRomBase is subtracted from below.
    const uint32_t rom = (word_at(rdram, 0x80000308u) | low32(ctx->r5)) & 0x1FFFFFFFu;
    if (verbose())
        std::printf("[vurk] osPiRawStartDma dir %u rom 0x%08X -> 0x%08X size 0x%X\n", direction, rom, low32(ctx->r6),
                    length);

    // Writes are only reported. A completion message is still posted, so the game's wait ends.
    if (direction != 0) {
        std::fprintf(stderr, "[vurk] osPiRawStartDma write (dir %u) to 0x%08X unsupported\n", direction, rom);
    } else {
        {
            const TimedScope timed(counters.dma_ns, nullptr, "dma");
            read_rom_checked(rdram, ctx->r6, rom, length);
        }
        // Only reads that start at or above the lowest overlay code offset are looked up. rom -
        // kRomBase is the form the table's code_rom values use.
        if (rom >= kRomBase + lowest_overlay_code_rom()) overlay_dma_note(rom - kRomBase, low32(ctx->r6));
    }

    // The game waits for completion in either direction.
    PiEvent event;
    {
        std::lock_guard lock(g_pi_lock);
        event = g_pi_event;
    }
    // The event was copied under the lock, so the enqueue runs without holding g_pi_lock.
    if (event.queue != 0)
        enqueue_external_message(event.queue, event.message, false, osemu::MessageSource::PI);
    else
        std::fprintf(stderr, "[vurk] osPiRawStartDma with no OS_EVENT_PI queue registered\n");
    // Returns 0 in v0 to the game.
    ctx->r2 = 0;
}

// Only a DMA that starts exactly at an overlay's code_rom matches a row. Any other address returns
// with nothing changed.
void overlay_dma_note(uint32_t code_rom, uint32_t destination) {
    const FrontEndOverlayRow* entry = nullptr;
    for (const FrontEndOverlayRow& row : overlay_rows(active_payload())) {
        if (row.code_rom == code_rom) {
            entry = &row;
            break;
        }
    }
    if (entry == nullptr) return;

    std::lock_guard lock(g_overlay_lock);
    // Drops an earlier load of the same row, and any load whose RAM range overlaps the new
    // destination, unloading its functions first. This way no address is covered by two
    // registrations.
    std::erase_if(g_loaded, [&](const LoadedOverlay& loaded) {
        const bool replaced = loaded.row == entry || overlaps(loaded.ram, loaded.size, destination, entry->size);
        if (replaced) recomp::unload_overlays(loaded.ram, loaded.size);
        return replaced;
    });
    // Matching used code_rom, but the runtime is told the row's section_rom, which is the key its
    // section table uses.
    recomp::load_overlays(entry->section_rom, destination, entry->size);
    g_loaded.push_back({destination, entry->size, entry});
    if (std::find(g_seen.begin(), g_seen.end(), entry) == g_seen.end()) g_seen.push_back(entry);
    skip_intro_on_overlay(entry->name);
    if (verbose())
        std::printf("[vurk] overlay %s: code blob ROM 0x%X (+0x%X) loaded at 0x%08X\n", entry->name, entry->code_rom,
                    entry->size, destination);
}

std::string describe_overlays() {
    const CodeClassPayload* payload = active_payload();
    const std::span<const FrontEndOverlayRow> rows = overlay_rows(payload);
    if (rows.empty()) return "table=0";

    // A row's function count is the sum over sections whose rom_addr lies in [section_rom,
    // section_rom + size). with_code counts rows where that sum is above zero.
    const auto* sections = static_cast<const recomp::SectionTableEntry*>(payload->sections);
    uint64_t funcs = 0, with_code = 0;
    for (const FrontEndOverlayRow& row : rows) {
        uint64_t in_row = 0;
        for (uint64_t s = 0; sections != nullptr && s < payload->section_count; ++s) {
            const uint32_t rom = sections[s].rom_addr;
            if (rom >= row.section_rom && uint64_t{rom} < uint64_t{row.section_rom} + row.size)
                in_row += sections[s].func_count;
        }
        funcs += in_row;
        if (in_row > 0) ++with_code;
    }

    // The lock is held only while g_seen is read, since the table part reads no shared state.
    std::lock_guard lock(g_overlay_lock);
    std::string text = "table=" + std::to_string(rows.size()) + " with_code=" + std::to_string(with_code) +
                       " funcs=" + std::to_string(funcs) + " seen=" + std::to_string(g_seen.size()) + " names=";
    for (size_t i = 0; i < g_seen.size(); ++i) {
        if (i > 0) text += ',';
        text += g_seen[i]->name;
    }
    return text;
}

}  // namespace vurk
