// The Controller Pak: the console library's Pfs calls replaced by work on a 32 KiB image per
// port, kept in the saves folder and rewritten after every change.
#include <array>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "devices/game_hooks.h"
#include "devices/input.h"
#include "devices/settings.h"
#include "hook_support.h"
#include "osemu/glue.h"
#include "pak_image.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "recomp/save_status.h"
#include "settings_flags.h"

namespace vurk {

using namespace hooks;

namespace {

// The console library's answers.
constexpr gpr kPfsOk = 0;
// Each value goes back to the guest through Args::answer. kPfsControllerFailed is also the answer
// when a changed image could not be saved, so the game sees that failure as a pak that stopped
// answering.
constexpr gpr kPfsNoPak = 1;
constexpr gpr kPfsControllerFailed = 4;
constexpr gpr kPfsBadArgument = 5;
constexpr gpr kPfsNoPages = 7;
constexpr gpr kPfsNoNote = 8;
constexpr gpr kPfsExists = 9;

// This is the span of the guest's handle that InitPak writes and pak_of reads, offsets 0 through
// 101. Both check that the whole span is aligned and inside RDRAM before they touch any field.
constexpr uint32_t kHandleSize = 104;
// FileState fills two words, a halfword, four extension bytes and sixteen name bytes: 4 + 4 + 2 +
// 4 + 16 = 30.
constexpr uint32_t kFileStateSize = 30;

// A damaged file that could not be moved aside: no save may replace it until it is.
struct Damaged {
    std::filesystem::path file;
    std::string reason;
};

// One port's state. image is what the guest reads and writes. path is set on the first load.
// loaded keeps load_pak_image from reading the files twice. damaged lists the files that must be
// moved aside before any save may land.
struct PakPort {
    pak::Image image{};
    std::filesystem::path path;
    bool loaded = false;
    std::vector<Damaged> damaged;
};
// The file hooks take this lock around their work on g_ports, and forget_pak_images takes it too.
// load_pak_image, save_pak_image and pak_of expect their caller to hold it already.
std::mutex g_pak_lock;
// The index is the port number, 0 or 1. pak_plugged only lets those two numbers through.
std::array<PakPort, 2> g_ports;

bool verbose() { return flags::verbose.load(std::memory_order_relaxed); }

std::string utf8(const std::filesystem::path& path) { return platform::path_to_utf8(path); }

// The suffix is appended to the whole file name rather than replacing the extension, so
// vurk2_pak1.mpk gives vurk2_pak1.mpk.bak.
std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
    std::filesystem::path out = path;
    out += suffix;
    return out;
}

std::string error_text(int error_number) { return std::generic_category().message(error_number); }

// What the player's save status calls this port's pak.
std::string pak_name(int port) { return "pak " + std::to_string(port + 1); }

// Nothing is printed unless the verbose flag is set. The format goes straight to printf, so the
// values passed must match its conversions.
void trace(const char* format, auto... values) {
    if (!verbose()) return;
    std::printf("[vurk] pak: ");
    std::printf(format, values...);
    std::printf("\n");
}

// Moves a damaged file out of the way, keeping it beside the pak; false when it has to stay.
bool move_damaged_aside(int port, const Damaged& damaged, bool first_sight) {
    // An empty path in the result means the move failed, and error_number then holds the reason.
    const platform::MovedAside moved = platform::move_aside(damaged.file, ".damaged-");
    if (!moved.path.empty()) {
        std::fprintf(stderr, "[vurk] pak %d: %s is damaged (%s); kept as %s\n", port + 1, utf8(damaged.file).c_str(),
                     damaged.reason.c_str(), utf8(moved.path).c_str());
        return true;
    }
    std::fprintf(stderr, "[vurk] pak %d: %s is damaged (%s) and cannot be moved aside: %s%s\n", port + 1,
                 utf8(damaged.file).c_str(), damaged.reason.c_str(), error_text(moved.error_number).c_str(),
                 first_sight ? "; the pak is not saved until it can be" : "");
    // On first sight, while loading, a failure is only logged. Once a save has been tried, it is
    // also put in the save status so the player learns that this pak is not being saved.
    if (!first_sight) {
        recomp::report_save_failure(pak_name(port), pak_name(port) + " not saved: " + error_text(moved.error_number));
    }
    return false;
}

// True when the image is on disk. A failure is logged with its reason and stands in the window
// title until a save of this pak lands; the previous file and its ".bak" stay as they were.
bool save_pak_image(int port) {
    PakPort& p = g_ports[port];
    std::error_code ec;
    std::filesystem::create_directories(p.path.parent_path(), ec);  // a failure shows in the write
    // Every damaged file left over from loading is retried before each save, and those that move
    // are dropped from the list. While any file remains, the save is refused, so the new image
    // cannot overwrite a file that was never set aside.
    std::erase_if(p.damaged, [&](const Damaged& d) { return move_damaged_aside(port, d, false); });
    if (!p.damaged.empty()) return false;

    // The temporary and backup names are handed to write_file_atomic. The stage in its result says
    // which step failed, and each case below logs the file that step was working on.
    const std::filesystem::path temporary = with_suffix(p.path, ".tmp"), backup = with_suffix(p.path, ".bak");
    const platform::WriteResult result = platform::write_file_atomic(
        p.path, std::string_view(reinterpret_cast<const char*>(p.image.data()), p.image.size()), temporary, backup);
    const std::string reason = error_text(result.error_number);
    switch (result.stage) {
        case platform::WriteResult::Stage::done:
            recomp::report_save_landed(pak_name(port));
            return true;
        case platform::WriteResult::Stage::write_failed:
            std::fprintf(stderr, "[vurk] pak: write %s failed: %s\n", utf8(temporary).c_str(), reason.c_str());
            break;
        case platform::WriteResult::Stage::backup_failed:
            std::fprintf(stderr, "[vurk] pak: keeping %s failed: %s\n", utf8(backup).c_str(), reason.c_str());
            break;
        case platform::WriteResult::Stage::replace_failed:
            std::fprintf(stderr, "[vurk] pak: rename to %s failed: %s\n", utf8(p.path).c_str(), reason.c_str());
            break;
    }
    // Every failure stage reaches this line; only the done case returns true, after reporting that
    // the save landed.
    recomp::report_save_failure(pak_name(port), pak_name(port) + " not saved: " + reason);
    return false;
}

// A new note the pak has no room for: the game is refused as the console would refuse it, and
// the player is told, since a game may give up on its save without a word.
void report_full(int port, const char* log_line, const char* status) {
    std::fprintf(stderr, "[vurk] pak %d: %s\n", port + 1, log_line);
    recomp::report_save_failure(pak_name(port), pak_name(port) + " full: " + status);
}

// Takes one of the pak's files into the port's image when it holds a valid one. A damaged file
// (not a file, unreadable, of the wrong size or not a pak image) is moved aside.
bool load_from(int port, const std::filesystem::path& file) {
    PakPort& p = g_ports[port];
    const platform::FileRead read = platform::read_small_file(file, pak::kImageSize);
    std::string reason;
    switch (read.status) {
        // A missing file is not damage. The caller simply goes on to the next file.
        case platform::FileRead::Status::missing: return false;
        case platform::FileRead::Status::not_a_file: reason = "not a file"; break;
        case platform::FileRead::Status::failed: reason = error_text(read.error_number); break;
        case platform::FileRead::Status::read:
            if (read.size != pak::kImageSize) {
                reason = std::to_string(read.size) + " bytes, not " + std::to_string(pak::kImageSize);
                break;
            }
            // The bytes are copied into the port's image before they are validated, so a rejected
            // file leaves them there. load_pak_image then either loads the next file over them or
            // formats the image.
            std::copy(read.bytes.begin(), read.bytes.end(), p.image.begin());
            if (pak::image_is_valid(p.image)) return true;
            reason = "not a Controller Pak image";
            break;
    }
    Damaged damaged{file, reason};
    // A file that could not be moved stays in damaged. It blocks every later save until
    // save_pak_image manages to move it.
    if (!move_damaged_aside(port, damaged, true)) p.damaged.push_back(std::move(damaged));
    return false;
}

// The pak file, else its ".bak", else a new formatted pak that is written when the game first
// changes it: loading alone never writes.
void load_pak_image(int port) {
    PakPort& p = g_ports[port];
    if (p.loaded) return;
    // This is set before any file is read, so a port whose files were all damaged is not read
    // again on the next call. forget_pak_images clears it.
    p.loaded = true;
    // Port 0 gives vurk2_pak1.mpk in the save folder from the device settings, and port 1 gives
    // vurk2_pak2.mpk.
    p.path = platform::path_from_utf8(device_settings().save_dir) / ("vurk2_pak" + std::to_string(port + 1) + ".mpk");
    // The main file is tried first, then the ".bak" kept by the last atomic write. A damaged main
    // file is moved aside before the backup is tried.
    for (const std::filesystem::path& file : {p.path, with_suffix(p.path, ".bak")}) {
        if (load_from(port, file)) {
            std::printf("[vurk] pak %d: loaded %s\n", port + 1, utf8(file).c_str());
            return;
        }
    }
    // Nothing is written here. The formatted image first reaches disk when the game allocates,
    // deletes or writes a note.
    pak::format_image(p.image);
    std::printf("[vurk] pak %d: new formatted pak %s\n", port + 1, utf8(p.path).c_str());
}

// The guest's arguments: registers, the o32 stack words from sp+16 on, and the records and
// strings they point at. A pointer outside RDRAM makes the call a bad argument.
class Args {
public:
    Args(uint8_t* rdram, recomp_context* ctx) : rdram_(rdram), ctx_(ctx) {}

