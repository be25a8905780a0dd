/*
 * Takes in, stores and serves the game ROM, and answers the game's PI calls. select_rom reads a
 * candidate file, puts it into big-endian order, compares its XXH3 hash with the registered one
 * and stores a match under the configuration folder. check_all_stored_roms checks the stored
 * copies, and open_stored_rom loads one into rom_state for copy_rom_to_rdram and get_rom. do_dma
 * routes each transfer to the ROM or the save memory; the extern "C" entries unpack guest
 * registers and RDRAM structures and call it.
 */
#include "recomp/rom.h"

#include <xxhash.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unordered_set>

#include "osemu/errors.h"
#include "osemu/mesgqueue.h"
#include "osemu/rdram.h"
#include "platform/files.h"
#include "recomp/entry_points.h"
#include "recomp/saves.h"
#include "registry.h"

namespace recomp {
namespace {

struct RomState {
    std::unordered_set<std::string> valid_roms;
    std::vector<uint8_t> rom;

    RomState() {
        valid_roms.max_load_factor(1.0f);
        valid_roms.reserve(8);
    }
};

RomState& rom_state() {
    static RomState s;
    return s;
}

std::vector<uint8_t> read_whole_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    // A missing or unreadable file yields an empty vector.
    if (!file) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

uint64_t rom_hash(const std::vector<uint8_t>& bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }

// Deleting a missing file is fine; any other failure throws, naming "remove".
void delete_stored_rom(const std::string& game_id) { std::filesystem::remove(stored_rom_path(game_id)); }

enum class StoredCopy { valid, missing, damaged };

// A copy that is there but is not the game's image is damaged; it goes, so that the next offer of
// the ROM stores it anew.
StoredCopy check_stored_rom(const GameRegistration& game) {
    const std::filesystem::path path = stored_rom_path(game.game_id);
    std::error_code ec;
    const bool present = std::filesystem::exists(path, ec);
    // Any copy that fails the hash is deleted. Presence, sampled before that, only decides between
    // damaged and missing, and an exists() error counts as missing.
    if (rom_hash(read_whole_file(path)) == game.rom_hash) return StoredCopy::valid;
    delete_stored_rom(game.game_id);
    return present ? StoredCopy::damaged : StoredCopy::missing;
}

enum class ByteOrder { big_endian, words_reversed, halves_swapped, not_a_rom };

ByteOrder detect_byte_order(const std::vector<uint8_t>& bytes) {
    if (bytes.size() < 4) return ByteOrder::not_a_rom;
    // The first four bytes are read as one big-endian word. The three case values are byte
    // permutations of one another: words_reversed has each group of four bytes reversed, and
    // halves_swapped has each pair of bytes swapped.
    const uint32_t head = uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
    switch (head) {
    case 0x80371240: return ByteOrder::big_endian;
    case 0x40123780: return ByteOrder::words_reversed;
    case 0x37804012: return ByteOrder::halves_swapped;
    default: return ByteOrder::not_a_rom;
    }
}

// The part of the writable RDRAM that a transfer touches must exist.
bool rdram_range_ok(gpr address, uint32_t size) {
    // Summed in 64 bits so that a large size cannot wrap past the limit.
    return uint64_t{osemu::rdram_offset(address)} + size <= osemu::rdram_writable_size;
}

uint32_t arg(const recomp_context* ctx, int n) {
    // Arguments 0 to 3 are in r4 to r7; n must be 0 to 3.
    const gpr regs[] = {ctx->r4, ctx->r5, ctx->r6, ctx->r7};
    return static_cast<uint32_t>(regs[n]);
}

[[noreturn]] void raw_dma_stub(const char* name) {
    osemu::message_box(std::string("Stub `") + name +
                       "` function called!\n"
                       "Most games do not call this function directly, which means the libultra function\n"
                       "that uses this function was not properly named.\n\n"
                       "If you triggered this message, please make sure you have properly identified\n"
                       "every libultra function on your recompiled game. If you are sure every libultra\n"
                       "function has been identified and you still get this problem then open an issue on\n"
                       "the Hostkit Github repository mentioning the game you are trying to\n"
                       "recompile and steps to reproduce the issue.\n\n"
                       "The application will close now, bye and good luck!");
    quick_exit_with_status(__FILE__, __LINE__, name, 1);
}

[[noreturn]] void sram_not_allowed() {
    osemu::message_box("Attempted to use SRAM saving with other save type");
    quick_exit_with_status(__FILE__, __LINE__, "do_dma", 1);
}

} // namespace

std::filesystem::path stored_rom_path(const std::string& game_id) { return get_config_path() / (game_id + ".z64"); }

int select_rom(const std::filesystem::path& path, const std::string& game_id) {
    const GameRegistration* game = find_registration(game_id);
    if (game == nullptr) return rom_game_not_registered;
    std::vector<uint8_t> bytes = read_whole_file(path);
    if (bytes.empty()) return rom_file_unreadable;
    // Pads with zeros to a multiple of four, for example 5 bytes to 8, so the swap loops below
    // never run past the end.
    bytes.resize((bytes.size() + 3) & ~size_t{3}, 0);
    switch (detect_byte_order(bytes)) {
    case ByteOrder::not_a_rom: return rom_not_a_rom;
    case ByteOrder::halves_swapped:
        for (size_t i = 0; i < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
        break;
    case ByteOrder::words_reversed:
        for (size_t i = 0; i < bytes.size(); i += 4) std::reverse(bytes.begin() + i, bytes.begin() + i + 4);
        break;
    case ByteOrder::big_endian: break;
    }
    // The hash is taken after reordering, so a file in any of the three orders stores the same
    // big-endian image.
    if (rom_hash(bytes) == game->rom_hash) {
        // The caller checks the stored copy afterwards; a failed write shows there.
        vurk::platform::write_file_atomic(stored_rom_path(game_id),
                                          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        return rom_stored;
    }
    const std::string& name = game->internal_name;
    // On a mismatch, the bytes from offset 0x20 are compared with the registered internal name: a
    // match means the right game in a different image, anything else another game. A file too
    // short to hold the name counts as another game.
    if (bytes.size() < 0x20 + name.size()) return rom_other_game;
    const bool same_name = std::equal(name.begin(), name.end(), bytes.begin() + 0x20,
                                      [](char c, uint8_t b) { return static_cast<uint8_t>(c) == b; });
    return same_name ? rom_wrong_image : rom_other_game;
}

std::vector<std::string> check_all_stored_roms() {
    std::vector<std::string> damaged;
    for (const GameRegistration* game : registrations()) {
        switch (check_stored_rom(*game)) {
        // valid_roms is only ever added to.
        case StoredCopy::valid: rom_state().valid_roms.insert(game->game_id); break;
        case StoredCopy::damaged: damaged.push_back(game->game_id); break;
        case StoredCopy::missing: break;
        }
    }
    return damaged;
}

bool is_rom_valid(const std::string& game_id) { return rom_state().valid_roms.contains(game_id); }

bool open_stored_rom(const std::string& game_id) {
    const GameRegistration* game = find_registration(game_id);
    if (game == nullptr) return false;
    std::vector<uint8_t> bytes = read_whole_file(stored_rom_path(game_id));
    // The stored copy is hashed again on every open; a mismatch deletes it and leaves the loaded
    // ROM unchanged.
    if (rom_hash(bytes) != game->rom_hash) {
        delete_stored_rom(game_id);
        return false;
    }
    set_rom_contents(std::move(bytes));
    return true;
}

void set_rom_contents(std::vector<uint8_t>&& rom) { rom_state().rom = std::move(rom); }

std::span<const uint8_t> get_rom() { return rom_state().rom; }

bool has_rom() { return !rom_state().rom.empty(); }

uint32_t copy_rom_to_rdram(uint8_t* rdram, gpr destination, uint32_t physical, uint32_t length) {
    const std::vector<uint8_t>& rom = rom_state().rom;
    // Callers pass cart addresses from 0x10000000 up, so start is the ROM offset. Example:
    // physical 0x10001000, length 0x200 and a ROM of 0x1100 bytes give start 0x1000; 0x100 bytes
    // are copied, the other 0x100 are zeroed, and 0x100 is returned.
    const uint64_t start = physical - 0x10000000u;
    const uint32_t available =
        start < rom.size() ? static_cast<uint32_t>(std::min<uint64_t>(length, rom.size() - start)) : 0;
    const uint32_t dst = static_cast<uint32_t>(destination);
    for (uint32_t i = 0; i < available; ++i) osemu::rdram_byte(rdram, dst + i) = rom[start + i];
    for (uint32_t i = available; i < length; ++i) osemu::rdram_byte(rdram, dst + i) = 0;
    return available;
}

void do_dma(uint8_t* rdram, uint32_t completion_queue, gpr rdram_address, uint32_t physical, uint32_t size,
            uint32_t direction) {
    const bool to_device = direction != 0;
    // Writes toward cart space throw before any other check.
    if (to_device && physical >= 0x10000000u) throw std::runtime_error("ROM DMA write unimplemented");
    // Addresses below 0x08000000 only warn, and return before the completion message is queued.
    if (physical < 0x08000000u) {
        std::fprintf(stderr, "[WARN] PI DMA %s unknown region, phys address 0x%08X\n",
                     to_device ? "write to" : "read from", physical);
        return;
    }
    // A transfer reaching beyond writable RDRAM is dropped with a warning, though completion is
    // still posted below.
    if (!rdram_range_ok(rdram_address, size)) {
        std::fprintf(stderr, "[WARN] PI DMA outside RDRAM, address 0x%08X size 0x%X\n",
                     static_cast<uint32_t>(rdram_address), size);
    } else if (physical >= 0x10000000u) {
        if (copy_rom_to_rdram(rdram, rdram_address, physical, size) < size) {
            std::fprintf(stderr, "[WARN] PI DMA read past the end of the ROM, phys address 0x%08X size 0x%X\n",
                         physical, size);
        }
    } else {
        // 0x08000000 up to 0x10000000 is the save memory, addressed from its base; using it when
        // SRAM is not allowed ends the process.
        if (!sram_allowed()) sram_not_allowed();
        const uint32_t offset = physical - 0x08000000u;
        const bool done = to_device ? save_write_from_rdram(rdram, rdram_address, offset, size)
                                    : save_read_to_rdram(rdram, rdram_address, offset, size);
        if (!done) {
            std::fprintf(stderr, "[WARN] PI DMA outside the save memory, phys address 0x%08X size 0x%X\n", physical,
                         size);
        }
    }
    // Posted for every transfer that passed the region check, including those dropped with a
    // warning.
    enqueue_external_message(completion_queue, 0, false, osemu::MessageSource::PI);
}

} // namespace recomp

using recomp::arg;

namespace {

// A PI handle in RDRAM as the console library lays it out: its type, its latency byte cleared,
// its base address; the game gets its address back.
void init_pi_handle(uint8_t* rdram, recomp_context* ctx, uint32_t handle, uint8_t type, uint32_t base) {
    osemu::rdram_byte(rdram, handle + 0x4) = type;
    osemu::rdram_byte(rdram, handle + 0x9) = 0;
    osemu::rdram_word(rdram, handle + 0xC) = base;
    ctx->r2 = osemu::guest_gpr(handle);
}

} // namespace

extern "C" void osCartRomInit_recomp(uint8_t* rdram, recomp_context* ctx) {
    // The cart handle sits at a fixed RDRAM address with type 0 and base 0xB0000000; the epi
    // entries OR that base into each device address.
    init_pi_handle(rdram, ctx, 0x80800000u, 0, 0xB0000000u);
}

// No manager state is needed, as do_dma completes each transfer at once.
extern "C" void osCreatePiManager_recomp(uint8_t*, recomp_context*) {}

// Raw DMA is not served; reaching either entry shows a message and ends the process.
extern "C" void osEPiRawStartDma_recomp(uint8_t*, recomp_context*) { recomp::raw_dma_stub("osEPiRawStartDma_recomp"); }

extern "C" void osPiRawStartDma_recomp(uint8_t*, recomp_context*) { recomp::raw_dma_stub("osPiRawStartDma_recomp"); }

// Direction is argument 2 and the device address argument 3; the RDRAM address, size and queue are
// the stack slots at sp+0x10, 0x14 and 0x18. The device address is forced into cart space, so
// 0x00123456 becomes 0x10123456. r2 = 0 reports success.
extern "C" void pi_dma_entry(uint8_t* rdram, recomp_context* ctx) {
    const gpr sp = ctx->r29;
    const uint32_t queue = osemu::rdram_word(rdram, sp + 0x18);
    const uint32_t address = osemu::rdram_word(rdram, sp + 0x10);
    const uint32_t size = osemu::rdram_word(rdram, sp + 0x14);
    const uint32_t physical = (arg(ctx, 3) & 0x0FFFFFFFu) | 0x10000000u;
    recomp::do_dma(rdram, queue, osemu::guest_gpr(address), physical, size, arg(ctx, 2));
    ctx->r2 = 0;
}

extern "C" void epi_dma_entry(uint8_t* rdram, recomp_context* ctx) {
    const uint32_t handle = arg(ctx, 0);
    const uint32_t message = arg(ctx, 1);
    const uint32_t queue = osemu::rdram_word(rdram, message + 4);
    const uint32_t address = osemu::rdram_word(rdram, message + 8);
    // The message's device offset is ORed with the handle's base and masked to 29 bits, so base
    // 0xB0000000 with offset 0x1000 gives 0x10001000.
    const uint32_t physical =
        (osemu::rdram_word(rdram, message + 12) | osemu::rdram_word(rdram, handle + 0xC)) & 0x1FFFFFFFu;
    const uint32_t size = osemu::rdram_word(rdram, message + 16);
    recomp::do_dma(rdram, queue, osemu::guest_gpr(address), physical, size, arg(ctx, 2));
    ctx->r2 = 0;
}

extern "C" void epi_read_word_entry(uint8_t* rdram, recomp_context* ctx) {
    // Uses the same address rule as epi_dma_entry, then reads one big-endian word from the ROM
    // into the address in argument 2. An address outside the ROM leaves the destination untouched
    // and still returns 0.
    const uint32_t physical = (osemu::rdram_word(rdram, arg(ctx, 0) + 0xC) | arg(ctx, 1)) & 0x1FFFFFFFu;
    const auto rom = recomp::get_rom();
    const uint64_t at = uint64_t{physical} - 0x10000000u;
    if (physical > 0x10000000u && at + 4 <= rom.size()) {
        osemu::rdram_word(rdram, arg(ctx, 2)) =
            uint32_t{rom[at]} << 24 | uint32_t{rom[at + 1]} << 16 | uint32_t{rom[at + 2]} << 8 | rom[at + 3];
    }
    ctx->r2 = 0;
}

// Returns 0 without doing anything.
extern "C" void pi_zero_entry(uint8_t*, recomp_context* ctx) { ctx->r2 = 0; }

extern "C" void init_second_rom_handle(uint8_t* rdram, recomp_context* ctx) {
    // A second handle at a fixed address, with type 1 and base 0xA6000000, laid out like the cart
    // handle.
    init_pi_handle(rdram, ctx, 0x8080005Cu, 1, 0xA6000000u);
}
