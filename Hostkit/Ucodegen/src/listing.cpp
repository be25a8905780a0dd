/*
 * Builds a plain-text listing of every reachable instruction, both block starts and delay slots,
 * in address order, then a count of each mnemonic. A line is marked "*" when it is a jr target and
 * ">" when it is only a branch target. The counts come last, highest first.
 */
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "ucodegen/translate.h"

namespace ucodegen {

std::string listing(const Program& program) {
    std::string out;
    std::map<std::string, unsigned> histogram;
    std::set<uint32_t> all = program.starts;
    all.insert(program.slots.begin(), program.slots.end());
    for (uint32_t pc : all) {
        const Instruction& in = program.at(pc);
        const char* mark = program.jr_targets.count(pc) ? "*" : program.targets.count(pc) ? ">" : " ";
        out += fmt::format("{} {:03X}: {:08X}  {}\n", mark, pc, in.word, disassemble(in));
        // An sll whose whole word is zero is counted as "nop", not under its mnemonic.
        ++histogram[in.op == Op::sll && in.word == 0 ? "nop" : in.name];
    }
    std::vector<std::pair<std::string, unsigned>> counts(histogram.begin(), histogram.end());
    // stable_sort keeps the map's alphabetical order among equal counts, so ties always list the
    // same way.
    std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    out += fmt::format("\n{} reachable instructions, {} jr targets (* jr target, > branch target)\n", all.size(),
                       program.jr_targets.size());
    for (const auto& [name, count] : counts) out += fmt::format("{:>6}  {}\n", count, name);
    return out;
}

}  // namespace ucodegen
