/*
 * Reads and writes a binary symbol file describing a mod: a 12-byte header (eight magic bytes,
 * then a version word), a block of ten 32-bit counts, a padded string block, and then fixed-size
 * record tables in a set order. The tables are sections, each followed at once by its function and
 * reloc records, then dependencies, imports, dependency events, replacements, exports, callbacks,
 * events and hooks. `parse_mod_symbols` checks the header, lets `read_body` walk every table
 * through a bounds-checked `Reader` into a `Context`, and only then copies each function's code
 * words out of a separate code image. `write_mod_symbols` emits the same layout from a `Context`,
 * so the two must keep the same order and record sizes.
 */
#include "mipsgen/mod_symbols.h"

#include <cstring>
#include <fmt/format.h>
#include <string_view>

namespace Mipsgen {
namespace {

constexpr char kMagic[8] = {'Q', 'Z', 'V', 'L', 'S', 'Y', 'M', 'S'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeaderSize = 12;
// Record sizes in bytes, all made of 32-bit words: a section is seven words (flags, file offset,
// vram, size, bss size, function count, reloc count), a function is offset and size, and a reloc
// is offset, type, target and selector.
constexpr size_t kSectionRecord = 28, kFunctionRecord = 8, kRelocRecord = 16, kDependencyRecord = 12,
                 kImportRecord = 12, kDependencyEventRecord = 12, kReplacementRecord = 16, kExportRecord = 12,
                 kCallbackRecord = 8, kEventRecord = 8, kHookRecord = 16;

// Ten 32-bit fields with no padding, so `sizeof(Counts)` is 40; it is copied straight from the
// file, and its field order must match the order the writer emits the counts in.
struct Counts {
    uint32_t sections, dependencies, imports, dependency_events, replacements, exports, callbacks, events, hooks,
        string_data_size;
};

// A read position over the file: every table is taken whole or not at all.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> data) : data_(data) {}
    // Checks `count > remaining / record_size` rather than multiplying first, so a huge count
    // cannot wrap `count * record_size`; with 100 bytes left and 28-byte records, a count of 4
    // fails because 100 / 28 is 3. A zero record size always succeeds with an empty span and
    // leaves the position unchanged.
    bool take(size_t count, size_t record_size, std::span<const uint8_t>& out) {
        const size_t remaining = data_.size() - pos_;
        if (record_size != 0 && count > remaining / record_size) return false;
        out = data_.subspan(pos_, count * record_size);
        pos_ += count * record_size;
        return true;
    }
    size_t position() const { return pos_; }
    // Used once, to step past the header that `parse_mod_symbols` has already checked.
    void seek(size_t pos) { pos_ = pos; }
    size_t size() const { return data_.size(); }

private:
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
};

// Reads four bytes in host byte order; `memcpy` avoids unaligned access. It does no bounds check,
// so every offset passed here lies inside a span handed out by `Reader::take` or inside the
// 12-byte header.
uint32_t u32_at(std::span<const uint8_t> bytes, size_t offset) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

// A view of the string block; names are addressed by start and size, with no terminator.
struct Strings {
    std::span<const uint8_t> data;
    // The sum is widened to 64 bits, so start 0xFFFFFFFC with size 8 is rejected instead of
    // wrapping around to 4.
    bool fits(uint32_t start, uint32_t size) const { return uint64_t{start} + size <= data.size(); }
    std::string get(uint32_t start, uint32_t size) const {
        return std::string(reinterpret_cast<const char*>(data.data()) + start, size);
    }
};

// Function sizes come from the file and are only trusted once checked against the code image,
// so the body records them in `function_bytes` and leaves every function's words empty.
bool read_body(Reader& in, const std::unordered_map<uint32_t, uint16_t>& original_sections, Context& out,
               std::vector<uint32_t>& function_bytes) {
    std::span<const uint8_t> rec;
    // Reads the whole `Counts` block as a single record of 40 bytes.
    if (!in.take(1, sizeof(Counts), rec)) return false;
    Counts counts;
    std::memcpy(&counts, rec.data(), sizeof(Counts));
    // The writer pads its string block with zero bytes up to a multiple of 4, so any other size
    // means the file is malformed.
    if (counts.string_data_size % 4 != 0) {
        fmt::print("String data size of {} is not a multiple of 4\n", size_t{counts.string_data_size});
        return false;
    }
    Strings strings;
    if (!in.take(counts.string_data_size, 1, strings.data)) return false;

    // Counts come from the file: none may promise more records than the bytes left could hold.
    const size_t remaining = in.size() - in.position();
    // These three vectors are sized in full by `assign` below, so their counts are checked first
    // against the bytes left.
    if (counts.sections > remaining / kSectionRecord || counts.replacements > remaining / kReplacementRecord ||
        counts.exports > remaining / kExportRecord)
        return false;
    out.sections.assign(counts.sections, Section{});
    out.replacements.assign(counts.replacements, FunctionReplacement{});
    out.exported_functions.assign(counts.exports, 0);
    // The other tables only reserve space, capped by what the remaining bytes could hold, so an
    // inflated count cannot force a large allocation before its table is read.
    out.imports.reserve(std::min<size_t>(counts.imports, remaining / kImportRecord));
    out.callbacks.reserve(std::min<size_t>(counts.callbacks, remaining / kCallbackRecord));
    out.events.reserve(std::min<size_t>(counts.events, remaining / kEventRecord));
    out.hooks.reserve(std::min<size_t>(counts.hooks, remaining / kHookRecord));

    for (size_t i = 0; i < counts.sections; ++i) {
        if (!in.take(1, kSectionRecord, rec)) return false;
        // Offsets inside the 28-byte section record: flags at 0, file offset at 4, vram at 8, size
        // at 12, bss size at 16, function count at 20, reloc count at 24.
        const uint32_t flags = u32_at(rec, 0), file_offset = u32_at(rec, 4);
        const uint32_t function_count = u32_at(rec, 20), reloc_count = u32_at(rec, 24);
        Section& sec = out.sections[i];
        sec.rom = file_offset;
        sec.vram = u32_at(rec, 8);
        sec.size = u32_at(rec, 12);
        sec.bss_size = u32_at(rec, 16);
        sec.name = fmt::format("mod_section_{}", i);
        sec.relocatable = true;
        // Flag bit 0 marks a fixed address and bit 1 marks global loading; the two checks below
        // accept a section only when both bits are set or both are clear.
        sec.fixed_address = (flags & 1) != 0;
        sec.globally_loaded = (flags & 2) != 0;
        if (sec.fixed_address && !sec.globally_loaded) {
            fmt::print("Fixed address sections that aren't globally loaded aren't currently supported\n");
            return false;
        }
        if (sec.globally_loaded && !sec.fixed_address) {
            fmt::print("A globally loaded section must have a fixed address\n");
            return false;
        }
        // The section's function table and then its reloc table follow its record directly, before
        // the next section record begins.
        std::span<const uint8_t> funcs, relocs;
        if (!in.take(function_count, kFunctionRecord, funcs)) {
            fmt::print("Failed to read funcs (count: {})\n", function_count);
            return false;
        }
        if (!in.take(reloc_count, kRelocRecord, relocs)) {
            fmt::print("Failed to read relocs (count: {})\n", reloc_count);
            return false;
        }
        for (size_t k = 0; k < function_count; ++k) {
            const uint32_t offset = u32_at(funcs, k * kFunctionRecord), size = u32_at(funcs, k * kFunctionRecord + 4);
            // The check applies to the absolute file offset, section file offset plus function
            // offset, since the function's words are later copied from that position in the code
            // image.
            if ((file_offset + offset) % 4 != 0) {
                fmt::print("Function {} in section {} file offset is not a multiple of 4\n", k, i);
                return false;
            }
            if (size % 4 != 0) {
                fmt::print("Function {} in section {} size is not a multiple of 4\n", k, i);
                return false;
            }
            Function fn;
            fn.vram = sec.vram + offset;
            fn.rom = file_offset + offset;
            // `function_bytes` stays index-parallel to `out.functions`; `parse_mod_symbols` relies
            // on that when it copies the words.
            function_bytes.push_back(size);
            fn.section_index = static_cast<uint16_t>(i);
            // Several functions may share a vram, so each vram maps to a list of function indices.
            out.functions_at_vram[fn.vram].push_back(out.functions.size());
            out.functions.push_back(std::move(fn));
        }
        // A reloc's address is stored absolute (section vram plus the file's offset); the writer
        // subtracts the vram again.
        sec.relocs.resize(reloc_count);
        for (size_t j = 0; j < reloc_count; ++j) {
            const size_t base = j * kRelocRecord;
            Reloc& r = sec.relocs[j];
            r.address = sec.vram + u32_at(relocs, base);
            r.type = static_cast<uint8_t>(u32_at(relocs, base + 4));
            const uint32_t target = u32_at(relocs, base + 8), selector = u32_at(relocs, base + 12);
            // The event and import selectors are tested before the local bit, so those two values
            // are never read as local section indices.
            if (selector == SELECTOR_EVENT || selector == SELECTOR_IMPORT) {
                r.target_section = selector == SELECTOR_EVENT ? SECTION_EVENT : SECTION_IMPORT;
                r.symbol_index = target;
                r.target_offset = 0;
                r.is_reference = true;
            } else if (selector & SELECTOR_LOCAL) {
                // With the local bit set, the low 16 bits give a section of this file; any index
                // below the section count passes, including sections whose records come later.
                const uint16_t index = static_cast<uint16_t>(selector);
                if (index >= counts.sections) {
                    fmt::print("Reloc {} in section {} references local section {}, but only {} exist\n", j, i,
                               uint32_t{index}, size_t{counts.sections});
                    return false;
                }
                r.target_section = index;
                r.target_offset = target;
                r.is_reference = false;
            } else {
                // Any other selector is taken as the key of an original section and must be
                // present in `original_sections`.
                auto it = original_sections.find(selector);
                if (it == original_sections.end()) {
                    fmt::print("Reloc {} in section {} has a target section vrom ({:08X}) that doesn't match any original section\n",
                               j, i, selector);
                    return false;
                }
                r.target_section = it->second;
                r.target_offset = target;
                r.is_reference = true;
            }
        }
    }

    std::span<const uint8_t> table;
    const size_t string_size = strings.data.size();
    auto bad_name = [&](const char* what, size_t n, uint32_t start, uint32_t size) {
        fmt::print("{} {} has a name start of {} and size of {}, which extend beyond the string data's total size of {}\n",
                   what, n, start, size, string_size);
        return false;
    };
    // Each name is copied out of the string data, and records may name the same bytes again and
    // again: together the copies may take no more than the file's own size, so a small file
    // cannot ask for a copy of its strings per record.
    uint64_t name_budget = in.size();
    // Subtracts each name's size from the budget. With a 1000-byte file and a 200-byte name used
    // by ten records, the first five use up the budget and the sixth fails.
    auto affordable = [&](uint32_t size) {
        if (size <= name_budget) {
            name_budget -= size;
            return true;
        }
        fmt::print("The symbol file's names take more than its {} bytes together\n", in.size());
        return false;
    };
    // Dependencies come before imports and dependency events, since those later records hold
    // dependency indices.
    if (!in.take(counts.dependencies, kDependencyRecord, table)) {
        fmt::print("Failed to read dependencies (count: {})\n", size_t{counts.dependencies});
        return false;
    }
    for (size_t d = 0; d < counts.dependencies; ++d) {
        // A dependency record holds three words; the first is skipped (the writer always puts 0
        // there), and name start and size follow.
        const uint32_t start = u32_at(table, d * 12 + 4), size = u32_at(table, d * 12 + 8);
        if (!strings.fits(start, size)) return bad_name("Dependency", d, start, size);
        if (!affordable(size)) return false;
        out.add_dependency(strings.get(start, size));
    }
    if (!in.take(counts.imports, kImportRecord, table)) {
        fmt::print("Failed to read imports (count: {})\n", size_t{counts.imports});
        return false;
    }
    for (size_t n = 0; n < counts.imports; ++n) {
        const uint32_t start = u32_at(table, n * 12), size = u32_at(table, n * 12 + 4), dep = u32_at(table, n * 12 + 8);
        if (!strings.fits(start, size)) return bad_name("Import", n, start, size);
        if (!affordable(size)) return false;
        // Checked against the dependencies already added from the previous table.
        if (dep >= out.dependency_ids.size()) {
            fmt::print("Import {} belongs to dependency {}, but only {} dependencies were specified\n", n, dep,
                       out.dependency_ids.size());
            return false;
        }
        out.add_import(strings.get(start, size), dep);
    }
    if (!in.take(counts.dependency_events, kDependencyEventRecord, table)) {
        fmt::print("Failed to read dependency events (count: {})\n", size_t{counts.dependency_events});
        return false;
    }
    for (size_t n = 0; n < counts.dependency_events; ++n) {
        const uint32_t start = u32_at(table, n * 12), size = u32_at(table, n * 12 + 4), dep = u32_at(table, n * 12 + 8);
        if (!strings.fits(start, size)) return bad_name("Dependency event", n, start, size);
        if (!affordable(size)) return false;
        uint64_t index = 0;
        // The index produced by `add_dependency_event` is not used here; only its success counts.
        if (!out.add_dependency_event(strings.get(start, size), dep, index)) return false;
    }
    if (!in.take(counts.replacements, kReplacementRecord, table)) {
        fmt::print("Failed to read replacements (count: {})\n", size_t{counts.replacements});
        return false;
    }
    // The four words are copied as given, in field order; the file supplies no check for them
    // here.
    for (size_t n = 0; n < counts.replacements; ++n)
        out.replacements[n] = {u32_at(table, n * 16), u32_at(table, n * 16 + 4), u32_at(table, n * 16 + 8), u32_at(table, n * 16 + 12)};
    if (!in.take(counts.exports, kExportRecord, table)) {
        fmt::print("Failed to read exports (count: {})\n", size_t{counts.exports});
        return false;
    }
    for (size_t e = 0; e < counts.exports; ++e) {
        const uint32_t fn = u32_at(table, e * 12), start = u32_at(table, e * 12 + 4), size = u32_at(table, e * 12 + 8);
        // Exports can point at functions from any section, since every section has been read by
        // this point.
        if (fn >= out.functions.size()) {
            fmt::print("Export {} has a function index of {}, but the symbol file only has {} functions\n", e, fn,
                       out.functions.size());
            return false;
        }
        if (!strings.fits(start, size)) return bad_name("Export", e, start, size);
        if (!affordable(size)) return false;
        std::string name = strings.get(start, size);
        // Functions begin this loop without names, so a name that is already set means a second
        // export of the same function.
        if (!out.functions[fn].name.empty()) {
            fmt::print("Function {} is exported twice ({} and {})\n", fn, out.functions[fn].name, name);
            return false;
        }
        out.exported_functions[e] = fn;
        out.functions[fn].name = std::move(name);
    }
    if (!in.take(counts.callbacks, kCallbackRecord, table)) {
        fmt::print("Failed to read callbacks (count: {})\n", size_t{counts.callbacks});
        return false;
    }
    for (size_t c = 0; c < counts.callbacks; ++c) {
        const uint32_t event = u32_at(table, c * 8), fn = u32_at(table, c * 8 + 4);
        // Checked against the dependency events already held in `out` after the previous tables.
        if (event >= out.dependency_events.size()) {
            fmt::print("Callback {} is connected to dependency event {}, but only {} dependency events were specified\n", c,
                       event, out.dependency_events.size());
            return false;
        }
        if (fn >= out.functions.size()) {
            fmt::print("Callback {} uses function {}, but only {} functions were specified\n", c, fn, out.functions.size());
            return false;
        }
        out.add_callback(event, fn);
    }
    if (!in.take(counts.events, kEventRecord, table)) {
        fmt::print("Failed to read events (count: {})\n", size_t{counts.events});
        return false;
    }
    for (size_t n = 0; n < counts.events; ++n) {
        const uint32_t start = u32_at(table, n * 8), size = u32_at(table, n * 8 + 4);
        if (!strings.fits(start, size)) return bad_name("Event", n, start, size);
        if (!affordable(size)) return false;
        out.add_event_symbol(strings.get(start, size));
    }
    if (!in.take(counts.hooks, kHookRecord, table)) {
        fmt::print("Failed to read hooks (count: {})\n", size_t{counts.hooks});
        return false;
    }
    for (size_t n = 0; n < counts.hooks; ++n)
        out.hooks.push_back({u32_at(table, n * 16), u32_at(table, n * 16 + 4), u32_at(table, n * 16 + 8), u32_at(table, n * 16 + 12)});
    // Succeeds only when the last table ends exactly at the end of the file; trailing bytes make
    // the file malformed.
    return in.position() == in.size();
}

// Appends one word in host byte order, matching how `u32_at` reads it back.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    const size_t at = out.size();
    out.resize(at + 4);
    std::memcpy(out.data() + at, &v, 4);
}

// Overwrites a word that was already written; used to patch the string block size into the counts.
void set_u32(std::vector<uint8_t>& out, size_t at, uint32_t v) { std::memcpy(out.data() + at, &v, 4); }

} // namespace

