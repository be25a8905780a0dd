/*
 * Test support that carries a symbol file and a code image through build_program and
 * translate_program, writes the generated C beside a small glue file, then compiles and loads them
 * as a shared library so tests can call translated functions by vram. The glue supplies the
 * runtime functions the generated code calls and exports two lookups, which build resolves after
 * dlopen. GuestMemory provides the rdram: a 4 GiB reservation whose first 32 MiB are writable,
 * loaded with each byte at its address XOR 3.
 */
#include "translated_image.h"

#include <cstring>
#include <dlfcn.h>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <sys/mman.h>

#include "fixtures/temp_folder.h"

namespace mipsgen_test {
namespace {

namespace fs = std::filesystem;

// The runtime's side of the generated-C contract, reduced to what a self-contained image needs,
// and one exported lookup for the caller.
constexpr const char* kGlue = R"(
#include <stdio.h>
#include <stdlib.h>
#include "funcs.h"
uint32_t base_event_index;
static recomp_func_t* find(uint32_t vram) {
    for (uint64_t s = 0; s < mipsgen_section_count; ++s)
        for (uint64_t f = 0; f < mipsgen_sections[s].func_count; ++f)
            if (mipsgen_sections[s].vram + mipsgen_sections[s].funcs[f].offset == vram)
                return mipsgen_sections[s].funcs[f].func;
    return 0;
}
__attribute__((visibility("default"))) recomp_func_t* harness_function_at(uint32_t vram) { return find(vram); }
__attribute__((visibility("default"))) int32_t** harness_section_addresses(void) { return &mipsgen_section_addresses; }
recomp_func_t* get_function(int32_t vram) {
    recomp_func_t* func = find((uint32_t)vram);
    if (func) return func;
    fprintf(stderr, "Failed to find function at 0x%08X\n", (uint32_t)vram);
    exit(1);
}
void switch_error(const char* func, uint32_t vram, uint32_t jtbl) {
    fprintf(stderr, "switch error in %s at 0x%08X for 0x%08X\n", func, vram, jtbl);
    exit(1);
}
void do_break(uint32_t vram) { fprintf(stderr, "break at 0x%08X\n", vram); exit(1); }
uint32_t cop0_status_read(recomp_context* ctx) { return ctx->cop0_status; }
void cop0_status_write(recomp_context* ctx, uint32_t value) { ctx->cop0_status = value; }
void pause_self(uint8_t* rdram) { (void)rdram; exit(1); }
void recomp_syscall_handler(uint8_t* rdram, recomp_context* ctx, int32_t vram) { (void)rdram; (void)ctx; (void)vram; }
void recomp_trigger_event(uint8_t* rdram, recomp_context* ctx, uint32_t index) { (void)rdram; (void)ctx; (void)index; }
)";

// 4 GiB of PROT_NONE address space keeps any 32-bit offset from the base inside the reservation,
// so an access past the usable part faults rather than touching other mappings.
constexpr size_t kReserve = size_t{1} << 32;
// 32 MiB are readable and writable: offsets 0 to 0x1FFFFFF, that is, vram 0x80000000 to
// 0x81FFFFFF.
constexpr size_t kUsable = size_t{32} << 20;

} // namespace

// Reads nm-style lines of address, size, type and name, keeps t and T text symbols, and drops
// lines with fewer fields. Addresses and sizes are hex, cut to 32 bits, and dots become
// underscores, so foo.cold becomes foo_cold.
std::vector<Symbol> sized_functions(const std::string& nm_output) {
    std::vector<Symbol> out;
    std::istringstream in(nm_output);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string addr, size, type, name;
        if (!(row >> addr >> size >> type >> name) || (type != "t" && type != "T")) continue;
        for (char& c : name)
            if (c == '.') c = '_';
        out.push_back({name, static_cast<uint32_t>(std::stoull(addr, nullptr, 16)),
                       static_cast<uint32_t>(std::stoul(size, nullptr, 16))});
    }
    return out;
}

bool compile_shared(const std::string& compiler, const std::string& flags, const std::vector<fs::path>& sources,
                    const fs::path& include_dir, const fs::path& output, std::string& error) {
    std::string files;
    for (const fs::path& source : sources) files += " '" + source.string() + "'";
    const fs::path log = output.string() + ".log";
    // Each path is single-quoted for the shell. stderr goes to the output's .log file, whose text
    // is returned with the command on failure.
    const std::string command = fmt::format("'{}' {} -shared -I'{}' -I'{}' {} -o '{}' -lm 2> '{}'", compiler, flags,
                                            MIPSGEN_RECOMP_INCLUDE, include_dir.string(), files, output.string(), log.string());
    if (std::system(command.c_str()) == 0) return true;
    error = fmt::format("{}\n{}", command, vurk::test::read_text(log));
    return false;
}

