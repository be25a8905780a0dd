#include "prism/extended_gbi.h"

namespace Prism::ExtendedGBI {

namespace {

GBIFunction table[CommandCount] = {};

void noOp(State *, DisplayList **) {}

} // namespace

void setupTable() {
    // Commands 0 and 1 do nothing; the others join the table with the extended command set.
    table[0] = &noOp;
    table[1] = &noOp;
}

void dispatch(State *state, DisplayList **cursor) {
    const uint32_t index = (*cursor)->w0Bits(0, 24);
    if (index < CommandCount && table[index] != nullptr) {
        table[index](state, cursor);
    }
}

} // namespace Prism::ExtendedGBI
