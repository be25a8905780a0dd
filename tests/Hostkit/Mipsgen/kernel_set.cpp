/*
 * Builds the benchmark kernels three ways and runs them. build loads the MIPS image into guest
 * memory, translates and compiles it to C, compiles the kernel source natively as a shared
 * library, and pairs each kernel_ symbol's native and translated entries. build_live must come
 * after build, because it only adds the live entry to the kernels that build listed; it translates
 * the same image again into live code on guest memory of its own. Each run uses a fresh context
 * with its stack at kStackTop, passes the round count in r4 (a0) and reads the answer from r2
 * (v0).
 */
#include "kernel_set.h"

#include "fixtures/temp_folder.h"

namespace mipsgen_test {

namespace fs = std::filesystem;

namespace {
// The image is loaded here, and section_symbols is given the same address, so symbol addresses
// line up with guest memory.
constexpr uint32_t kImageVram = 0x80000400;
constexpr uint32_t kStackTop = 0x80100000;
// The same optimisation the translated code gets, without what only guest code needs.
constexpr const char* kNativeFlags = "-std=gnu11 -O2 -w -DNDEBUG -fPIC";
} // namespace

bool KernelSet::build(const fs::path& work_dir, std::string& error) {
    if (!memory_.valid()) {
        error = "cannot reserve guest memory";
        return false;
    }
    const std::vector<uint8_t> image = vurk::test::read_bytes(MIPSGEN_KERNELS_IMAGE);
    const std::vector<Symbol> functions = sized_functions(vurk::test::read_text(MIPSGEN_KERNELS_NM));
    // Both the image and its symbol list are required: an empty read of either means the MIPS
    // build was not produced.
    if (image.empty() || functions.empty()) {
        error = "the kernels' MIPS build is missing";
        return false;
    }
    memory_.load(kImageVram, image);
    if (!translated_.build(section_symbols(kImageVram, image.size(), functions), image, Mipsgen::HostConfig{},
                           work_dir / "translated", error))
        return false;
    const fs::path native = work_dir / "native.so";
    if (!compile_shared(MIPSGEN_TEST_CC, kNativeFlags, {MIPSGEN_KERNELS_SOURCE}, work_dir, native, error)) return false;
    if (!native_.open(native, error)) return false;
    for (const Symbol& s : functions) {
        // Only kernel_ symbols are kernels, and substr(7) drops that 7-character prefix to give
        // the short name.
        if (!s.name.starts_with("kernel_")) continue;
        Kernel k;
        k.name = s.name.substr(7);
        // The lookup is cast to the signature uint32_t(uint32_t), which each native kernel must
        // have.
        k.native = reinterpret_cast<uint32_t (*)(uint32_t)>(native_.symbol(s.name.c_str()));
        k.translated = translated_.function_at(s.vram);
        if (k.native == nullptr || k.translated == nullptr) {
            error = "kernel " + s.name + " is missing from a build";
            return false;
        }
        kernels_.push_back(std::move(k));
    }
    return true;
}

bool KernelSet::build_live(std::string& error) {
    const std::vector<uint8_t> image = vurk::test::read_bytes(MIPSGEN_KERNELS_IMAGE);
    const std::vector<Symbol> functions = sized_functions(vurk::test::read_text(MIPSGEN_KERNELS_NM));
    if (!live_memory_.valid() || image.empty()) {
        error = "the kernels' MIPS build or guest memory is missing";
        return false;
    }
    live_memory_.load(kImageVram, image);
    // A build that returns true but whose output is not good also fails. The message is appended
    // to whatever build already wrote.
    if (!live_.build(section_symbols(kImageVram, image.size(), functions), image, test_live_inputs(), {}, error) ||
        !live_.output().good) {
        error += "the live translation of the kernels failed";
        return false;
    }
    for (Kernel& k : kernels_) {
        // Each kernel from build is matched by its full symbol name to an address in the live
        // output.
        for (const Symbol& s : functions)
            if (s.name == "kernel_" + k.name) k.live = live_.function_at(s.vram);
        if (k.live == nullptr) {
            error = "kernel " + k.name + " is missing from the live build";
            return false;
        }
    }
    return true;
}

uint32_t KernelSet::run_live(const Kernel& kernel, uint32_t rounds) {
    // The live module is made current before its code is called.
    live_.make_current();
    recomp_context ctx = fresh_context(kStackTop);
    ctx.r4 = rounds;
    kernel.live(live_memory_.base(), &ctx);
    // v0 is 64 bits in the context, and only its low 32 bits are the answer.
    return static_cast<uint32_t>(ctx.r2);
}

uint32_t KernelSet::run_translated(const Kernel& kernel, uint32_t rounds) {
    recomp_context ctx = fresh_context(kStackTop);
    ctx.r4 = rounds;
    kernel.translated(memory_.base(), &ctx);
    return static_cast<uint32_t>(ctx.r2);
}

} // namespace mipsgen_test