// On any failure `out` is reset to an empty `Context`, so a caller never sees a partly filled
// result.
ModSymbolsError parse_mod_symbols(std::span<const uint8_t> symbol_file, std::span<const uint8_t> code_image,
                                  const std::unordered_map<uint32_t, uint16_t>& original_sections, Context& out) {
    out = Context{};
    // A file shorter than the 12-byte header cannot be checked for magic or version, so it is
    // reported as bad magic too.
    if (symbol_file.size() < kHeaderSize || std::memcmp(symbol_file.data(), kMagic, sizeof(kMagic)) != 0)
        return ModSymbolsError::BadMagic;
    if (u32_at(symbol_file, 8) != kVersion) return ModSymbolsError::BadVersion;
    Reader in(symbol_file);
    in.seek(kHeaderSize);
    std::vector<uint32_t> function_bytes;
    // `read_body` only records function sizes; the words are copied after the totals below have
    // been checked against the image.
    if (!read_body(in, original_sections, out, function_bytes)) {
        out = Context{};
        return ModSymbolsError::Malformed;
    }
    // Each function gets a copy of its words, and functions may claim the same bytes of the image
    // again and again: together they may claim no more than the image holds, so a small file
    // cannot ask for a copy of the image per record.
    uint64_t claimed = 0;
    // The sum is kept in 64 bits. With a 4096-byte image, three functions claiming 2048 bytes each
    // at offset 0 total 6144 and are rejected, even though each one fits by itself.
    for (uint32_t bytes : function_bytes) claimed += bytes;
    if (claimed > code_image.size()) {
        fmt::print("The symbol file's functions claim {} bytes of code together, but the code image holds {}\n",
                   claimed, code_image.size());
        out = Context{};
        return ModSymbolsError::CodeOutOfRange;
    }
    for (size_t i = 0; i < out.functions.size(); ++i) {
        Function& fn = out.functions[i];
        const uint32_t bytes = function_bytes[i];
        // Widened so that a function near the top of the 32-bit range cannot wrap past the image
        // size check.
        if (uint64_t{fn.rom} + bytes > code_image.size()) {
            out = Context{};
            return ModSymbolsError::CodeOutOfRange;
        }
        fn.words.resize(bytes / 4);
        // A zero-sized function gets an empty word vector, and the copy is skipped.
        if (bytes != 0) std::memcpy(fn.words.data(), code_image.data() + fn.rom, bytes);
    }
    return ModSymbolsError::Ok;
}

