// The host function table of the composition root, in the order the game library expects.
#include <gtest/gtest.h>

#include "host_table.h"
#include "recomp/entry_points.h"

namespace {

TEST(HostTable, KeepsTheInterfaceOrder) {
    const auto table = vurk::host_function_table();
    const struct {
        int slot;
        vurk_host_function function;
    } spots[] = {
        {0, reinterpret_cast<vurk_host_function>(&__ll_div_recomp)},
        {50, reinterpret_cast<vurk_host_function>(&osSendMesg_recomp)},
        {69, reinterpret_cast<vurk_host_function>(&osWritebackDCacheAll_recomp)},
        {70, reinterpret_cast<vurk_host_function>(&osWritebackDCache_recomp)},
        {71, reinterpret_cast<vurk_host_function>(&osCreatePiManager_recomp)},
        {75, reinterpret_cast<vurk_host_function>(&osInvalICache_recomp)},
        {101, reinterpret_cast<vurk_host_function>(&pause_self)},
        {103, reinterpret_cast<vurk_host_function>(&do_break)},
    };
    for (const auto& s : spots) EXPECT_EQ(table[s.slot], s.function) << "slot " << s.slot;
    for (size_t i = 0; i < table.size(); ++i) EXPECT_NE(table[i], nullptr) << "slot " << i;
}

}  // namespace
