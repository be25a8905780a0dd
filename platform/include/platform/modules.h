#pragma once
// The loaded modules (the program and its shared libraries) as a snapshot that a crash report
// can read without the dynamic loader, whose lock a crashed thread may hold.
#include <cstdint>

namespace vurk::platform {

// Records every loaded module's address range and file name. load_library takes it again itself;
// code whose libraries something else loads (the graphics driver, which the Vulkan loader opens)
// calls it once they are in. Safe while a fault handler reads the previous snapshot.
void snapshot_loaded_modules();

struct ModuleHit {
    const char* name = nullptr;  // the file name after the last '/'
    std::uintptr_t base = 0;     // the lowest address the module is mapped at
};

// The module of the last snapshot that holds `address`; safe in a signal handler.
bool find_loaded_module(std::uintptr_t address, ModuleHit& hit);

}  // namespace vurk::platform
