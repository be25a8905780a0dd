#pragma once
// The graphics microcode stand-in: no vendor microcode exists here, so the graphics tasks name
// blocks of our own bytes, and the demo tree carries identification rows for exactly them.
#include <cstdint>
#include <string>
#include <vector>

namespace demo {

inline constexpr std::uint32_t standin_text_block = 0x1900, standin_data_block = 0x1000, standin_boot_block = 0xD0;
inline constexpr std::uint32_t standin_text_prefix = 0x1390, standin_data_prefix = 0x420;
inline constexpr const char* standin_build_name = "F3DEX2.fifo 2.08";

struct StandinBlocks {
    std::vector<std::uint8_t> text, data, boot;  // console byte order
};

StandinBlocks make_standin();

// An assembly file that puts the blocks in the main image's read-only data.
std::string standin_assembly(const StandinBlocks& blocks);

// The microcode table's two rows for the blocks, hashed over their host RDRAM form.
std::string standin_microcode_rows(const std::vector<std::uint8_t>& text, const std::vector<std::uint8_t>& data);

}  // namespace demo
