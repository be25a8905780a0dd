/*
 * Keeps one process-wide table of hook slots, each slot a list of mod functions, and runs a slot
 * when translated code reaches it. Slots are sized and filled through resize_hook_slots and
 * add_hook, ordered by sort_hooks and emptied by clear_hook_slots. run_hook saves the registers on
 * a per-thread stack, runs each hook on them and restores them after each one. The
 * recomphook_get_return_* exports read that saved copy, so a return hook can see the hooked
 * function's result.
 */
#include "mods/hooks.h"

#include "mods/context_copy.h"
#include "mods/mod_context.h"
#include "osemu/errors.h"
#include "recomp/sections.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace recomp::mods {

namespace {

struct HookEntry {
    size_t mod_index;
    recomp_func_t* function;
};

struct HookSlot {
    std::vector<HookEntry> hooks;
    bool is_return = false;
};

// Built on first use and shared by every thread; slot numbers are indices into it.
std::vector<HookSlot>& hook_slots() {
    static std::vector<HookSlot> table;
    return table;
}

// The registers of the hooked function as its innermost running hooks see them. Outside every
// hook the one all-zero context answers, so the getters give 0 there.
struct HookContextStack {
    std::vector<recomp_context> contexts{recomp_context{}};
    size_t depth = 0;  // contexts[depth] is the current one

    void push(const recomp_context& ctx) {
        // Entries above depth stay after pop and are reused; the vector only grows, by one when
        // depth reaches its end. Growth can move entries, so current() is looked up afresh rather
        // than held.
        if (++depth == contexts.size()) contexts.emplace_back();
        copy_context(contexts[depth], ctx);
    }
    void pop() { --depth; }
    const recomp_context& current() const { return contexts[depth]; }
};

HookContextStack& hook_context_stack() {
    thread_local HookContextStack stack;
    return stack;
}

}  // namespace

void resize_hook_slots(size_t count) { hook_slots().resize(count); }

// Indexes without a check, so the slot must exist after resize_hook_slots.
void set_hook_slot_is_return(size_t slot, bool is_return) { hook_slots()[slot].is_return = is_return; }

void add_hook(size_t slot, size_t mod_index, recomp_func_t* function) {
    hook_slots()[slot].hooks.push_back({mod_index, function});
}

void sort_hooks(const ModContext& context) {
    for (HookSlot& slot : hook_slots()) {
        std::sort(slot.hooks.begin(), slot.hooks.end(), [&](const HookEntry& a, const HookEntry& b) {
            const size_t order_a = context.get_mod_order_index(a.mod_index);
            const size_t order_b = context.get_mod_order_index(b.mod_index);
            // Entry hooks run in mod order and return hooks in reverse: with mods ordered 0, 1, 2,
            // entry hooks run 0, 1, 2 and return hooks run 2, 1, 0.
            return slot.is_return ? order_a > order_b : order_a < order_b;
        });
    }
}

void clear_hook_slots() {
    hook_slots().clear();
    // shrink_to_fit also asks to give back the table's storage.
    hook_slots().shrink_to_fit();
}

size_t num_hook_slots() { return hook_slots().size(); }

void run_hook(uint8_t* rdram, recomp_context* ctx, uint64_t slot) {
    const auto& table = hook_slots();
    // An unknown slot ends the process with status 1 after the log line and message box.
    if (slot >= table.size()) {
        std::printf("Hook slot %zu triggered, but only %zu hook slots have been registered!\n",
                    static_cast<size_t>(slot), table.size());
        std::fflush(stdout);
        osemu::message_box("Encountered an error with loaded mods: hook slot out of bounds");
        quick_exit_with_status("mod_hooks", __LINE__, "run_hook", 1);
    }
    HookContextStack& stack = hook_context_stack();
    stack.push(*ctx);
    for (const HookEntry& hook : table[slot].hooks) {
        // Each hook starts from the registers as they were when the slot was reached, and the
        // hooked function resumes with those same registers, so changes a hook makes to ctx do not
        // survive.
        hook.function(rdram, ctx);
        // A hook function that hooks further in has popped its own copy by now.
        copy_context(*ctx, stack.current());
    }
    stack.pop();
}

namespace {

const recomp_context& saved() { return hook_context_stack().current(); }

// Keeps the low 32 bits and sign-extends them through int64_t: 0x80001234 comes back with every
// upper bit set.
gpr sign_extend_32(gpr value) { return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(value))); }

// Getters are called from hook code and answer in that caller's registers, taken from the copy
// saved by the innermost run_hook.
void get_return_32(uint8_t*, recomp_context* ctx) { ctx->r2 = sign_extend_32(saved().r2); }
void get_return_s16(uint8_t*, recomp_context* ctx) {
    ctx->r2 = static_cast<gpr>(static_cast<int64_t>(static_cast<int16_t>(saved().r2)));
}
// Narrow getters keep the low bits: for a saved r2 of 0x1FFFF, u16 gives 0xFFFF and s16 gives -1.
void get_return_u16(uint8_t*, recomp_context* ctx) { ctx->r2 = static_cast<uint16_t>(saved().r2); }
void get_return_s8(uint8_t*, recomp_context* ctx) {
    ctx->r2 = static_cast<gpr>(static_cast<int64_t>(static_cast<int8_t>(saved().r2)));
}
void get_return_u8(uint8_t*, recomp_context* ctx) { ctx->r2 = static_cast<uint8_t>(saved().r2); }
void get_return_64(uint8_t*, recomp_context* ctx) {
    ctx->r2 = sign_extend_32(saved().r2);
    ctx->r3 = sign_extend_32(saved().r3);
}
// Only the low 32 bits of f0 are copied.
void get_return_float(uint8_t*, recomp_context* ctx) { ctx->f0.u32l = saved().f0.u32l; }
// Whole registers: a double is the full slot of f0 whichever FR mode the function ran in.
void get_return_double(uint8_t*, recomp_context* ctx) {
    ctx->f0.u64 = saved().f0.u64;
    ctx->f1.u64 = saved().f1.u64;
}

}  // namespace

void register_hook_exports() {
    // s32, u32 and ptr share one getter, so u32 and ptr results are sign-extended as well; s64 and
    // u64 likewise share one getter.
    recomp::register_base_export("recomphook_get_return_s32", get_return_32);
    recomp::register_base_export("recomphook_get_return_u32", get_return_32);
    recomp::register_base_export("recomphook_get_return_ptr", get_return_32);
    recomp::register_base_export("recomphook_get_return_s16", get_return_s16);
    recomp::register_base_export("recomphook_get_return_u16", get_return_u16);
    recomp::register_base_export("recomphook_get_return_s8", get_return_s8);
    recomp::register_base_export("recomphook_get_return_u8", get_return_u8);
    recomp::register_base_export("recomphook_get_return_s64", get_return_64);
    recomp::register_base_export("recomphook_get_return_u64", get_return_64);
    recomp::register_base_export("recomphook_get_return_float", get_return_float);
    recomp::register_base_export("recomphook_get_return_double", get_return_double);
}

}  // namespace recomp::mods