    // a0..a3
    uint32_t reg(int n) const {
        switch (n) {
            case 0: return low32(ctx_->r4);
            case 1: return low32(ctx_->r5);
            case 2: return low32(ctx_->r6);
            default: return low32(ctx_->r7);
        }
    }
    // Word n of the caller's argument area. Under o32 the first 16 bytes above sp are kept for a0
    // to a3, so the fifth argument is stack(0) at sp+16.
    std::optional<uint32_t> stack(int n) const {
        const uint32_t at = low32(ctx_->r29) + 16 + 4 * static_cast<uint32_t>(n);
        // An unaligned or out-of-range address yields no value, and the hooks answer that with
        // kPfsBadArgument.
        if (at % 4 != 0 || !vurk::rdram_range_ok(sign_extend(at), 4)) return std::nullopt;
        return word_at(rdram_, at);
    }
    // Records are read and written by word, so alignment is required as well as range. Hooks that
    // allow a null pointer test for zero before they call this.
    bool fits(uint32_t guest, uint32_t length) const {
        return guest % 4 == 0 && rdram_range_ok(sign_extend(guest), length);
    }
    // A null pointer reads as zeros.
    template <size_t N>
    bool bytes(uint32_t guest, std::array<uint8_t, N>& out) const {
        // No alignment is needed here, unlike in fits. Out of range, the call returns false with
        // out already zeroed.
        out.fill(0);
        if (guest == 0) return true;
        if (!vurk::rdram_range_ok(sign_extend(guest), N)) return false;
        for (size_t i = 0; i < N; ++i) out[i] = byte_at(rdram_, guest + static_cast<uint32_t>(i));
        return true;
    }
    uint8_t* rdram() const { return rdram_; }
    // This writes v0, which the guest reads as the call's return value.
    void answer(gpr value) const { ctx_->r2 = value; }

private:
    uint8_t* rdram_;
    recomp_context* ctx_;
};

// The port named by a handle with its image loaded, or the answer to give instead.
std::optional<int> pak_of(const Args& args, uint32_t handle, gpr& refusal) {
    if (!args.fits(handle, kHandleSize)) {
        refusal = kPfsBadArgument;
        return std::nullopt;
    }
    // The port is the word InitPak stored at offset 8 of the handle.
    const auto port = static_cast<int32_t>(word_at(args.rdram(), handle + 8));
    // Only 0 and 1 can pass pak_plugged, so the port used to index g_ports stays in range.
    if (!pak_plugged(port)) {
        refusal = kPfsNoPak;
        return std::nullopt;
    }
    load_pak_image(port);
    return port;
}

// Company, game code, name and extension as the file calls pass them.
bool note_key(const Args& args, uint32_t name, uint32_t extension, pak::NoteKey& key) {
    // In every file call, a1 and a2 hold the company and the game code. Only the low 16 bits of a1
    // are kept.
    key.company = static_cast<uint16_t>(args.reg(1));
    key.game = args.reg(2);
    // A null name or extension pointer matches as all zeros.
    return args.bytes(name, key.name) && args.bytes(extension, key.extension);
}

}  // namespace

