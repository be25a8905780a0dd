#pragma once
// A linked MIPS image translated by the live generator into one module, beside the harness that
// compiles the C generator's output; shared by the translator's tests and benchmarks.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mipsgen/live_generator.h"
#include "mipsgen/project.h"

namespace mipsgen_test {

// Host services for live code in tests: lookups reach the module made current with
// `LiveModule::make_current`, traps print a line to standard error and exit with status 1.
Mipsgen::LiveGeneratorInputs test_live_inputs();

class LiveModule {
public:
    // Translates the functions that `include` accepts (all when empty) as one module.
    bool build(const std::string& symbols, const std::vector<uint8_t>& image, const Mipsgen::LiveGeneratorInputs& inputs,
               const std::function<bool(const Mipsgen::Function&)>& include, std::string& error);
    // True when every function went through the core; the output may still be not good.
    const Mipsgen::LiveGeneratorOutput& output() const { return output_; }
    Mipsgen::LiveGeneratorOutput& output() { return output_; }
    const Mipsgen::Context& context() const { return program_.context; }
    recomp_func_t* function_at(uint32_t vram) const;
    size_t index_of(const std::string& name) const;
    // Run-time lookups of live code (calls through registers) search this module.
    void make_current() const;

private:
    Mipsgen::Program program_;
    Mipsgen::LiveGeneratorOutput output_;
};

} // namespace mipsgen_test
