// A file offered as a cartridge dump: identification and the ROM check read it by path; the
// chunk table behind its main section is then unpacked into a code blob. The release used for
// the chunk table keeps the table near the file's start, so small inputs reach every step.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "recipes/code_blob.h"
#include "rom/check.h"
#include "rom/identify.h"
#include "rom/release.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto file = vurk::fuzz::write_scratch("game.z64", {data, size});
    (void)vurk::check_rom(file);

    std::vector<std::uint8_t> image(data, data + size);
    if (image.size() >= 2) vurk::rom_to_console_order(image, vurk::rom_byte_order(image.data()));
    static const vurk::VersionInfo release = [] {
        vurk::VersionInfo row = vurk::release_table()[0];
        row.main_section_rom_offset = 0x40;
        row.main_image_table_rom_offset = 0x40;
        row.main_section_size = 2 * vurk::blob_chunk_size;
        return row;
    }();
    std::vector<std::uint8_t> blob;
    std::string error;
    (void)vurk::check_rom_chunks(release, image, blob, error);
    return 0;
}
