// "microcode.txt": the microcode identification rows of a resources folder, read at start; then an
// identification against a small RDRAM, so hostile sizes and lists reach the lookup too.
#include <cstdint>
#include <string>
#include <vector>

#include "prism/gbi.h"
#include "prism/microcode_database.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Prism::MicrocodeDatabase database;
    (void)database.loadText(std::string(reinterpret_cast<const char*>(data), size), "microcode.txt");
    static std::vector<std::uint8_t> rdram(0x4000, 0x5A);
    Prism::GBIManager manager;
    manager.useDatabase(&database);
    (void)manager.identify(rdram.data(), std::uint32_t(rdram.size()), 0x0, 0x2000);
    return 0;
}
