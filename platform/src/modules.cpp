#include "platform/modules.h"

#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace vurk::platform {
namespace {

constexpr int max_modules = 256;
constexpr std::size_t max_name = 128;

struct Module {
    std::uintptr_t start = 0;  // the lowest mapped address, which is also the base
    std::uintptr_t end = 0;
    char name[max_name]{};
};

struct Snapshot {
    Module modules[max_modules];
    int count = 0;
};

// Two snapshots: the writer fills the one the handler does not read, then publishes it.
Snapshot g_snapshots[2];
std::atomic<int> g_published{-1};
std::mutex g_writer;

void copy_file_name(const char* path, char (&out)[max_name]) {
    const char* slash = std::strrchr(path, '/');
    const char* name = slash != nullptr ? slash + 1 : path;
    std::size_t length = 0;
    while (name[length] != '\0' && length < max_name - 1) {
        out[length] = name[length];
        ++length;
    }
    out[length] = '\0';
}

// The program itself comes without a path; its name is that of the file it was started from.
void program_file_name(char (&out)[max_name]) {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    path[length > 0 ? length : 0] = '\0';
    copy_file_name(path, out);
}

int record_module(dl_phdr_info* info, std::size_t, void* user) {
    auto& snapshot = *static_cast<Snapshot*>(user);
    if (snapshot.count == max_modules) return 1;
    Module module;
    bool any = false;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD) continue;
        const std::uintptr_t start = info->dlpi_addr + header.p_vaddr;
        const std::uintptr_t end = start + header.p_memsz;
        module.start = any ? std::min(module.start, start) : start;
        module.end = any ? std::max(module.end, end) : end;
        any = true;
    }
    if (!any) return 0;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    module.start &= ~(page - 1);
    if (info->dlpi_name != nullptr && info->dlpi_name[0] != '\0') {
        copy_file_name(info->dlpi_name, module.name);
    } else {
        program_file_name(module.name);
    }
    snapshot.modules[snapshot.count++] = module;
    return 0;
}

}  // namespace

void snapshot_loaded_modules() {
    std::lock_guard lock(g_writer);
    const int target = g_published.load() == 0 ? 1 : 0;
    Snapshot& snapshot = g_snapshots[target];
    snapshot.count = 0;
    ::dl_iterate_phdr(record_module, &snapshot);
    g_published.store(target);
}

bool find_loaded_module(std::uintptr_t address, ModuleHit& hit) {
    const int published = g_published.load();
    if (published < 0) return false;
    const Snapshot& snapshot = g_snapshots[published];
    for (int i = 0; i < snapshot.count; ++i) {
        const Module& module = snapshot.modules[i];
        if (address >= module.start && address < module.end) {
            hit.name = module.name;
            hit.base = module.start;
            return true;
        }
    }
    return false;
}

}  // namespace vurk::platform
