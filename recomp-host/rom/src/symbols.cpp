/*
 * Names the game's symbols by slot number and holds their console addresses for the US and EU code
 * classes. k_symbols pairs each name with its slot, and find_game_symbol turns a name into that
 * slot. symbol_addresses_for_class picks one of two address lists. Each list is written in
 * k_symbols order, so both must change together.
 */
#include "rom/symbols.h"

namespace vurk {
namespace {

// Slots run 0 to 57 in table order, so entry i has slot i. For example, Mem_Alloc is slot 20 and
// lines up with the 21st value of each list: 0x800B3F5C for US and 0x800B3F8C for EU.
constexpr GameSymbolEntry k_symbols[] = {
    {"Boot_Entry", 0}, {"Boot_Main", 1}, {"Boot_PioCopy", 2}, {"Qvk_Unpack", 3},
    {"Qvk_UnpackMethod2", 4}, {"Qvk_UnpackMethod1", 5}, {"vurk_osSetEventMesg", 6},
    {"vurk_osPiRawStartDma", 7}, {"vurk_osAiGetStatus", 8}, {"vurk_osContGetQuery", 9},
    {"Cop2_GteLoad", 10}, {"Pi_DmaThread", 11}, {"GameEntry", 12}, {"View_SetFrustum", 13},
    {"View_ComputeCullPlanes", 14}, {"MsgBox_SetText", 15}, {"Level_IsSelectable", 16},
    {"Cheat_IsOn", 17}, {"Tv_IsHomeRegion", 18}, {"World_DrawItems", 19}, {"Mem_Alloc", 20},
    {"World_SetVisibilityInBox", 21}, {"World_FindItem", 22}, {"Mesh_PassBegin", 23},
    {"Mesh_PassEnd", 24}, {"Gfx_SetupCourse", 25}, {"Mesh_QueueEmit", 26},
    {"Music_LoadSong", 27}, {"Trig_SkipCommand", 28}, {"gTextExpansionFound", 29},
    {"gTextExpansionNotFound", 30}, {"gSControl", 31}, {"gSkater", 32}, {"gTvType", 33},
    {"gTimeScale", 34}, {"gRunActive", 35}, {"gFarPlane", 36}, {"gWorldFarCache", 37},
    {"gDlBufSize", 38}, {"gDlBufs", 39}, {"gDlHead", 40}, {"gDlFrame", 41}, {"gMtxPools", 42},
    {"gMtxCap", 43}, {"gVtxPools", 44}, {"gVtxCap", 45}, {"gWorldItems", 46},
    {"gRenderer", 47}, {"gMusNumChannels", 48}, {"gMusChannels", 49}, {"gTrgNodes", 50},
    {"gTrgNodeCount", 51}, {"View_Frustum", 52}, {"Skater_ControlPtr", 53},
    {"Skater_PhysState", 54}, {"Skater_RailBalance", 55}, {"Intro_Timer", 56},
    {"Intro_State", 57},
};
// This catches a name added or removed without updating game_symbol_count. It does not check the
// slot numbers themselves.
static_assert(std::size(k_symbols) == game_symbol_count);

constexpr GameSymbolAddresses k_us = {{
    0x80000400, 0x80000870, 0x80000AB4, 0x80000B1C, 0x80000C50, 0x80001340, 0x80002F20,
    0x80004890, 0x80011A40, 0x800075B4, 0x80045270, 0x800CF294, 0x800B6AF8, 0x800C0D3C,
    0x800C1838, 0x800BFFB4, 0x800570C4, 0x80058010, 0x800B6818, 0x80041964, 0x800B3F5C,
    0x80033FAC, 0x80042E74, 0x800C50B0, 0x800C50D0, 0x800B90BC, 0x800C61E0, 0x800D1E34,
    0x800A1E70, 0x8001FF7C, 0x8001FF94, 0x800EA8E4, 0x800EA4DC, 0x800F5864, 0x800E87AC,
    0x800DBF70, 0x800E4A80, 0x800DBD48, 0x80101DF4, 0x80101E10, 0x800F8D64, 0x800F8978,
    0x80101E18, 0x80101E24, 0x80101E30, 0x80101E40, 0x800DD6F4, 0x800FAFB8, 0x80101FE0,
    0x80101FE8, 0x800F3B50, 0x800F3B54, 0x00000160, 0x00001B04, 0x00001EF0, 0x00001D28,
    0x00000250, 0x00000260,
}};

constexpr GameSymbolAddresses k_eu = {{
    0x80000400, 0x80000870, 0x80000AB4, 0x80000B1C, 0x80000C50, 0x80001340, 0x80002F20,
    0x80004890, 0x80011A40, 0x800075B4, 0x800452A0, 0x800CF2B4, 0x800B6B28, 0x800C0D5C,
    0x800C1858, 0x800BFFD4, 0x800570F4, 0x80058040, 0x800B6848, 0x80041994, 0x800B3F8C,
    0x80033FDC, 0x80042EA4, 0x800C50D0, 0x800C50F0, 0x800B90E0, 0x800C6200, 0x800D1EF4,
    0x800A1EA0, 0x8001FF9C, 0x8001FFB4, 0x800EA9A4, 0x800EA59C, 0x800F5924, 0x800E886C,
    0x800DC030, 0x800E4B40, 0x800DBE08, 0x80101EB4, 0x80101ED0, 0x800F8E24, 0x800F8A38,
    0x80101ED8, 0x80101EE4, 0x80101EF0, 0x80101F00, 0x800DD7B4, 0x800FB078, 0x801020A0,
    0x801020A8, 0x800F3C10, 0x800F3C14, 0x00000160, 0x00001B04, 0x00001EF0, 0x00001D28,
    0x00000250, 0x00000260,
}};

}  // namespace

// The span views the static array, so it stays valid for the whole process.
std::span<const GameSymbolEntry> game_symbol_table() { return k_symbols; }

// This is a linear scan with exact, case-sensitive comparison, and the first match wins. For
// example, "mem_alloc" is not found.
int find_game_symbol(std::string_view name) {
    for (const GameSymbolEntry& e : k_symbols)
        if (name == e.name) return e.slot;
    // -1 means the name is not in the table.
    return -1;
}

// Only the exact strings "us" and "eu" are matched, so "US" or an empty view gives null. The
// pointers returned refer to static constants.
const GameSymbolAddresses* symbol_addresses_for_class(std::string_view code_class) {
    if (code_class == "us") return &k_us;
    if (code_class == "eu") return &k_eu;
    return nullptr;
}

}  // namespace vurk
