#pragma once
// The translated code of one code class, as a loaded game library hands it over: the registry
// that the loader fills and that activation, the game's boot thread and the overlay hooks read.
// Entries are never removed, so a payload found once stays valid for the process.
#include <cstdint>
#include <string_view>

struct recomp_context;
struct FrontEndOverlayRow;

namespace vurk {

struct CodeClassPayload {
    const char* code_class = nullptr;
    void* sections = nullptr;  // the library's 56-byte section records
    std::uint64_t section_count = 0;
    const std::uint32_t* overlay_index = nullptr;
    std::uint64_t overlay_index_count = 0;
    void (*boot_entry)(std::uint8_t* rdram, recomp_context* ctx) = nullptr;
    // The host's own copy of the front-end overlay rows; null when there are none.
    const FrontEndOverlayRow* overlay_rows = nullptr;
    std::uint64_t overlay_row_count = 0;
};

// The payload must stay valid for the process.
void register_payload(const CodeClassPayload* payload);
// The first payload registered for exactly this class name, else null.
const CodeClassPayload* find_payload(std::string_view code_class);

}  // namespace vurk
