// The microcode database rows that name the drawing test game's stand-in microcode, measured from
// the bytes the game writes, for the resources tree of a host that runs the game.
#pragma once

#include <xxhash.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fixtures/microcode_segments.h"
#include "game/drawing_frame.h"

inline std::string drawing_microcode_rows() {
    std::vector<uint8_t> rdram(0x4000);
    drawing_write_microcode(rdram.data(), uint32_t(rdram.size()), 0, DRAWING_UCODE_TEXT_SIZE);
    const uint8_t* text = rdram.data();
    const uint8_t* data = rdram.data() + DRAWING_UCODE_TEXT_SIZE;
    return fixtures::microcodeRow(true, DRAWING_UCODE_TEXT_SIZE, XXH3_64bits(text, DRAWING_UCODE_TEXT_SIZE),
                                  {"F3DEX2.fifo 2.08"}) +
           fixtures::microcodeRow(false, DRAWING_UCODE_DATA_SIZE, XXH3_64bits(data, DRAWING_UCODE_DATA_SIZE),
                                  {"F3DEX2.fifo 2.08"});
}