// Port 0 has a pak unless the no-pak or rumble-pak flag is set. Port 1 has one only while its
// controller is also connected. Any other number has none.
bool pak_plugged(int port) {
    if (flags::no_pak.load() || flags::rumble_pak.load()) return false;
    if (port == 0) return true;
    return port == 1 && port_connected(1);
}

// Both ports go back to unloaded and lose their damaged lists. The next pak call therefore
// rebuilds the path from the settings and reads the files again.
void forget_pak_images() {
    std::lock_guard lock(g_pak_lock);
    for (PakPort& p : g_ports) p = PakPort{};
}

// After the emulated query, each port with a pak and a zero byte 3 in its 4-byte entry gets bit 0
// of byte 2 set. The query then agrees with pak_plugged.
void vurk_cont_get_query(uint8_t* rdram, recomp_context* ctx) {
    const uint32_t status = low32(ctx->r4);
    osContGetQuery(rdram, status);
    if (!rdram_range_ok(ctx->r4, 16)) return;
    for (int port = 0; port < 2; ++port) {
        const uint32_t entry = status + 4 * static_cast<uint32_t>(port);
        if (pak_plugged(port) && byte_at(rdram, entry + 3) == 0) byte_at(rdram, entry + 2) |= 0x01;
    }
}

}  // namespace vurk

