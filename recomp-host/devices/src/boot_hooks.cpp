// The boot loader's copy from the cartridge, the game's QVK decompressor, the check of the main
// code image at the game's entry, and the level-select cheat.
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "devices/game_hooks.h"
#include "devices/hook_counters.h"
#include "hook_support.h"
#include "qvk/qvk.h"
#include "recomp/rom.h"
#include "rom/release.h"
#include "settings_flags.h"

namespace vurk {

using namespace hooks;

namespace {

// Where the boot code leaves the cartridge's base address.
constexpr uint32_t kRomBaseWordAddress = 0x80000308u;
// Chunk i of the main image starts at offset i * 0x10000, so chunk 2 starts at offset 0x20000.
constexpr uint32_t kChunkSpan = 0x10000;
// The entry check stops after 64 chunks, whatever count the ROM table states.
constexpr uint32_t kMaxChunks = 64;

// The boot copy moves whole words; the QVK hook completes the bytes it left behind.
struct PioCopy {
    uint32_t dst = 0;
    uint32_t size = 0;
    uint32_t rom = 0;
};
// g_last_pio is written by the boot copy hook and read by the QVK hook, always under this lock. It
// holds only the most recent copy.
std::mutex g_pio_lock;
PioCopy g_last_pio;

bool verbose() { return flags::verbose.load(std::memory_order_relaxed); }

// The address is ORed into the cartridge base word, and the result is masked to its low 29 bits,
// which drops the segment bits: a result of 0xB0001000 becomes 0x10001000.
uint32_t physical_address(uint8_t* rdram, gpr device_address) {
    return (word_at(rdram, kRomBaseWordAddress) | low32(device_address)) & 0x1FFFFFFFu;
}

// Reads a big-endian word from host ROM bytes; the main image table is read this way.
uint32_t be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

void qvk_failed(uint32_t source, int method, uint32_t expected, uint32_t destination, const char* text) {
    std::fprintf(stderr, "[vurk] QVK unpack at 0x%08X (method %d, called as %d) -> 0x%08X failed: %s\n", source,
                 method, static_cast<int>(expected), destination, text);
    hook_counters().qvk_errors.fetch_add(1, std::memory_order_relaxed);
}

// The block as the game left it, with the boot copy's missing tail fetched from the ROM first.
void complete_boot_tail(uint8_t* rdram, uint32_t source, uint32_t total) {
    std::lock_guard lock(g_pio_lock);
    // Only a block that starts exactly where the last boot copy wrote can be completed.
    if (g_last_pio.dst != source) return;
    // The copy rounds down to whole words, so only 1 to 3 bytes can be missing. A total of 0x1003
    // after a copy of 0x1000 gives 3. A total smaller than the copy wraps to a huge value and is
    // refused, as is 0.
    const uint32_t missing = total - g_last_pio.size;
    if (missing < 1 || missing > 3) return;
    if (read_rom_checked(rdram, sign_extend(source + g_last_pio.size), g_last_pio.rom + g_last_pio.size, missing) &&
        verbose()) {
        std::printf("[vurk] Boot_PioCopy tail: completed %u missing byte(s) of the chunk at 0x%08X from the ROM\n",
                    missing, source);
    }
}

}  // namespace

// The ROM range check adds in 64 bits, so a large length cannot wrap past the image end.
bool read_rom_checked(uint8_t* rdram, uint64_t destination, uint32_t physical, uint32_t length) {
    const std::span<const uint8_t> rom = recomp::get_rom();
    if (physical < kRomBase || uint64_t{physical - kRomBase} + length > rom.size()) {
        std::fprintf(stderr, "[vurk] ROM read out of range: phys 0x%08X len 0x%X (rom 0x%zX)\n", physical, length,
                     rom.size());
        return false;
    }
    // A hostile address in the game's registers must not reach host memory beyond RDRAM.
    if (!rdram_range_ok(destination, length)) {
        std::fprintf(stderr, "[vurk] ROM read to 0x%08X len 0x%X: destination outside RDRAM\n",
                     static_cast<uint32_t>(destination), length);
        return false;
    }
    const uint8_t* from = rom.data() + (physical - kRomBase);
    const auto to = static_cast<uint32_t>(destination);
    // Bytes are written one at a time through byte_at rather than in one block copy.
    for (uint32_t i = 0; i < length; ++i) byte_at(rdram, to + i) = from[i];
    return true;
}

void vurk_boot_pio_copy(uint8_t* rdram, recomp_context* ctx) {
    hook_counters().pio_copies.fetch_add(1, std::memory_order_relaxed);
    const uint32_t rom = physical_address(rdram, ctx->r4);
    // The length is rounded down to whole words, so 0x1003 becomes 0x1000; the QVK hook can fetch
    // the tail later.
    const uint32_t length = low32(ctx->r6) & ~3u;
    {
        std::lock_guard lock(g_pio_lock);
        // The copy is recorded before the read, so the record stands even when the read fails.
        g_last_pio = {low32(ctx->r5), length, rom};
    }
    if (verbose())
        std::printf("[vurk] Boot_PioCopy rom 0x%08X -> 0x%08X (0x%X bytes)\n", rom, low32(ctx->r5), length);
    // A failed read is only logged inside read_rom_checked; the hook goes on.
    read_rom_checked(rdram, ctx->r5, rom, length);
}

void vurk_qvk_unpack(uint8_t* rdram, recomp_context* ctx, uint32_t method) {
    HookCounters& counters = hook_counters();
    const TimedScope timed(counters.qvk_ns, &counters.qvk_ns_max, "qvk");
    const uint32_t source = low32(ctx->r4);
    const uint32_t destination = low32(ctx->r5);

    // A corrupt header or pointer must not read or write host memory beyond RDRAM.
    constexpr const char* outside = "range outside RDRAM";
    // The header must lie in RDRAM before any field of it is read. When only its first 4 bytes do,
    // the method byte at offset 3 is still reported.
    if (!rdram_range_ok(ctx->r4, qvk_header_size)) {
        const int header_method = rdram_range_ok(ctx->r4, 4) ? byte_at(rdram, source + 3) : 0;
        qvk_failed(source, header_method, method, destination, outside);
        return;
    }
    const int header_method = byte_at(rdram, source + 3);
    // The packed size at offset 8 plus the header gives the block length, computed in 64 bits. The
    // word at offset 4 is checked as the output size at the destination.
    const uint64_t total = uint64_t{read_be32(rdram, source + 8)} + qvk_header_size;
    if (!rdram_range_ok(ctx->r4, total) || !rdram_range_ok(ctx->r5, read_be32(rdram, source + 4))) {
        qvk_failed(source, header_method, method, destination, outside);
        return;
    }

    // The boot copy's tail is completed before the block is copied, so the decoder sees the ROM's
    // bytes and not stale RDRAM.
    complete_boot_tail(rdram, source, static_cast<uint32_t>(total));
    // The whole block is copied into a host buffer, so the decoder reads contiguous bytes.
    std::vector<uint8_t> block(total);
    for (uint32_t i = 0; i < total; ++i) block[i] = byte_at(rdram, source + i);

    std::vector<uint8_t> out;
    QvkHeader header;
    std::string error;
    const bool decoded = qvk_unpack(block.data(), block.size(), out, header, error, verbose());
    counters.qvk_unpacks.fetch_add(1, std::memory_order_relaxed);
    // A method mismatch is counted as an error but still writes the output. A failed decode
    // returns without touching the destination.
    if (decoded && header.method == static_cast<int32_t>(method)) {
        if (verbose() && !(header.packed_crc_ok && header.unpacked_crc_ok)) {
            std::printf("[vurk] note: QVK 0x%08X -> 0x%08X CRC mismatch (packed %s, unpacked %s)\n", source,
                        destination, header.packed_crc_ok ? "ok" : "bad", header.unpacked_crc_ok ? "ok" : "bad");
        }
    } else if (decoded) {
        qvk_failed(source, header.method, method, destination, "method mismatch");
    } else {
        qvk_failed(source, header.method, method, destination, error.c_str());
        return;
    }
    // A stream may run past its stated size; what it wrote must still lie in RDRAM.
    if (!rdram_range_ok(ctx->r5, out.size())) {
        qvk_failed(source, header.method, method, destination, outside);
        return;
    }
    if (verbose())
        std::printf("[vurk] QVK m%d 0x%08X -> 0x%08X usize 0x%X\n", static_cast<int>(method), source, destination,
                    header.unpacked_size);
    for (size_t i = 0; i < out.size(); ++i) byte_at(rdram, destination + static_cast<uint32_t>(i)) = out[i];
}

// Decodes each chunk of the main image from the ROM and compares it byte by byte with RDRAM at the
// main section address. It only reports; it never writes RDRAM.
void vurk_on_game_entry(uint8_t* rdram, recomp_context*) {
    const VersionInfo* version = links::active_version();
    if (version == nullptr) return;
    const std::span<const uint8_t> rom = recomp::get_rom();
    const uint64_t table = version->main_image_table_rom_offset;
    const uint32_t base = version->main_section_address;
    auto chunk_failed = [](uint32_t chunk, const char* text) {
        std::printf("[vurk] GameEntry check: chunk %u: %s\n", chunk, text);
    };
    if (table + 4 > rom.size()) {
        chunk_failed(0, "chunk table outside the ROM");
        return;
    }
    // The table starts with a count word. Entries follow at table + 4, and each entry is an offset
    // from the table's own start.
    const uint32_t count = be32(rom.data() + table);

    size_t total = 0, differing = 0, first = 0;
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < count && i < kMaxChunks; ++i) {
        const uint64_t entry = table + 4 + uint64_t{i} * 4;
        // An entry past the ROM's end yields rom.size(), which the next check refuses.
        const uint64_t block = entry + 4 <= rom.size() ? table + be32(rom.data() + entry) : rom.size();
        if (block >= rom.size()) {
            chunk_failed(i, "block outside the ROM");
            return;
        }
        QvkHeader header;
        std::string error;
        // A chunk covers 64 KiB of the image; a block stating more is refused before it decodes.
        if (!qvk_unpack(rom.data() + block, rom.size() - block, out, header, error, true, kChunkSpan)) {
            chunk_failed(i, error.c_str());
            return;
        }
        // The output is cut or padded to the header's unpacked size before the comparison.
        out.resize(header.unpacked_size);
        for (size_t j = 0; j < out.size(); ++j) {
            const uint64_t offset = uint64_t{i} * kChunkSpan + j;
            const uint64_t guest = base + offset;
            // Bytes that RDRAM's first 8 MiB cannot hold cannot match.
            const bool same = guest >= kGuestBase && guest < kGuestEnd &&
                              byte_at(rdram, static_cast<uint32_t>(guest)) == out[j];
            // Every differing byte is counted, and only the first one's offset is kept.
            if (!same && differing++ == 0) first = offset;
        }
        total += out.size();
    }

    if (differing == 0) {
        if (verbose())
            std::printf("[vurk] GameEntry reached: main image in RDRAM matches a native inflate (%zu bytes, %u chunks)\n",
                        total, count);
    } else if (differing > 1 || verbose()) {
        std::printf("[vurk] GameEntry reached: main image differs from a native inflate in %zu of %zu bytes (first at "
                    "0x%08zX)\n",
                    differing, total, size_t{base} + first);
    }
    std::fflush(stdout);
}

int32_t vurk_unlock_level(uint8_t*, recomp_context* ctx) {
    // Returns 1 only when cheat 0 is on and the level index in r4 is below 10.
    return links::cheat_is_on(0) && low32(ctx->r4) < 10 ? 1 : 0;
}

}  // namespace vurk