SharedLibrary::~SharedLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
}

bool SharedLibrary::open(const fs::path& path, std::string& error) {
    // RTLD_NOW resolves every undefined symbol at load, so an unresolved call makes open fail with
    // the dlerror text. RTLD_LOCAL keeps this library's symbols out of lookups made for other
    // libraries.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) error = dlerror();
    return handle_ != nullptr;
}

void* SharedLibrary::symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }

GuestMemory::GuestMemory() {
    // If either the mapping or mprotect fails, base_ is not set and the reservation is released.
    void* base = mmap(nullptr, kReserve, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (base == MAP_FAILED) return;
    if (mprotect(base, kUsable, PROT_READ | PROT_WRITE) != 0) {
        munmap(base, kReserve);
        return;
    }
    base_ = static_cast<uint8_t*>(base);
}

GuestMemory::~GuestMemory() {
    if (base_ != nullptr) munmap(base_, kReserve);
}

void GuestMemory::load(uint32_t vram, const std::vector<uint8_t>& bytes) {
    // vram must be at least 0x80000000, and vram plus the size must stay within the 32 MiB. XOR 3
    // reverses the bytes in each aligned word: bytes 12 34 56 78 loaded at 0x80000000 go to
    // offsets 3, 2, 1 and 0, so a native 32-bit load at offset 0 on a little-endian host reads
    // 0x12345678.
    const uint32_t offset = vram - 0x80000000u;
    for (size_t i = 0; i < bytes.size(); ++i) base_[(offset + i) ^ 3u] = bytes[i];
}

std::string section_symbols(uint32_t vram, size_t size, const std::vector<Symbol>& functions) {
    std::string text = fmt::format("[[section]]\nname = \".text\"\nrom = 0x0\nvram = 0x{:08X}\nsize = 0x{:X}\nfunctions = [\n",
                                   vram, size);
    for (const Symbol& s : functions)
        text += fmt::format("    {{ name = \"{}\", vram = 0x{:08X}, size = 0x{:X} }},\n", s.name, s.vram, s.size);
    return text + "]\n";
}

bool TranslatedImage::build(const std::string& symbols, const std::vector<uint8_t>& image, const Mipsgen::HostConfig& config,
                            const fs::path& work_dir, std::string& error) {
    Mipsgen::Program program;
    if (!Mipsgen::build_program(symbols, image, config, program, error)) return false;
    std::vector<Mipsgen::GeneratedFile> files;
    Mipsgen::TranslationStats stats;
    if (!Mipsgen::translate_program(program, config, files, stats)) {
        error = fmt::format("{} functions failed to translate", stats.failed);
        return false;
    }
    static_functions_ = stats.static_functions;
    // Generated names can lie under mipsgen/, as mipsgen/recomp_macros.h does, so that folder is
    // created first. Only the .c files are compiled.
    fs::create_directories(work_dir / "mipsgen");
    std::vector<fs::path> sources;
    for (const auto& file : files) {
        vurk::test::write_text(work_dir / file.name, file.text);
        if (file.name.ends_with(".c")) sources.push_back(work_dir / file.name);
    }
    vurk::test::write_text(work_dir / "glue.c", kGlue);
    sources.push_back(work_dir / "glue.c");
    const fs::path library = work_dir / "translated.so";
    if (!compile_shared(MIPSGEN_TEST_CC, kGeneratedCFlags, sources, work_dir, library, error)) return false;
    if (!library_.open(library, error)) return false;
    lookup_ = reinterpret_cast<recomp_func_t* (*)(uint32_t)>(library_.symbol("harness_function_at"));
    section_addresses_ = reinterpret_cast<int32_t** (*)()>(library_.symbol("harness_section_addresses"));
    if (lookup_ == nullptr || section_addresses_ == nullptr) {
        error = "the glue's exports are missing";
        return false;
    }
    return true;
}

int32_t** TranslatedImage::section_addresses() const { return section_addresses_ ? section_addresses_() : nullptr; }

recomp_func_t* TranslatedImage::function_at(uint32_t vram) const { return lookup_ ? lookup_(vram) : nullptr; }

recomp_context fresh_context(uint32_t stack_top) {
    recomp_context ctx;
    std::memset(&ctx, 0, sizeof(ctx));
    // r29, the stack pointer, gets stack_top sign-extended from 32 bits, so 0x80400000 becomes
    // 0xFFFFFFFF80400000.
    ctx.r29 = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(stack_top)));
    // f_odd points into this context's own storage at RECOMP_F_ODD_FR0_OFFSET.
    ctx.f_odd = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(&ctx) + RECOMP_F_ODD_FR0_OFFSET);
    return ctx;
}

} // namespace mipsgen_test
