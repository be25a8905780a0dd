#pragma once
// The self-checking kernels of the translator's benchmark, built for the console and translated,
// and built natively from the same source, side by side in one process.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "live_module.h"
#include "translated_image.h"

namespace mipsgen_test {

struct Kernel {
    std::string name;                      // "crc32" for kernel_crc32
    uint32_t (*native)(uint32_t rounds) = nullptr;
    recomp_func_t* translated = nullptr;
    recomp_func_t* live = nullptr;         // after `build_live`
};

class KernelSet {
public:
    // Translates and compiles the MIPS build, compiles the native one, loads both.
    bool build(const std::filesystem::path& work_dir, std::string& error);
    const std::vector<Kernel>& kernels() const { return kernels_; }
    // Runs the translated kernel as a game thread would, on guest memory holding the image.
    uint32_t run_translated(const Kernel& kernel, uint32_t rounds);
    // Translates the MIPS build once more with the live generator, into the process.
    bool build_live(std::string& error);
    // The live kernel, on guest memory of its own holding the image.
    uint32_t run_live(const Kernel& kernel, uint32_t rounds);

private:
    GuestMemory memory_;
    TranslatedImage translated_;
    SharedLibrary native_;
    GuestMemory live_memory_;
    LiveModule live_;
    std::vector<Kernel> kernels_;
};

} // namespace mipsgen_test