// Returns an empty vector on an internal error; a valid file always holds at least its 12-byte
// header, so an empty result cannot be mistaken for output.
std::vector<uint8_t> write_mod_symbols(const Context& ctx) {
    std::vector<uint8_t> out;
    out.reserve(1024);
    out.insert(out.end(), kMagic, kMagic + sizeof(kMagic));
    put_u32(out, kVersion);
    // The counts go out now with a string size of 0, and that slot is patched once the string
    // block's length is known.
    const size_t counts_at = out.size();
    for (uint32_t v : {ctx.sections.size(), ctx.dependency_index_by_id.size(), ctx.imports.size(), ctx.dependency_events.size(),
                       ctx.replacements.size(), ctx.exported_functions.size(), ctx.callbacks.size(), ctx.events.size(),
                       ctx.hooks.size(), size_t{0}})
        put_u32(out, v);

    const size_t strings_at = out.size();
    // Names are appended back to back with no terminator or sharing; each start is relative to the
    // start of the string block, as `Strings` expects.
    auto add_string = [&](std::string_view s) {
        const uint32_t start = static_cast<uint32_t>(out.size() - strings_at);
        out.insert(out.end(), s.begin(), s.end());
        return start;
    };
    std::vector<uint32_t> dep_starts, import_starts, dep_event_starts, export_starts, event_starts;
    for (const std::string& id : ctx.dependency_ids) dep_starts.push_back(add_string(id));
    for (const ImportSymbol& s : ctx.imports) import_starts.push_back(add_string(s.base.name));
    for (const DependencyEvent& e : ctx.dependency_events) dep_event_starts.push_back(add_string(e.name));
    for (uint64_t fn : ctx.exported_functions) export_starts.push_back(add_string(ctx.functions[fn].name));
    for (const EventSymbol& e : ctx.events) event_starts.push_back(add_string(e.base.name));
    while ((out.size() - strings_at) % 4 != 0) out.push_back(0);
    // Offset 36 is the tenth count, `string_data_size`, patched after the block is padded to a
    // multiple of 4 for the reader's check.
    set_u32(out, counts_at + 36, static_cast<uint32_t>(out.size() - strings_at));

    for (size_t s = 0; s < ctx.sections.size(); ++s) {
        const Section& sec = ctx.sections[s];
        static const std::vector<size_t> none;
        // A section with no entry in `section_functions` is written with zero functions.
        const std::vector<size_t>& funcs = s < ctx.section_functions.size() ? ctx.section_functions[s] : none;
        put_u32(out, (sec.fixed_address ? 1u : 0u) | (sec.globally_loaded ? 2u : 0u));
        put_u32(out, sec.rom);
        put_u32(out, sec.vram);
        put_u32(out, sec.size);
        put_u32(out, sec.bss_size);
        put_u32(out, static_cast<uint32_t>(funcs.size()));
        put_u32(out, static_cast<uint32_t>(sec.relocs.size()));
        for (size_t fn : funcs) {
            // Function offsets are written relative to the section vram and sizes as four bytes
            // per word, the inverse of what `read_body` does.
            put_u32(out, ctx.functions[fn].vram - sec.vram);
            put_u32(out, static_cast<uint32_t>(4 * ctx.functions[fn].words.size()));
        }
        for (size_t r = 0; r < sec.relocs.size(); ++r) {
            const Reloc& reloc = sec.relocs[r];
            put_u32(out, reloc.address - sec.vram);
            put_u32(out, reloc.type);
            // Event and import relocs store their symbol index where other relocs store a target
            // offset, and the reader tells them apart by the selector.
            if (reloc.target_section == SECTION_EVENT || reloc.target_section == SECTION_IMPORT) {
                put_u32(out, reloc.symbol_index);
                put_u32(out, reloc.target_section == SECTION_EVENT ? SELECTOR_EVENT : SELECTOR_IMPORT);
            } else if (reloc.target_section == SECTION_ABSOLUTE) {
                fmt::print("Internal error: reloc {} in section {} references an absolute symbol and should have been "
                           "relocated already. Please report this issue.\n", r, s);
                // An absolute target has no selector in this format, so the whole write fails with
                // an empty result.
                return {};
            } else if (reloc.is_reference) {
                // References to base sections store that section's `rom` as the selector, and the
                // reader looks it up in `original_sections`.
                if (reloc.target_section >= ctx.base_sections.size()) {
                    fmt::print("Internal error: reloc {} in section {} references base section {}, but only {} exist. "
                               "Please report this issue.\n", r, s, uint32_t{reloc.target_section}, ctx.base_sections.size());
                    return {};
                }
                put_u32(out, reloc.target_offset);
                put_u32(out, ctx.base_sections[reloc.target_section].rom);
            } else {
                if (reloc.target_section >= ctx.sections.size()) {
                    fmt::print("Internal error: reloc {} in section {} references section {}, but only {} exist. Please "
                               "report this issue.\n", r, s, uint32_t{reloc.target_section}, ctx.sections.size());
                    return {};
                }
                put_u32(out, reloc.target_offset);
                // Local targets set `SELECTOR_LOCAL` on top of the section index, which the reader
                // recovers from the low 16 bits.
                put_u32(out, reloc.target_section + SELECTOR_LOCAL);
            }
        }
    }
    for (size_t d = 0; d < ctx.dependency_ids.size(); ++d) {
        // The leading word of a dependency record is always 0 and is skipped on reading.
        put_u32(out, 0);
        put_u32(out, dep_starts[d]);
        put_u32(out, static_cast<uint32_t>(ctx.dependency_ids[d].size()));
    }
    for (size_t n = 0; n < ctx.imports.size(); ++n) {
        put_u32(out, import_starts[n]);
        put_u32(out, static_cast<uint32_t>(ctx.imports[n].base.name.size()));
        put_u32(out, static_cast<uint32_t>(ctx.imports[n].dependency_index));
    }
    for (size_t n = 0; n < ctx.dependency_events.size(); ++n) {
        put_u32(out, dep_event_starts[n]);
        put_u32(out, static_cast<uint32_t>(ctx.dependency_events[n].name.size()));
        put_u32(out, static_cast<uint32_t>(ctx.dependency_events[n].dependency_index));
    }
    for (const FunctionReplacement& r : ctx.replacements) {
        put_u32(out, r.function_index);
        put_u32(out, r.original_section_vrom);
        put_u32(out, r.original_vram);
        // Only flag bit 0 is written, for replacements here and for hooks below.
        put_u32(out, r.flags & 1);
    }
    for (size_t e = 0; e < ctx.exported_functions.size(); ++e) {
        put_u32(out, static_cast<uint32_t>(ctx.exported_functions[e]));
        put_u32(out, export_starts[e]);
        put_u32(out, static_cast<uint32_t>(ctx.functions[ctx.exported_functions[e]].name.size()));
    }
    for (const Callback& c : ctx.callbacks) {
        put_u32(out, static_cast<uint32_t>(c.dependency_event_index));
        put_u32(out, static_cast<uint32_t>(c.function_index));
    }
    for (size_t n = 0; n < ctx.events.size(); ++n) {
        put_u32(out, event_starts[n]);
        put_u32(out, static_cast<uint32_t>(ctx.events[n].base.name.size()));
    }
    for (const FunctionHook& h : ctx.hooks) {
        put_u32(out, h.function_index);
        put_u32(out, h.original_section_vrom);
        put_u32(out, h.original_vram);
        put_u32(out, h.flags & 1);
    }
    // The tables after the sections follow the order `read_body` reads them in; changing one side
    // without the other breaks parsing.
    return out;
}

} // namespace Mipsgen
