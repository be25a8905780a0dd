// prism-dlrun: runs one display list of an RDRAM image through the renderer's display-list core
// and prints the workload it built and the RSP state it left.
//     prism-dlrun <rdram image> <microcode rows> <list address> <microcode text> <microcode data>
// Addresses are RDRAM offsets in hex. The image holds RDRAM as the runtime keeps it: 32-bit words
// in host byte order.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dlrun/dlrun.h"

namespace {

bool parseAddress(const char *text, uint32_t &value) {
    char *end = nullptr;
    const unsigned long long parsed = std::strtoull(text, &end, 16);
    if (end == text || *end != '\0' || parsed > 0xFFFFFFFFull) {
        return false;
    }
    value = uint32_t(parsed);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: prism-dlrun <rdram image> <microcode rows> <list address> <microcode text> "
                             "<microcode data>\n");
        return 2;
    }
    dlrun::Task task;
    task.rows = argv[2];
    if (!parseAddress(argv[3], task.start) || !parseAddress(argv[4], task.textAddress) ||
        !parseAddress(argv[5], task.dataAddress)) {
        std::fprintf(stderr, "prism-dlrun: addresses are hex numbers of at most 32 bits\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "prism-dlrun: cannot read %s\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> rdram((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Whole words, as RDRAM is read a word at a time.
    rdram.resize((rdram.size() + 7) & ~size_t(7));
    std::string dump, error;
    if (!dlrun::run(rdram, task, dump, error)) {
        std::fprintf(stderr, "prism-dlrun: %s\n", error.c_str());
        return 1;
    }
    std::fputs(dump.c_str(), stdout);
    return 0;
}