using vurk::Args;
using namespace vurk::hooks;
namespace pak = vurk::pak;

extern "C" void osPfsInitPak_recomp(uint8_t* rdram, recomp_context* ctx) {
    const Args args(rdram, ctx);
    const uint32_t handle = args.reg(1);
    const auto port = static_cast<int32_t>(args.reg(2));
    if (!args.fits(handle, vurk::kHandleSize)) return args.answer(vurk::kPfsBadArgument);
    std::lock_guard lock(vurk::g_pak_lock);
    // a0 and the channel are stored before the plug check, so even a refused handle names its
    // port.
    word_at(rdram, handle + 4) = args.reg(0);
    word_at(rdram, handle + 8) = static_cast<uint32_t>(port);
    if (!vurk::pak_plugged(port)) return args.answer(vurk::kPfsNoPak);
    vurk::load_pak_image(port);
    const pak::Image& image = vurk::g_ports[static_cast<size_t>(port)].image;
    // Offset 0 is set to 1 only after the image has been loaded, so a refused handle never gets
    // it.
    word_at(rdram, handle) = 1;
    for (uint32_t i = 0; i < 32; ++i) {
        byte_at(rdram, handle + 12 + i) = image[0x20 + i];
        byte_at(rdram, handle + 44 + i) = image[i];
    }
    const uint32_t words[] = {0, pak::kNotes, 8, 16, 24, pak::kFirstDataPage};
    for (uint32_t i = 0; i < 6; ++i) word_at(rdram, handle + 76 + 4 * i) = words[i];
    byte_at(rdram, handle + 100) = 1;
    byte_at(rdram, handle + 101) = 0;
    vurk::trace("InitPak channel %d", port);
    args.answer(vurk::kPfsOk);
}

// Bit 0 stands for port 0 and bit 1 for port 1. Only the plug state is read, so no image is loaded
// and no lock is taken.
extern "C" void osPfsIsPlug_recomp(uint8_t* rdram, recomp_context* ctx) {
    const Args args(rdram, ctx);
    const uint32_t pattern = args.reg(1);
    if (!vurk::rdram_range_ok(sign_extend(pattern), 1)) return args.answer(vurk::kPfsBadArgument);
    const uint8_t bits = (vurk::pak_plugged(0) ? 1 : 0) | (vurk::pak_plugged(1) ? 2 : 0);
    byte_at(rdram, pattern) = bits;
    vurk::trace("IsPlug -> 0x%x", bits);
    args.answer(vurk::kPfsOk);
}

