/*
 * Maps raster shader slots to embedded SPIR-V programs, each given as data, byte size and entry
 * point. Slots 0 and 1 are the two vertex programs, and 2, 3, 8 and 9 are the pixel programs; any
 * other slot gets an empty program. The uber programs are built once, on the first call, into a
 * function-local static.
 */
#include "prism/raster_programs.h"

#include "prism/programs/rasterFlatMSPS.h"
#include "prism/programs/rasterFlatPS.h"
#include "prism/programs/rasterFlatVS.h"
#include "prism/programs/rasterMSPS.h"
#include "prism/programs/rasterNoiseAddPS.h"
#include "prism/programs/rasterNoiseSubFullPS.h"
#include "prism/programs/rasterNoiseSubPS.h"
#include "prism/programs/rasterPS.h"
#include "prism/programs/rasterUberMSPS.h"
#include "prism/programs/rasterUberPS.h"
#include "prism/programs/rasterUberVS.h"
#include "prism/programs/rasterVS.h"

namespace Prism {

// sizeof yields the array's size in bytes, not a word count.
#define PRISM_RASTER(symbol, entry) RasterProgram{symbol##SPIRV, sizeof(symbol##SPIRV), entry}

RasterProgram rasterSpecializedProgram(uint32_t slot) {
    switch (slot) {
    case 0: return PRISM_RASTER(rasterVS, "VSMain");
    case 1: return PRISM_RASTER(rasterFlatVS, "VSMain");
    case 2: return PRISM_RASTER(rasterPS, "PSMain");
    case 3: return PRISM_RASTER(rasterMSPS, "PSMain");
    case 8: return PRISM_RASTER(rasterFlatPS, "PSMain");
    case 9: return PRISM_RASTER(rasterFlatMSPS, "PSMain");
    default: return RasterProgram{nullptr, 0, nullptr};
    }
}

const UberRasterPrograms &uberRasterPrograms() {
    static const UberRasterPrograms programs{
        PRISM_RASTER(rasterUberVS, "VSMain"),        PRISM_RASTER(rasterUberPS, "PSMain"),
        PRISM_RASTER(rasterUberMSPS, "PSMain"),      PRISM_RASTER(rasterNoiseAddPS, "PSMain"),
        PRISM_RASTER(rasterNoiseSubPS, "PSMain"),    PRISM_RASTER(rasterNoiseSubFullPS, "PSMain")};
    return programs;
}

} // namespace Prism
