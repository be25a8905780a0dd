#pragma once
#include <cstdint>

namespace vurk {

// Frames above which the game is told the audio FIFO is full ("--audio-fifo").
int32_t audio_fifo_threshold();

}  // namespace vurk
