/*
 * Builds one module of live-translated code from a symbol text and an image, and connects the live
 * code's host calls to test handlers. `build` parses the program and feeds each accepted function
 * to one shared `LiveGenerator`, then keeps what `finish` returns. `function_at` maps a vram
 * through the context's vram index to translated code. `make_current` stores the module in a
 * file-wide pointer that `lookup` reads, so it must be called before running live code that calls
 * through registers. Every trap handler here prints to standard error and ends the process with
 * status 1.
 */
#include "live_module.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace mipsgen_test {
namespace {

// Set only by `make_current`; while it is null, `lookup` treats every address as missing and
// exits.
const LiveModule* g_current = nullptr;

recomp_func_t* lookup(int32_t vram) {
    recomp_func_t* fn = g_current != nullptr ? g_current->function_at(static_cast<uint32_t>(vram)) : nullptr;
    if (fn != nullptr) return fn;
    std::fprintf(stderr, "Failed to find function at 0x%08X\n", static_cast<uint32_t>(vram));
    std::exit(1);
}

void switch_error(const char* func, uint32_t vram, uint32_t jtbl) {
    std::fprintf(stderr, "Switch-case out of bounds in %s at 0x%08X for jump table at 0x%08X\n", func, vram, jtbl);
    std::exit(1);
}

void do_break(uint32_t vram) {
    std::fprintf(stderr, "Encountered break at original vram 0x%08X\n", vram);
    std::exit(1);
}

uint32_t cop0_status_read(recomp_context* ctx) { return ctx->cop0_status; }
void cop0_status_write(recomp_context* ctx, uint32_t value) { ctx->cop0_status = value; }
void pause_self(uint8_t*) { std::exit(1); }
void trigger_event(uint8_t*, recomp_context*, uint32_t) {}

} // namespace

Mipsgen::LiveGeneratorInputs test_live_inputs() {
    Mipsgen::LiveGeneratorInputs in;
    in.cop0_status_write = cop0_status_write;
    in.cop0_status_read = cop0_status_read;
    in.switch_error = switch_error;
    in.do_break = do_break;
    in.get_function = lookup;
    in.pause_self = pause_self;
    in.trigger_event = trigger_event;
    return in;
}

bool LiveModule::build(const std::string& symbols, const std::vector<uint8_t>& image,
                       const Mipsgen::LiveGeneratorInputs& inputs,
                       const std::function<bool(const Mipsgen::Function&)>& include, std::string& error) {
    // If parsing fails, nothing is generated and `output_` keeps whatever it held before.
    if (!Mipsgen::build_program(symbols, image, Mipsgen::HostConfig{}, program_, error)) return false;
    const Mipsgen::Context& ctx = program_.context;
    Mipsgen::LiveGenerator generator(ctx.functions.size(), inputs);
    Mipsgen::StaticFunctionLists statics(ctx.sections.size());
    bool all = true;
    for (size_t i = 0; i < ctx.functions.size(); ++i) {
        // An empty `include` accepts every function.
        if (include && !include(ctx.functions[i])) continue;
        std::ostringstream discarded;
        // A refusal is appended to `error` and the loop goes on, so one call reports every refused
        // function; `finish` still runs afterwards.
        if (!Mipsgen::recompile_function_live(generator, ctx, i, discarded, statics, true)) {
            error += "the core refused " + ctx.functions[i].name + "\n";
            all = false;
        }
    }
    output_ = generator.finish();
    return all;
}

recomp_func_t* LiveModule::function_at(uint32_t vram) const {
    auto it = program_.context.functions_at_vram.find(vram);
    if (it == program_.context.functions_at_vram.end()) return nullptr;
    // Several functions can share a vram; the first one with translated code is returned, which
    // skips those that `include` left out.
    for (size_t index : it->second)
        if (index < output_.functions.size() && output_.functions[index] != nullptr) return output_.functions[index];
    return nullptr;
}

size_t LiveModule::index_of(const std::string& name) const {
    for (size_t i = 0; i < program_.context.functions.size(); ++i)
        if (program_.context.functions[i].name == name) return i;
    return SIZE_MAX;
}

void LiveModule::make_current() const { g_current = this; }

} // namespace mipsgen_test
