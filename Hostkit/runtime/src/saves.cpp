#include "recomp/saves.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "osemu/errors.h"
#include "osemu/files.h"
#include "osemu/rdram.h"
#include "osemu/runtime_state.h"
#include "osemu/semaphore.h"
#include "platform/fault.h"
#include "platform/paths.h"
#include "recomp/runtime.h"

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

void write_save_file() {
    SaveState& s = saves();
    bool written = false;
    {
        std::ofstream file = osemu::open_output_file_with_backup(s.path, std::ios::binary);
        if (file.good()) {
            std::lock_guard lock(s.mutex);
            file.write(reinterpret_cast<const char*>(s.buffer.data()), static_cast<std::streamsize>(s.buffer.size()));
            written = file.good();
        }
    }
    if (!written || !osemu::finalize_output_file_with_backup(s.path)) {
        osemu::message_box("Failed to write to the save file. Check your file permissions and whether the save "
                           "folder has been moved to Dropbox or similar, as this can cause issues.");
    }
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
