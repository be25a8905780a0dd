// The translator's symbol file with the code image it describes: the input is the symbol text,
// a NUL byte, then the image. A program that builds is translated in memory.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "mipsgen/project.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t* split = std::find(data, data + size, std::uint8_t{0});
    if (split == data + size) return -1;
    const std::string symbols(reinterpret_cast<const char*>(data), static_cast<std::size_t>(split - data));
    std::vector<std::uint8_t> image(split + 1, data + size);

    Mipsgen::HostConfig config;
    config.stubs = {"stubbed"};
    Mipsgen::Program program;
    std::string error;
    if (!Mipsgen::build_program(symbols, std::move(image), config, program, error)) return 0;
    std::vector<Mipsgen::GeneratedFile> files;
    Mipsgen::TranslationStats stats;
    (void)Mipsgen::translate_program(program, config, files, stats);
    return 0;
}
