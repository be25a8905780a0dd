#pragma once
// The live generator's seam over the assembler: labels, jumps, calls with the System V
// convention, patchable absolute calls and the step into executable memory. Plain instructions
// are written through `as()`; everything that is bound or patched later goes through here.
#include <asmjit/x86.h>
#include <cstdint>

#include "platform/executable_memory.h"

namespace Mipsgen::live {

using Label = asmjit::Label;
namespace x86 = asmjit::x86;

class Emitter {
public:
    Emitter();
    Emitter(const Emitter&) = delete;
    Emitter& operator=(const Emitter&) = delete;

    x86::Assembler& as() { return assembler_; }
    // False once the assembler refused anything; the code is then unusable.
    bool ok() const { return errors_.failed == false; }

    Label new_label() { return assembler_.newLabel(); }
    // Binding a label twice is refused (false) and leaves the first position.
    bool bind(const Label& label);
    bool is_bound(const Label& label) const { return code_.isLabelBound(label); }

    void jump(const Label& target) { assembler_.jmp(target); }
    void jump_if(x86::CondCode condition, const Label& target) { assembler_.j(condition, target); }
    void call_label(const Label& target) { assembler_.call(target); }
    // Calls a host function; arguments are already in rdi, rsi, rdx (System V). Clobbers rax.
    // A null function fails the code.
    void call_host(const void* function);
    // `mov rax, imm64; call rax` with a provisional target; returns the code offset of the
    // 8-byte target, which `patch_call_target` rewrites in the finished block.
    uint64_t patchable_call(uint64_t provisional_target);

    // Lays the code into fresh executable memory. Label positions are then read with
    // `label_address`.
    bool generate(vurk::platform::ExecutableMemory& out);
    uint64_t label_offset(const Label& label) const { return code_.labelOffsetFromBase(label); }
    uint64_t code_size() const { return code_size_; }

private:
    struct ErrorFlag : asmjit::ErrorHandler {
        bool failed = false;
        void handleError(asmjit::Error, const char*, asmjit::BaseEmitter*) override { failed = true; }
    };

    asmjit::CodeHolder code_;
    ErrorFlag errors_;
    x86::Assembler assembler_;
    uint64_t code_size_ = 0;
};

// Writes the 8-byte target of a patchable call inside sealed code.
bool patch_call_target(vurk::platform::ExecutableMemory& code, uint64_t target_offset, uint64_t target);

} // namespace Mipsgen::live
