#pragma once
// The crash report: when the process dies of a fault or an abort it appends a report to
// "crash.log" in the settings folder and writes it to standard error, naming every frame of a
// translated game function by its console address.
#include <cstdint>
#include <filesystem>

namespace vurk {

struct RendererStats;

// What the report reads of the running game. The handler reads them, so reading must neither
// lock nor allocate.
struct CrashSources {
    std::uint8_t* (*rdram_base)() = nullptr;  // null until the game has booted
    const RendererStats* renderer = nullptr;  // the game frames shown and the graphics tasks
};

// Once, as soon as the settings folder exists and before anything touches the game.
void install_crash_handler(const std::filesystem::path& settings_folder, const CrashSources& sources);

// The translated functions of the game library, each by its host entry and its console
// address: added while the code class is activated, sorted once after the last.
void add_crash_symbol(const void* function, std::uint32_t vram);
void sort_crash_symbols();

}  // namespace vurk
