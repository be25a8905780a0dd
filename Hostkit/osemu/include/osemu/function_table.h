// Guest function address -> native function, for the lookup behind every indirect call of the
// game. A hash map cost several times a direct call; this is a two-level table instead: a
// directory with one slot per 64 KiB of the guest address space, and for each slot that holds
// code a page with one entry per instruction word. A lookup is two loads and no hashing; memory
// follows the loaded code (a page is 128 KiB and goes when its last function goes).
#pragma once

#include <array>
#include <cstdint>
#include <cstddef>
#include <memory>

#include "recomp.h"

namespace osemu {

class FunctionTable {
public:

    recomp_func_t* find(uint32_t vram) const {
        const Page* page = pages_[vram >> page_bits].get();
        // Functions start on instruction words; any other address is never a function's.
        if (page == nullptr || (vram & 3) != 0) return nullptr;
        return page->funcs[(vram & page_mask) >> 2];
    }

    // A later function at the same address replaces the earlier one.
    void set(uint32_t vram, recomp_func_t* func) {
        if ((vram & 3) != 0 || func == nullptr) return;
        std::unique_ptr<Page>& page = pages_[vram >> page_bits];
        if (!page) page = std::make_unique<Page>();
        recomp_func_t*& slot = page->funcs[(vram & page_mask) >> 2];
        if (slot == nullptr) ++page->used;
        slot = func;
    }

    void erase(uint32_t vram) {
        std::unique_ptr<Page>& page = pages_[vram >> page_bits];
        if (!page || (vram & 3) != 0) return;
        recomp_func_t*& slot = page->funcs[(vram & page_mask) >> 2];
        if (slot == nullptr) return;
        slot = nullptr;
        if (--page->used == 0) page.reset();
    }

    void clear() {
        for (auto& page : pages_) page.reset();
    }

private:
    static constexpr int page_bits = 16;
    static constexpr uint32_t page_mask = (1u << page_bits) - 1;
    static constexpr size_t directory_size = size_t{1} << (32 - page_bits);

    struct Page {
        std::array<recomp_func_t*, (size_t{1} << page_bits) / 4> funcs{};
        uint32_t used = 0;
    };

    // Zero until code is loaded: the directory costs no memory that is never touched.
    std::array<std::unique_ptr<Page>, directory_size> pages_{};
};

}  // namespace osemu