extern "C" void osPfsNumFiles_recomp(uint8_t* rdram, recomp_context* ctx) {
    const Args args(rdram, ctx);
    const uint32_t max_files = args.reg(1), used = args.reg(2);
    // Either output pointer may be null. A non-null one must be aligned and inside RDRAM.
    if ((max_files != 0 && !args.fits(max_files, 4)) || (used != 0 && !args.fits(used, 4)))
        return args.answer(vurk::kPfsBadArgument);
    std::lock_guard lock(vurk::g_pak_lock);
    gpr refusal = vurk::kPfsOk;
    const std::optional<int> port = vurk::pak_of(args, args.reg(0), refusal);
    int in_use = 0;
    // The count is the number of entries that note_in_use finds used. On a refusal both outputs
    // are still written, as zero.
    if (port) {
        for (uint32_t note = 0; note < pak::kNotes; ++note)
            in_use += pak::note_in_use(vurk::g_ports[static_cast<size_t>(*port)].image, note);
        vurk::trace("NumFiles -> %d used", in_use);
    }
    if (max_files != 0) word_at(rdram, max_files) = port ? pak::kNotes : 0;
    if (used != 0) word_at(rdram, used) = static_cast<uint32_t>(in_use);
    args.answer(port ? vurk::kPfsOk : refusal);
}

extern "C" void osPfsFreeBlocks_recomp(uint8_t* rdram, recomp_context* ctx) {
    const Args args(rdram, ctx);
    const uint32_t bytes_free = args.reg(1);
    std::lock_guard lock(vurk::g_pak_lock);
    gpr refusal = vurk::kPfsOk;
    const std::optional<int> port = vurk::pak_of(args, args.reg(0), refusal);
    if (!port) return args.answer(refusal);
    if (bytes_free != 0 && !args.fits(bytes_free, 4)) return args.answer(vurk::kPfsBadArgument);
    // The free bytes are the free data pages times kPageSize.
    const uint32_t bytes = pak::free_pages(vurk::g_ports[static_cast<size_t>(*port)].image) * pak::kPageSize;
    if (bytes_free != 0) word_at(rdram, bytes_free) = bytes;
    vurk::trace("FreeBlocks -> %d bytes", static_cast<int>(bytes));
    args.answer(vurk::kPfsOk);
}

extern "C" void osPfsFindFile_recomp(uint8_t* rdram, recomp_context* ctx) {
    const Args args(rdram, ctx);
    std::lock_guard lock(vurk::g_pak_lock);
    gpr refusal = vurk::kPfsOk;
    const std::optional<int> port = vurk::pak_of(args, args.reg(0), refusal);
    if (!port) return args.answer(refusal);
    pak::NoteKey key;
    // The extension pointer is the fifth argument and the note number's address is the sixth, both
    // on the stack. The name pointer is in a3.
    const std::optional<uint32_t> extension = args.stack(0), note_out = args.stack(1);
    if (!extension || !note_out || !vurk::note_key(args, args.reg(3), *extension, key) ||
        (*note_out != 0 && !args.fits(*note_out, 4)))
        return args.answer(vurk::kPfsBadArgument);
    const int note = pak::find_note(vurk::g_ports[static_cast<size_t>(*port)].image, key);
    // The note number is written even when nothing matched, so the guest sees -1 together with
    // kPfsBadArgument.
    if (*note_out != 0) word_at(rdram, *note_out) = static_cast<uint32_t>(note);
    vurk::trace("FindFile -> %d", note);
    args.answer(note >= 0 ? vurk::kPfsOk : vurk::kPfsBadArgument);
}

