#include "emitter.h"

#include <cstring>

namespace Mipsgen::live {

Emitter::Emitter() {
    code_.init(asmjit::Environment::host());
    code_.setErrorHandler(&errors_);
    code_.attach(&assembler_);
}

bool Emitter::bind(const Label& label) {
    if (code_.isLabelBound(label)) return false;
    assembler_.bind(label);
    return true;
}

void Emitter::call_host(const void* function) {
    // A service the host did not provide: code that would call address 0 is never handed out.
    if (function == nullptr) {
        errors_.failed = true;
        return;
    }
    assembler_.mov(x86::rax, reinterpret_cast<uint64_t>(function));
    assembler_.call(x86::rax);
}

uint64_t Emitter::patchable_call(uint64_t provisional_target) {
    // movabs rax, imm64 is two bytes of opcode, then the target.
    const uint64_t target_offset = assembler_.offset() + 2;
    assembler_.movabs(x86::rax, provisional_target);
    assembler_.call(x86::rax);
    return target_offset;
}

bool Emitter::generate(vurk::platform::ExecutableMemory& out) {
    if (!ok()) return false;
    if (code_.flatten() != asmjit::kErrorOk || code_.resolveUnresolvedLinks() != asmjit::kErrorOk) return false;
    code_size_ = code_.codeSize();
    if (!out.allocate(code_size_)) return false;
    const uint64_t base = reinterpret_cast<uint64_t>(out.data());
    if (code_.relocateToBase(base) != asmjit::kErrorOk) return false;
    // Relocation may shrink the code (near jumps); the size is final only now.
    code_size_ = code_.codeSize();
    if (code_.copyFlattenedData(out.data(), out.size(), asmjit::CopySectionFlags::kPadSectionBuffer) != asmjit::kErrorOk)
        return false;
    return out.seal();
}

bool patch_call_target(vurk::platform::ExecutableMemory& code, uint64_t target_offset, uint64_t target) {
    return code.write(target_offset, &target, sizeof(target));
}

} // namespace Mipsgen::live
