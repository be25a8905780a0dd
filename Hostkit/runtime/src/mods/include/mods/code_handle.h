#pragma once
// A loaded code mod's functions behind one interface: taken from the native library beside an
// offline mod, or translated live from its MIPS code. The loader builds the handle, the linker
// fills in what its code calls, and other mods reach its exports through it.

#include "mods/code_loading.h"
#include "platform/library.h"
#include "recomp.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace Mipsgen {
struct Context;
struct LiveGeneratorOutput;
}  // namespace Mipsgen

namespace recomp::mods {

// A function as it crosses the handle interface.
using GenericFunction = std::variant<recomp_func_t*>;

// What the mod's code calls in the runtime.
struct ModCodeHandleInputs {
    uint32_t base_event_index = 0;
    void (*recomp_trigger_event)(uint8_t* rdram, recomp_context* ctx, uint32_t event_index) = nullptr;
    recomp_func_t* (*get_function)(int32_t vram) = nullptr;
    void (*cop0_status_write)(recomp_context* ctx, uint32_t value) = nullptr;
    uint32_t (*cop0_status_read)(recomp_context* ctx) = nullptr;
    void (*switch_error)(const char* func, uint32_t vram, uint32_t jtbl) = nullptr;
    void (*do_break)(uint32_t vram) = nullptr;
    int32_t* reference_section_addresses = nullptr;
};

// The runtime's own services, with the given base event index.
ModCodeHandleInputs runtime_code_handle_inputs(uint32_t base_event_index);

class ModCodeHandle {
public:
    virtual ~ModCodeHandle() = default;
    virtual bool good() const = 0;
    virtual int32_t get_api_version() const = 0;
    virtual void set_imported_function(uint64_t import_index, GenericFunction function) = 0;
    virtual CodeModLoadError populate_reference_symbols(const Mipsgen::Context& context, std::string& detail) = 0;
    virtual uint32_t get_base_event_index() const = 0;
    virtual void set_local_section_address(uint64_t section_index, uint32_t address) = 0;
    virtual GenericFunction get_function_handle(uint64_t function_index) const = 0;
};

// One open native library; closed when it goes.
class DynamicLibrary {
public:
    explicit DynamicLibrary(const std::filesystem::path& path);
    bool good() const { return static_cast<bool>(library); }
    void* get_symbol(const std::string& name) const;
    // -1 when the library exports no version.
    int32_t api_version = -1;
    // Why it did not open, for the log.
    std::string error;

private:
    vurk::platform::Library library;
};

// Good for version 1; ApiVersionMissing for -1; ApiVersionUnsupported with the version as text
// for any other.
CodeModLoadError check_dll_api_version(int32_t api_version, std::string& detail);

// An offline mod: its code compiled ahead of time into a library that exchanges pointers with
// the host through named exports.
class DynamicLibraryCodeHandle final : public ModCodeHandle {
public:
    DynamicLibraryCodeHandle(const std::filesystem::path& path, const Mipsgen::Context& context,
                             const ModCodeHandleInputs& inputs);
    bool good() const override { return is_good && library.good(); }
    int32_t get_api_version() const override { return library.api_version; }
    void set_imported_function(uint64_t import_index, GenericFunction function) override;
    CodeModLoadError populate_reference_symbols(const Mipsgen::Context& context, std::string& detail) override;
    uint32_t get_base_event_index() const override;
    void set_local_section_address(uint64_t section_index, uint32_t address) override;
    GenericFunction get_function_handle(uint64_t function_index) const override;

private:
    bool is_good = false;
    DynamicLibrary library;
    std::vector<recomp_func_t*> functions;
    recomp_func_t** imported_funcs = nullptr;
    recomp_func_t** reference_symbol_funcs = nullptr;
    uint32_t* base_event_index = nullptr;
    uint32_t* section_addresses = nullptr;
};

// A mod translated live, or base-game functions translated again with their hook calls.
class LiveRecompilerCodeHandle final : public ModCodeHandle {
public:
    LiveRecompilerCodeHandle(const Mipsgen::Context& context, const ModCodeHandleInputs& inputs,
                             const std::unordered_map<uint64_t, uint64_t>& entry_hooks,
                             const std::unordered_map<uint64_t, uint64_t>& return_hooks,
                             std::vector<uint64_t>&& original_section_indices, bool is_base_code);
    ~LiveRecompilerCodeHandle() override;
    bool good() const override { return is_good; }
    int32_t get_api_version() const override { return 1; }
    void set_imported_function(uint64_t import_index, GenericFunction function) override;
    CodeModLoadError populate_reference_symbols(const Mipsgen::Context& context, std::string& detail) override;
    uint32_t get_base_event_index() const override { return base_event_index; }
    void set_local_section_address(uint64_t section_index, uint32_t address) override;
    GenericFunction get_function_handle(uint64_t function_index) const override;

private:
    uint32_t base_event_index = 0;
    std::unique_ptr<Mipsgen::LiveGeneratorOutput> output;
    bool is_good = false;
    // Read by the code at run time, so it stays where it is for the handle's life.
    std::unique_ptr<int32_t[]> section_addresses;
};

// The text of a reference into the base game that the runtime cannot resolve.
std::string reference_symbol_detail(uint16_t section_index, uint32_t section_offset);

}  // namespace recomp::mods