extern "C" void osPfsAllocateFile_recomp(uint8_t* rdram, recomp_context* ctx) {
    const Args args(rdram, ctx);
    std::lock_guard lock(vurk::g_pak_lock);
    gpr refusal = vurk::kPfsOk;
    const std::optional<int> port = vurk::pak_of(args, args.reg(0), refusal);
    if (!port) return args.answer(refusal);
    const std::optional<uint32_t> extension = args.stack(0), size = args.stack(1), note_out = args.stack(2);
    pak::NoteKey key;
    if (!extension || !size || !note_out || !vurk::note_key(args, args.reg(3), *extension, key) ||
        (*note_out != 0 && !args.fits(*note_out, 4)))
        return args.answer(vurk::kPfsBadArgument);
    const auto bytes = static_cast<int32_t>(*size);
    // A note whose game code and company were both zero would read as free to note_in_use. The
    // call refuses either field being zero, and refuses a size that is zero or negative as a
    // signed word.
    if (key.company == 0 || key.game == 0 || bytes <= 0) return args.answer(vurk::kPfsBadArgument);

    pak::Image& image = vurk::g_ports[static_cast<size_t>(*port)].image;
    // A note with the same key gets kPfsExists rather than a second entry.
    if (pak::find_note(image, key) >= 0) return args.answer(vurk::kPfsExists);
    const int note = pak::free_note(image);
    if (note < 0) {
        vurk::report_full(*port, "no free note: all 16 are in use, so the game's new note was refused", "no free note");
        return args.answer(vurk::kPfsNoNote);
    }
    // The size is rounded up to whole pages, so kPageSize + 1 bytes take two pages.
    const uint32_t pages = (static_cast<uint32_t>(bytes) + pak::kPageSize - 1) / pak::kPageSize;
    if (pak::free_pages(image) < pages) {
        vurk::report_full(*port, "not enough free pages, so the game's new note was refused", "not enough free pages");
        return args.answer(vurk::kPfsNoPages);
    }

    // A change that did not reach the file is taken back, so the game and the file agree.
    const pak::Image before = image;
    pak::allocate_note(image, static_cast<uint32_t>(note), key, pages);
    if (!vurk::save_pak_image(*port)) {
        image = before;
        return args.answer(vurk::kPfsControllerFailed);
    }
    // The note number goes to the guest only after the image is on disk. A failed save leaves the
    // guest's variable untouched.
    if (*note_out != 0) word_at(rdram, *note_out) = static_cast<uint32_t>(note);
    std::printf("[vurk] pak %d: allocated note %d (%zu pages)\n", *port + 1, note, static_cast<size_t>(pages));
    std::fflush(stdout);
    args.answer(vurk::kPfsOk);
}

extern "C" void osPfsDeleteFile_recomp(uint8_t* rdram, recomp_context* ctx) {
    const Args args(rdram, ctx);
    std::lock_guard lock(vurk::g_pak_lock);
    gpr refusal = vurk::kPfsOk;
    const std::optional<int> port = vurk::pak_of(args, args.reg(0), refusal);
    if (!port) return args.answer(refusal);
    const std::optional<uint32_t> extension = args.stack(0);
    pak::NoteKey key;
    if (!extension || !vurk::note_key(args, args.reg(3), *extension, key)) return args.answer(vurk::kPfsBadArgument);
    pak::Image& image = vurk::g_ports[static_cast<size_t>(*port)].image;
    const int note = pak::find_note(image, key);
    // A delete of a note that does not exist is answered as a bad argument.
    if (note < 0) return args.answer(vurk::kPfsBadArgument);
    const pak::Image before = image;
    pak::delete_note(image, static_cast<uint32_t>(note));
    if (!vurk::save_pak_image(*port)) {
        image = before;
        return args.answer(vurk::kPfsControllerFailed);
    }
    std::printf("[vurk] pak %d: deleted note %d\n", *port + 1, note);
    args.answer(vurk::kPfsOk);
}

