#include "recomp/saves.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "osemu/errors.h"
#include "osemu/files.h"
#include "osemu/rdram.h"
#include "osemu/runtime_state.h"
#include "osemu/semaphore.h"
#include "platform/fault.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "recomp/runtime.h"
#include "recomp/save_status.h"

namespace recomp {
namespace {

struct SaveState {
    std::filesystem::path path;
    std::vector<uint8_t> buffer;
    std::mutex mutex;
    osemu::Semaphore dirty{0};
    osemu::Semaphore flush_request{0};
    osemu::Semaphore flush_done{0};
    std::thread thread;
    SaveType type = SaveType::None;
};

SaveState& saves() {
    static SaveState s;
    return s;
}

// A gap this long without a write ends a burst; one burst is written once.
constexpr int64_t kBurstGapUs = 10000;
constexpr int kMaxExtraSignalsPerPass = 128;

// What the player's save status calls the cartridge's save memory.
constexpr const char* kSaveName = "save file";

std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
    std::filesystem::path out = path;
    out += suffix;
    return out;
}

bool range_ok(uint32_t offset, uint32_t count) {
    return uint64_t{offset} + count <= saves().buffer.size();
}

void read_save_file() {
    SaveState& s = saves();
    // A saves folder that cannot be made is said and read as an empty save; the game's writes then
    // fail as writes do, and the run goes on.
    if (const std::error_code error = vurk::platform::create_folder(s.path.parent_path())) {
        std::fprintf(stderr, "cannot create %s: %s\n", s.path.parent_path().string().c_str(), error.message().c_str());
    }
    std::ifstream file = osemu::open_input_file_with_backup(s.path, std::ios::binary);
    std::lock_guard lock(s.mutex);
    if (file.good()) {
        file.read(reinterpret_cast<char*>(s.buffer.data()), static_cast<std::streamsize>(s.buffer.size()));
    } else {
        std::fill(s.buffer.begin(), s.buffer.end(), 0);
    }
}

// The save file is replaced whole through "<file>.temp", flushed to the disk, and the previous
// file is kept as "<file>.bak" by a link rather than a copy: a kill at any moment leaves whole
// files only. A failure is logged with its reason and stands in the window title until a write lands.
void write_save_file() {
    SaveState& s = saves();
    std::vector<uint8_t> contents;
    {
        std::lock_guard lock(s.mutex);
        contents = s.buffer;
    }
    // Written from this copy, outside the save mutex: a game thread's write never waits for the disk.
    const std::filesystem::path path = s.path;
    const vurk::platform::WriteResult result = vurk::platform::write_file_atomic(
        path, std::string_view(reinterpret_cast<const char*>(contents.data()), contents.size()),
        with_suffix(path, ".temp"), with_suffix(path, ".bak"));
    if (result) {
        report_save_landed(kSaveName);
        return;
    }
    const std::string reason = std::generic_category().message(result.error_number);
    std::fprintf(stderr, "[vurk] save: writing %s failed: %s\n", path.string().c_str(), reason.c_str());
    report_save_failure(kSaveName, std::string(kSaveName) + " not saved: " + reason);
    osemu::message_box("Failed to write to the save file. Check your file permissions and whether the save "
                       "folder has been moved to Dropbox or similar, as this can cause issues.");
}

void saving_thread() {
    vurk::platform::install_thread_fault_stack();
    SaveState& s = saves();
    while ((quit_flag.load() & 1) == 0) {
        bool wrote_in_pass = false;
        for (int attempt = 1;; ++attempt) {
            const bool took = s.dirty.wait_for_us(kBurstGapUs);
            if (attempt == 1) wrote_in_pass = took;
            if (!took || attempt > kMaxExtraSignalsPerPass) break;
        }
        if (wrote_in_pass) write_save_file();
        if (s.flush_request.try_wait()) s.flush_done.signal();
    }
}

template <typename Change>
bool change_buffer(uint32_t offset, uint32_t count, Change change) {
    SaveState& s = saves();
    {
        std::lock_guard lock(s.mutex);
        if (!range_ok(offset, count)) return false;
        change(s.buffer.data() + offset);
    }
    s.dirty.signal();
    return true;
}

} // namespace

uint32_t get_save_size(SaveType type) {
    switch (type) {
    case SaveType::None: return 0;
    case SaveType::Eep4k: return 512;
    case SaveType::Eep16k: return 2048;
    case SaveType::Sram: return 32768;
    case SaveType::Flashram:
    case SaveType::AllowAll: return 0x20000;
    }
    return 0;
}

void set_running_save_type(SaveType type) { saves().type = type; }
SaveType running_save_type() { return saves().type; }

bool sram_allowed() { return saves().type == SaveType::Sram || saves().type == SaveType::AllowAll; }

bool eeprom_allowed() {
    const SaveType t = saves().type;
    return t == SaveType::Eep4k || t == SaveType::Eep16k || t == SaveType::AllowAll;
}

bool flashram_allowed() { return saves().type == SaveType::Flashram || saves().type == SaveType::AllowAll; }

void start_saving_thread(uint8_t*) {
    SaveState& s = saves();
    s.path = get_config_path() / "saves" / (current_game_id() + ".bin");
    s.buffer.assign(get_save_size(s.type), 0);
    read_save_file();
    // Changes signalled before this start belong to a buffer that the file has just replaced.
    while (s.dirty.try_wait()) {
    }
    // One saving thread per process: a second start keeps the running one.
    if (!s.thread.joinable()) s.thread = std::thread(saving_thread);
}

void join_saving_thread() {
    if (saves().thread.joinable()) saves().thread.join();
}

std::filesystem::path get_save_file_path() { return saves().path; }

void change_save_file(const std::filesystem::path& subfolder, const std::string& stem) {
    SaveState& s = saves();
    s.flush_request.signal();
    s.flush_done.wait();
    s.path = get_config_path() / "saves" / subfolder / (stem + ".bin");
    read_save_file();
}

bool save_write_bytes(const void* source, uint32_t offset, uint32_t count) {
    return change_buffer(offset, count, [&](uint8_t* dst) { std::memcpy(dst, source, count); });
}

bool save_write_from_rdram(const uint8_t* rdram, gpr guest_address, uint32_t offset, uint32_t count) {
    uint8_t* memory = const_cast<uint8_t*>(rdram);
    const uint32_t guest = static_cast<uint32_t>(guest_address);
    return change_buffer(offset, count, [&](uint8_t* dst) {
        for (uint32_t i = 0; i < count; ++i) dst[i] = osemu::rdram_byte(memory, guest + i);
    });
}

bool save_fill(uint32_t offset, uint32_t count, uint8_t value) {
    return change_buffer(offset, count, [&](uint8_t* dst) { std::memset(dst, value, count); });
}

bool save_read_to_rdram(uint8_t* rdram, gpr guest_address, uint32_t offset, uint32_t count) {
    SaveState& s = saves();
    std::lock_guard lock(s.mutex);
    if (!range_ok(offset, count)) return false;
    const uint32_t guest = static_cast<uint32_t>(guest_address);
    for (uint32_t i = 0; i < count; ++i) osemu::rdram_byte(rdram, guest + i) = s.buffer[offset + i];
    return true;
}

} // namespace recomp
