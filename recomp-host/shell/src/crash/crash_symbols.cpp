#include "crash_symbols.h"

#include <algorithm>
#include <vector>

#include "platform/modules.h"
#include "shell/crash.h"

namespace vurk {
namespace {

struct CrashSymbol {
    std::uintptr_t host_address;
    std::uint32_t vram;
};

// Written only while the code class is activated, before any game code runs; afterwards the
// handler reads it without a lock.
std::vector<CrashSymbol>& crash_symbols() {
    static std::vector<CrashSymbol> symbols;
    return symbols;
}

}  // namespace

void add_crash_symbol(const void* function, std::uint32_t vram) {
    crash_symbols().push_back({reinterpret_cast<std::uintptr_t>(function), vram});
}

void sort_crash_symbols() {
    std::vector<CrashSymbol>& symbols = crash_symbols();
    std::sort(symbols.begin(), symbols.end(),
              [](const CrashSymbol& a, const CrashSymbol& b) { return a.host_address < b.host_address; });
    // The game library is loaded by the time its functions are sorted: the report names frames
    // by module from this snapshot, since the loader's own lookup takes a lock.
    platform::snapshot_loaded_modules();
}

namespace crash {

std::uint32_t find_crash_symbol(std::uintptr_t entry) {
    const std::vector<CrashSymbol>& symbols = crash_symbols();
    const auto found = std::lower_bound(symbols.begin(), symbols.end(), entry,
                                        [](const CrashSymbol& s, std::uintptr_t address) { return s.host_address < address; });
    return found != symbols.end() && found->host_address == entry ? found->vram : 0;
}

}  // namespace crash
}  // namespace vurk
