// Runs one display list from an RDRAM image as a graphics task would, and writes what it left:
// the workload's framebuffer pairs, projections and transforms, and the RSP state the list set.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Prism {
class State;
struct Workload;
} // namespace Prism

namespace dlrun {

struct Task {
    std::filesystem::path rows;  // microcode rows file
    uint32_t start = 0;          // RDRAM offset of the display list
    uint32_t textAddress = 0;    // the task's microcode text and data segments
    uint32_t dataAddress = 0;
};

// False with a message when the task cannot run (no image, a list outside it).
bool run(std::vector<uint8_t> &rdram, const Task &task, std::string &dump, std::string &error);

// The framebuffer pairs, projections, draw calls and transforms of one frame.
std::string dumpWorkload(const Prism::Workload &workload);
// The RSP state a display list left.
std::string dumpRsp(const Prism::State &state);

} // namespace dlrun
