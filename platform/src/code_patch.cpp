/*
 * Writes bytes over code that is already mapped, in place. It finds every page the range covers
 * and reads each page's current protection from the process's map list. It then opens all of them
 * for read, write and execute, copies the bytes, gives each page its old protection back and
 * flushes the instruction cache for the range. When a page is not in the map list, nothing is
 * changed. When opening a page fails, the pages opened before it get their old protection back and
 * the call returns false.
 */
#include "platform/code_patch.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vurk::platform {
namespace {

struct PageProtection {
    std::uintptr_t page;
    int protection;
};

// Linux has no call that reads a mapping's protection back, so it comes from the process's own
// map list.
bool protection_of(std::uintptr_t page, int& protection) {
    // Reads the map list one line at a time and stops at the first range that holds the page.
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (maps == nullptr) return false;
    bool found = false;
    char line[512];
    while (!found && std::fgets(line, sizeof(line), maps) != nullptr) {
        unsigned long start = 0;
        unsigned long end = 0;
        char perms[5] = {};
        // Lines that do not begin with "start-end perms" are skipped rather than failing the
        // search.
        if (std::sscanf(line, "%lx-%lx %4s", &start, &end, perms) != 3) continue;
        if (page < start || page >= end) continue;
        // The first three permission letters (as in "r-xp") become PROT flags; the fourth, private
        // or shared, is not used.
        protection = (perms[0] == 'r' ? PROT_READ : 0) | (perms[1] == 'w' ? PROT_WRITE : 0) |
                     (perms[2] == 'x' ? PROT_EXEC : 0);
        found = true;
    }
    std::fclose(maps);
    return found;
}

}  // namespace

bool write_code_bytes(void* at, const void* bytes, std::size_t count) {
    if (count == 0) return true;
    const std::uintptr_t page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // The mask needs a power-of-two page size. With 4096-byte pages, at = 0x1ffe and count = 4
    // give first 0x1000 and last 0x2000, so two pages.
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(at) & ~(page_size - 1);
    const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(at) + count - 1) & ~(page_size - 1);
    std::vector<PageProtection> pages;
    for (std::uintptr_t page = first; page <= last; page += page_size) {
        int protection = 0;
        // Fails before any protection has been touched.
        if (!protection_of(page, protection)) return false;
        pages.push_back({page, protection});
    }
    // Execute stays on: the copy may sit on the page of the code doing it.
    for (size_t i = 0; i < pages.size(); ++i) {
        if (::mprotect(reinterpret_cast<void*>(pages[i].page), page_size, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) {
            for (size_t j = 0; j < i; ++j) {
                ::mprotect(reinterpret_cast<void*>(pages[j].page), page_size, pages[j].protection);
            }
            return false;
        }
    }
    std::memcpy(at, bytes, count);
    bool restored = true;
    // Every page is restored even after one fails; any failure makes the result false.
    for (const PageProtection& p : pages) {
        restored = ::mprotect(reinterpret_cast<void*>(p.page), page_size, p.protection) == 0 && restored;
    }
    // Runs whether or not the restore succeeded, so instruction fetch sees the new bytes.
    __builtin___clear_cache(static_cast<char*>(at), static_cast<char*>(at) + count);
    return restored;
}

}  // namespace vurk::platform
