/*
 * Holds the fixed table of known microcode builds and turns it into GBIDescription records that
 * other code looks up by exact build name. Each Build row gives a name, a GBIUcode family, an h
 * value and a point-lighting flag, and describe() adds the lx, noN and rej flags by scanning the
 * name text. gbiDescriptions() converts the whole table once, on its first call, into a static
 * vector in table order, and findGBIDescription() searches that vector. The vector is never
 * changed after it is built, so a pointer returned by the lookup stays valid for the rest of the
 * program, and callers such as the database parser can keep it.
 */
#include <cstring>

#include "prism/microcode_database.h"

namespace Prism {

namespace {

// One row of the build table; describe() copies every field into a GBIDescription, so this table
// is the only place these values are set.
struct Build {
    // Matched byte for byte and case-sensitively by findGBIDescription, so a database row must
    // spell the name exactly as written here, spaces and parentheses included.
    const char *name;
    GBIUcode ucode;
    // Copied unchanged into GBIFlags::h; in this table only the "F3DEX2.fifo 2.04H" and
    // "F3DEX2.NoN.fifo 2.08H" rows set it to 1.
    uint8_t h;
    // True in three rows here: "F3DEX2.fifo 2.08 (POSLIGHT)", "F3DZEX2.NoN.fifo 2.08I" and
    // "F3DZEX2.NoN.fifo 2.08J".
    bool pointLighting;
};

// gbiDescriptions keeps this order, and findGBIDescription returns the first exact name match.
// Rows whose family is GBIUcode::Unknown are still listed so that a database row naming them
// resolves instead of being rejected as an unknown build.
constexpr Build Builds[] = {
    {"2.0D, 04-01-96 (F3D SDK 2.0E)", GBIUcode::F3D, 0, false},
    {"2.0D, 04-01-96 (F3D SDK 2.0F)", GBIUcode::F3D, 0, false},
    {"2.0G, 09-30-96 (F3D SDK Unknown)", GBIUcode::F3D, 0, false},
    {"2.0H, 02-12-97 (F3D SDK Unknown)", GBIUcode::F3D, 0, false},
    {"2.0D, 04-01-96 (F3D.fifo SDK 2.0E)", GBIUcode::F3D, 0, false},
    {"2.0D, 04-01-96 (F3D.NoN SDK 2.0E)", GBIUcode::F3D, 0, false},
    {"2.0G, 09-30-96 (F3D.NoN SDK Unknown)", GBIUcode::F3D, 0, false},
    {"2.0D, 04-01-96 (F3D.NoN.fifo SDK 2.0E)", GBIUcode::F3D, 0, false},
    {"2.0D, 04-01-96 (F3D Blast Corps)", GBIUcode::F3D, 0, false},
    {"2.0D, 04-01-96 (F3D.fifo SM64)", GBIUcode::F3D, 0, false},
    {"2.0H, 02-12-97 (F3D.fifo SM64 SH/iQue)", GBIUcode::F3D, 0, false},
    {"2.0D, 04-01-96 (F3D.fifo SDK 2.0F)", GBIUcode::F3D, 0, false},
    {"2.0G, 09-30-96 (F3D Freaky Boy Proto)", GBIUcode::F3D, 0, false},
    {"2.0D, 04-01-96 (F3D WG 3D Hockey)", GBIUcode::F3D, 0, false},
    {"SW Version: 2.0G, 09-30-96 (GE007)", GBIUcode::F3DGE, 0, false},
    {"SW Version: Unknown (PD)", GBIUcode::F3DPD, 0, false},
    {"SW Version: 2.0D, 04-01-96 (Wave Race)", GBIUcode::F3DWR, 0, false},
    {"F3DEX 0.95", GBIUcode::F3DEX, 0, false},
    {"F3DLX 0.95", GBIUcode::F3DEX, 0, false},
    {"F3DEX 0.96", GBIUcode::F3DEX, 0, false},
    {"F3DEX 1.00", GBIUcode::F3DEX, 0, false},
    {"F3DLP 0.96.Rej", GBIUcode::F3DEX, 0, false},
    {"F3DEX 1.21", GBIUcode::F3DEX, 0, false},
    {"F3DEX 1.23 (Variant)", GBIUcode::F3DEX, 0, false},
    {"F3DEX 1.21 (Variant)", GBIUcode::F3DEX, 0, false},
    {"F3DLX 1.21", GBIUcode::F3DEX, 0, false},
    {"F3DLX 1.23 (Variant)", GBIUcode::F3DEX, 0, false},
    {"F3DLX 1.21.Rej", GBIUcode::F3DEX, 0, false},
    {"F3DLP 1.21.Rej", GBIUcode::F3DEX, 0, false},
    {"F3DLX 1.22", GBIUcode::F3DEX, 0, false},
    {"F3DEX 1.23", GBIUcode::F3DEX, 0, false},
    {"F3DLX 1.23", GBIUcode::F3DEX, 0, false},
    {"F3DLX 1.23.Rej", GBIUcode::F3DEX, 0, false},
    {"F3DLX 1.23.Rej (Variant)", GBIUcode::F3DEX, 0, false},
    {"F3DLP 1.23.Rej", GBIUcode::F3DEX, 0, false},
    {"F3DEX.NoN 0.96", GBIUcode::F3DEX, 0, false},
    {"F3DEX.NoN 1.00", GBIUcode::F3DEX, 0, false},
    {"F3DLX.NoN 1.00", GBIUcode::F3DEX, 0, false},
    {"F3DEX.NoN 1.21", GBIUcode::F3DEX, 0, false},
    {"F3DEX.NoN 1.22", GBIUcode::F3DEX, 0, false},
    {"F3DEX.NoN 1.23 (Variant)", GBIUcode::F3DEX, 0, false},
    {"F3DEX.NoN 1.21 (Variant)", GBIUcode::F3DEX, 0, false},
    {"F3DLX.NoN 1.21", GBIUcode::F3DEX, 0, false},
    {"F3DLX.NoN 1.23 (Variant)", GBIUcode::F3DEX, 0, false},
    {"F3DEX.NoN 1.22 (Variant)", GBIUcode::F3DEX, 0, false},
    {"F3DEX.NoN 1.23", GBIUcode::F3DEX, 0, false},
    {"F3DLX.NoN 1.23", GBIUcode::F3DEX, 0, false},
    {"F3DEX2.fifo 2.03", GBIUcode::F3DEX2, 0, false},
    {"F3DLX2.fifo 2.03.Rej", GBIUcode::F3DEX2, 0, false},
    {"F3DEX2.fifo 2.04", GBIUcode::F3DEX2, 0, false},
    {"F3DEX2.fifo 2.04H", GBIUcode::F3DEX2, 1, false},
    {"F3DEX2.fifo 2.05", GBIUcode::F3DEX2, 0, false},
    {"F3DEX2.fifo 2.05.Rej", GBIUcode::F3DEX2, 0, false},
    {"F3DEX2.fifo 2.06.Rej", GBIUcode::F3DEX2, 0, false},
    {"F3DLX2.fifo 2.05.Rej", GBIUcode::F3DEX2, 0, false},
    {"F3DLX2.fifo 2.06.Rej", GBIUcode::F3DEX2, 0, false},
    {"F3DEX2.fifo 2.06", GBIUcode::F3DEX2, 0, false},
    {"F3DEX2.fifo 2.07", GBIUcode::F3DEX2, 0, false},
    {"F3DEX2.fifo 2.08", GBIUcode::F3DEX2, 0, false},
    {"F3DEX2.fifo 2.08.Rej", GBIUcode::F3DEX2, 0, false},
    {"F3DLX2.fifo 2.08.Rej", GBIUcode::F3DEX2, 0, false},
    {"F3DEX2.fifo 2.08 (POSLIGHT)", GBIUcode::F3DEX2, 0, true},
    {"F3DEX2.xbus 2.05", GBIUcode::F3DEX2, 0, false},
    {"F3DEX2.xbus 2.07", GBIUcode::F3DEX2, 0, false},
    {"F3DLX2.xbus 2.07.Rej", GBIUcode::F3DEX2, 0, false},
    {"F3DEX2.xbus 2.08", GBIUcode::F3DEX2, 0, false},
    {"F3DLX2.xbus 2.08.Rej", GBIUcode::F3DEX2, 0, false},
    {"F3DEX2.NoN.fifo 2.03", GBIUcode::F3DEX2, 0, false},
    {"F3DEX2.NoN.fifo 2.04", GBIUcode::F3DEX2, 0, false},
    {"F3DEX2.NoN.fifo 2.05", GBIUcode::F3DEX2, 0, false},
    {"F3DEX2.NoN.fifo 2.06", GBIUcode::F3DEX2, 0, false},
    {"F3DEX2.NoN.fifo 2.07", GBIUcode::F3DEX2, 0, false},
    {"F3DEX2.NoN.fifo 2.08", GBIUcode::F3DEX2, 0, false},
    {"F3DEX2.NoN.fifo 2.08H", GBIUcode::F3DEX2, 1, false},
    {"F3DEX2.NoN.xbus 2.06", GBIUcode::F3DEX2, 0, false},
    {"F3DEX2.NoN.xbus 2.08", GBIUcode::F3DEX2, 0, false},
    {"F3DZEX2.NoN.fifo 2.06H", GBIUcode::F3DZEX2, 0, false},
    {"F3DZEX2.NoN.fifo 2.08I", GBIUcode::F3DZEX2, 0, true},
    {"F3DZEX2.NoN.fifo 2.08J", GBIUcode::F3DZEX2, 0, true},
    {"S2DEX 1.03", GBIUcode::S2DEX, 0, false},
    {"S2DEX 1.05", GBIUcode::S2DEX, 0, false},
    {"S2DEX 1.06", GBIUcode::S2DEX, 0, false},
    {"S2DEX 1.07", GBIUcode::S2DEX, 0, false},
    {"S2DEX2.fifo 2.04", GBIUcode::S2DEX2, 0, false},
    {"S2DEX2.fifo 2.05", GBIUcode::S2DEX2, 0, false},
    {"S2DEX2.fifo 2.06", GBIUcode::S2DEX2, 0, false},
    {"S2DEX2.fifo 2.07", GBIUcode::S2DEX2, 0, false},
    {"S2DEX2.fifo 2.05 [Safe]", GBIUcode::S2DEX2, 0, false},
    {"S2DEX2.fifo 2.08", GBIUcode::S2DEX2, 0, false},
    {"S2DEX2.xbus 2.06", GBIUcode::S2DEX2, 0, false},
    {"S2DEX2.xbus 2.08", GBIUcode::S2DEX2, 0, false},
    {"L3DEX2.fifo 2.05", GBIUcode::L3DEX2, 0, false},
    {"L3DEX2.fifo 2.08", GBIUcode::L3DEX2, 0, false},
    {"2.0D, 04-01-96 (F3D.NoN SDK Unknown)", GBIUcode::Unknown, 0, false},
    {"F3DTEX/A 1.23", GBIUcode::Unknown, 0, false},
    {"F3DFLX2.fifo 2.03F.ReJ", GBIUcode::Unknown, 0, false},
    {"F3DAM2.fifo 2.05", GBIUcode::Unknown, 0, false},
    {"F3DEX2.fifo 2.08 (Cruis'n Exotica)", GBIUcode::Unknown, 0, false},
    {"F3DEX2.NoN.fifo 2.05 (Acclaim)", GBIUcode::Unknown, 0, false},
    {"2.0H, 02-12-97 (S2D)", GBIUcode::Unknown, 0, false},
    {"2.0H, 02-12-97 (S2D Variant)", GBIUcode::Unknown, 0, false},
    {"2.0H, 02-12-97 (S2D.fifo)", GBIUcode::Unknown, 0, false},
    {"2.0H, 02-12-97 (S2D.fifo Variant)", GBIUcode::Unknown, 0, false},
    {"2.0D, 04-01-96 (L3D Blast Corps)", GBIUcode::Unknown, 0, false},
    {"L3DEX 1.00", GBIUcode::Unknown, 0, false},
    {"L3DEX 1.21", GBIUcode::Unknown, 0, false},
    {"L3DEX 1.23 (Variant)", GBIUcode::Unknown, 0, false},
    {"L3DEX 1.23", GBIUcode::Unknown, 0, false},
    {"L3DEX2.fifo 2.05 (Acclaim)", GBIUcode::Unknown, 0, false},
    {"ZSortp 0.33", GBIUcode::Unknown, 0, false},
};

// Compares only strlen(prefix) bytes, so "F3DLX" also matches "F3DLX2.fifo 2.05.Rej". A text
// shorter than the prefix meets its terminator first and does not match.
bool startsWith(const char *text, const char *prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }
// True when part occurs anywhere in text, not only at the start or after a separator.
bool contains(const char *text, const char *part) { return std::strstr(text, part) != nullptr; }

// The LX, NoN and Rej flags are spelled in the build names.
GBIDescription describe(const Build &build) {
    GBIFlags flags;
    // lx is set for names that begin with F3DLX, F3DLP or F3DFLX2, and the F3DLX test also covers
    // the F3DLX2 names. Example: "F3DLP 1.23.Rej" gets lx and rej but not noN.
    flags.lx = startsWith(build.name, "F3DLX") || startsWith(build.name, "F3DLP") || startsWith(build.name, "F3DFLX2");
    // The match can fall anywhere in the name, so the parenthesised F3D.NoN rows are caught as
    // well as the F3DEX.NoN and F3DEX2.NoN ones.
    flags.noN = contains(build.name, ".NoN");
    // Both spellings are tested because the "F3DFLX2.fifo 2.03F.ReJ" row uses a capital J while
    // every other row uses .Rej.
    flags.rej = contains(build.name, ".Rej") || contains(build.name, ".ReJ");
    flags.h = build.h;
    return {build.name, build.ucode, flags, build.pointLighting};
}

} // namespace

const std::vector<GBIDescription> &gbiDescriptions() {
    // Built by an immediately invoked lambda on the first call. C++ guarantees that this static is
    // initialised only once, even if threads race, and every later call returns the same vector.
    static const std::vector<GBIDescription> descriptions = [] {
        std::vector<GBIDescription> list;
        for (const Build &build : Builds) {
            list.push_back(describe(build));
        }
        return list;
    }();
    return descriptions;
}

// A linear scan in table order with an exact, case-sensitive std::string comparison. It returns
// nullptr when nothing matches, for example for "f3dex 1.23" or for a name with a trailing space.
const GBIDescription *findGBIDescription(const std::string &name) {
    for (const GBIDescription &description : gbiDescriptions()) {
        if (name == description.name) {
            return &description;
        }
    }
    return nullptr;
}

} // namespace Prism
