#pragma once
// A linked MIPS image run as translated code: the image is translated, its C compiled with clang
// into a shared library and loaded, and its functions called over guest memory laid out like
// the runtime's RDRAM. Shared by the translator's tests and benchmarks.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "mipsgen/project.h"
#include "recomp.h"

namespace mipsgen_test {

// The flags the first-run build compiles translated code with.
constexpr const char* kGeneratedCFlags = "-std=gnu11 -O2 -w -DNDEBUG -fno-strict-aliasing -fPIC -fvisibility=hidden";

struct Symbol {
    std::string name;
    uint32_t vram;
    uint32_t size;
};

// The sized text symbols of `nm -S` output ("ffffffff80000560 00000008 t add_one"), with names
// made C identifiers (a compiler's "f.constprop.0" becomes "f_constprop_0").
std::vector<Symbol> sized_functions(const std::string& nm_output);

// Compiles C sources into a shared library; on failure `error` holds the compiler's output.
bool compile_shared(const std::string& compiler, const std::string& flags, const std::vector<std::filesystem::path>& sources,
                    const std::filesystem::path& include_dir, const std::filesystem::path& output, std::string& error);

// A loaded shared library, closed with the object.
class SharedLibrary {
public:
    SharedLibrary() = default;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    ~SharedLibrary();
    bool open(const std::filesystem::path& path, std::string& error);
    void* symbol(const char* name) const;

private:
    void* handle_ = nullptr;
};

// 4 GiB reserved like the runtime's RDRAM, the first 32 MiB usable.
class GuestMemory {
public:
    GuestMemory();
    GuestMemory(const GuestMemory&) = delete;
    GuestMemory& operator=(const GuestMemory&) = delete;
    ~GuestMemory();
    bool valid() const { return base_ != nullptr; }
    uint8_t* base() const { return base_; }
    // Copies a big-endian byte stream to `vram` in the runtime's word order.
    void load(uint32_t vram, const std::vector<uint8_t>& bytes);
    // The guest byte at `vram`.
    uint8_t& byte(uint32_t vram) { return base_[(vram - 0x80000000u) ^ 3u]; }

private:
    uint8_t* base_ = nullptr;
};

// One [[section]] block of the translator's symbol file: `size` bytes at `vram`, from offset 0 of
// the code image, holding `functions`.
std::string section_symbols(uint32_t vram, size_t size, const std::vector<Symbol>& functions);

// A code image translated with the given symbol file and configuration, compiled with the
// generated-C flags together with a minimal glue, and loaded.
class TranslatedImage {
public:
    bool build(const std::string& symbols, const std::vector<uint8_t>& image, const Mipsgen::HostConfig& config,
               const std::filesystem::path& work_dir, std::string& error);
    // The translated function that starts at `vram`, or null.
    recomp_func_t* function_at(uint32_t vram) const;
    // The library's load-address table pointer, which the runtime fills before boot.
    int32_t** section_addresses() const;
    size_t static_functions() const { return static_functions_; }

private:
    SharedLibrary library_;
    recomp_func_t* (*lookup_)(uint32_t) = nullptr;
    int32_t** (*section_addresses_)() = nullptr;
    size_t static_functions_ = 0;
};

// A register context with the stack pointer set, as a game thread starts.
recomp_context fresh_context(uint32_t stack_top);

} // namespace mipsgen_test