extern "C" void osPfsReadWriteFile_recomp(uint8_t* rdram, recomp_context* ctx) {
    const Args args(rdram, ctx);
    std::lock_guard lock(vurk::g_pak_lock);
    gpr refusal = vurk::kPfsOk;
    const std::optional<int> port = vurk::pak_of(args, args.reg(0), refusal);
    if (!port) return args.answer(refusal);
    pak::Image& image = vurk::g_ports[static_cast<size_t>(*port)].image;
    const uint32_t note = args.reg(1);
    // Only a2 equal to 1 writes; any other value reads.
    const bool write = args.reg(2) == 1;
    const auto offset = static_cast<int32_t>(args.reg(3));
    const std::optional<uint32_t> size_word = args.stack(0), buffer = args.stack(1);
    // note is unsigned, so a negative number from the guest fails the kNotes bound.
    if (!size_word || !buffer || note >= pak::kNotes || !pak::note_in_use(image, note)) return args.answer(vurk::kPfsBadArgument);
    const auto size = static_cast<int32_t>(*size_word);
    // Offset and size are checked as signed words. They must not be negative and must be whole
    // 32-byte blocks.
    if (offset < 0 || size < 0 || offset % 32 != 0 || size % 32 != 0) return args.answer(vurk::kPfsBadArgument);
    const std::vector<uint32_t> chain = pak::note_chain(image, note);
    // The span must lie within the note's own pages as its chain counts them. For example, a note
    // of three pages accepts offset + size up to 3 * kPageSize. The 64-bit sums keep a large
    // offset from wrapping past this check.
    if (uint64_t{chain.size()} * pak::kPageSize < uint64_t(offset) + uint64_t(size) ||
        !vurk::rdram_range_ok(sign_extend(*buffer), static_cast<uint32_t>(size)))
        return args.answer(vurk::kPfsBadArgument);

    // Only a write keeps a copy of the image to restore.
    std::optional<pak::Image> before;
    if (write) before = image;
    for (uint32_t i = 0; i < static_cast<uint32_t>(size); ++i) {
        const uint32_t at = static_cast<uint32_t>(offset) + i;
        // Byte at of the note lies in page chain[at / kPageSize], at offset at % kPageSize. A note
        // whose pages are scattered is therefore copied as one continuous span.
        uint8_t& stored = image[chain[at / pak::kPageSize] * pak::kPageSize + at % pak::kPageSize];
        uint8_t& guest = byte_at(rdram, *buffer + i);
        if (write)
            stored = guest;
        else
            guest = stored;
    }
    vurk::trace(write ? "ReadWriteFile write note %d offset %d size %d" : "ReadWriteFile read note %d offset %d size %d",
                static_cast<int>(note), offset, size);
    // A write that did not reach the file fails as a pak that stopped answering would, and the
    // image goes back to what the file holds.
    if (write && !vurk::save_pak_image(*port)) {
        // before is set whenever write is true, so it always holds a value here.
        image = *before;
        return args.answer(vurk::kPfsControllerFailed);
    }
    std::printf("[vurk] pak %d: %s %d bytes at %d of note %d\n", *port + 1, write ? "wrote" : "read", size, offset,
                static_cast<int>(note));
    std::fflush(stdout);
    args.answer(vurk::kPfsOk);
}

extern "C" void osPfsFileState_recomp(uint8_t* rdram, recomp_context* ctx) {
    const Args args(rdram, ctx);
    std::lock_guard lock(vurk::g_pak_lock);
    gpr refusal = vurk::kPfsOk;
    const std::optional<int> port = vurk::pak_of(args, args.reg(0), refusal);
    if (!port) return args.answer(refusal);
    const pak::Image& image = vurk::g_ports[static_cast<size_t>(*port)].image;
    const uint32_t note = args.reg(1), state = args.reg(2);
    const bool in_use = note < pak::kNotes && pak::note_in_use(image, note);
    // The trace runs before the checks, so a note that is not in use is logged as -1.
    vurk::trace("FileState %d -> %d", static_cast<int>(note), in_use ? 0 : -1);
    if (!in_use || !args.fits(state, vurk::kFileStateSize)) return args.answer(vurk::kPfsBadArgument);

    // This is the 32-byte entry that pak_image.cpp keeps in its note table at 0x300. The game code
    // is in bytes 0 to 3, the company in 4 and 5, the extension at 12 and the name at 16.
    const uint8_t* entry = image.data() + 0x300 + 32 * note;
    // The size reported is the length of the note's chain in pages times kPageSize, not a stored
    // field.
    word_at(rdram, state) = static_cast<uint32_t>(pak::note_chain(image, note).size()) * pak::kPageSize;
    word_at(rdram, state + 4) =
        uint32_t{entry[0]} << 24 | uint32_t{entry[1]} << 16 | uint32_t{entry[2]} << 8 | entry[3];
    osemu::rdram_half(rdram, state + 8) = static_cast<uint16_t>(entry[4] << 8 | entry[5]);
    for (uint32_t i = 0; i < 4; ++i) byte_at(rdram, state + 10 + i) = entry[12 + i];
    for (uint32_t i = 0; i < 16; ++i) byte_at(rdram, state + 14 + i) = entry[16 + i];
    args.answer(vurk::kPfsOk);
}
