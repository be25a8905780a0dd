// One 64-bit display-list command as it lies in RDRAM (two host-order words, the opcode in the top
// byte of w0), and the handler types every command table holds.
#pragma once

#include <cstdint>

namespace Prism {

class State;

struct DisplayList {
    uint32_t w0;
    uint32_t w1;

    // (word >> pos) & ((1 << bits) - 1); bits is 1 to 31.
    uint32_t w0Bits(uint32_t pos, uint32_t bits) const { return (w0 >> pos) & ((1u << bits) - 1u); }
    uint32_t w1Bits(uint32_t pos, uint32_t bits) const { return (w1 >> pos) & ((1u << bits) - 1u); }
};

// A command handler. On entry *cursor points at the handler's own command; a handler that reads
// further words leaves it on the last one, a call or branch stores the target minus one command, a
// return stores the calling command, and the end of the walk stores null. The walk then advances
// the cursor by one command.
using GBIFunction = void (*)(State *state, DisplayList **cursor);
using GBIResetFunction = void (*)(State *state);

} // namespace Prism
