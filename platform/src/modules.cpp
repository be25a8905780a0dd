#include "platform/modules.h"

#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vurk::platform {
namespace {

struct Module {
    std::uintptr_t start = 0;  // the lowest mapped address, which is also the base
    std::uintptr_t end = 0;
    std::string name;

    bool operator==(const Module&) const = default;
};

// Never changed once published, so that the handler may read it on any thread while a newer
// one is taken.
struct Snapshot {
    std::vector<Module> modules;
};

// Every snapshot ever published stays alive: a fault handler that read the pointer just before
// a newer one replaced it still reads the one it has. A snapshot is taken only when the set of
// modules changed, so they number the libraries loaded, not the refreshes.
class SnapshotStore {
public:
    ~SnapshotStore() { published_.store(nullptr, std::memory_order_release); }

    void refresh() {
        auto taken = std::make_unique<Snapshot>();
        ::dl_iterate_phdr(record_module, taken.get());
        std::lock_guard lock(writer_);
        const Snapshot* current = published_.load(std::memory_order_relaxed);
        if (current != nullptr && current->modules == taken->modules) return;
        kept_.push_back(std::move(taken));
        published_.store(kept_.back().get(), std::memory_order_release);
    }

    const Snapshot* published() const { return published_.load(std::memory_order_acquire); }

private:
    static int record_module(dl_phdr_info* info, std::size_t, void* user);

    std::atomic<const Snapshot*> published_{nullptr};
    std::mutex writer_;
    std::vector<std::unique_ptr<const Snapshot>> kept_;  // under writer_
};

SnapshotStore g_store;

std::string file_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// The program itself comes without a path; its name is that of the file it was started from.
std::string program_file_name() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    path[length > 0 ? length : 0] = '\0';
    return file_name(path);
}

int SnapshotStore::record_module(dl_phdr_info* info, std::size_t, void* user) {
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
    const bool named = info->dlpi_name != nullptr && info->dlpi_name[0] != '\0';
    module.name = named ? file_name(info->dlpi_name) : program_file_name();
    static_cast<Snapshot*>(user)->modules.push_back(std::move(module));
    return 0;
}

}  // namespace

void snapshot_loaded_modules() {
    g_store.refresh();
}

bool find_loaded_module(std::uintptr_t address, ModuleHit& hit) {
    const Snapshot* snapshot = g_store.published();
    if (snapshot == nullptr) return false;
    for (const Module& module : snapshot->modules) {
        if (address >= module.start && address < module.end) {
            hit.name = module.name.c_str();
            hit.base = module.start;
            return true;
        }
    }
    return false;
}

}  // namespace vurk::platform
