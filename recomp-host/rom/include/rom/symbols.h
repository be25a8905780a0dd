#pragma once
// Game symbols that the host's hooks, the ride module and the control console need, with their
// addresses in each code class. Slots 0..51 are game addresses; 52..57 are byte offsets inside
// game structures (the same in every class).
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace vurk {

enum class GameSymbol : int {
    Boot_Entry, Boot_Main, Boot_PioCopy, Qvk_Unpack, Qvk_UnpackMethod2, Qvk_UnpackMethod1,
    vurk_osSetEventMesg, vurk_osPiRawStartDma, vurk_osAiGetStatus, vurk_osContGetQuery,
    Cop2_GteLoad, Pi_DmaThread, GameEntry, View_SetFrustum, View_ComputeCullPlanes,
    MsgBox_SetText, Level_IsSelectable, Cheat_IsOn, Tv_IsHomeRegion, World_DrawItems, Mem_Alloc,
    World_SetVisibilityInBox, World_FindItem, Mesh_PassBegin, Mesh_PassEnd, Gfx_SetupCourse,
    Mesh_QueueEmit, Music_LoadSong, Trig_SkipCommand, gTextExpansionFound,
    gTextExpansionNotFound, gSControl, gSkater, gTvType, gTimeScale, gRunActive, gFarPlane,
    gWorldFarCache, gDlBufSize, gDlBufs, gDlHead, gDlFrame, gMtxPools, gMtxCap, gVtxPools,
    gVtxCap, gWorldItems, gRenderer, gMusNumChannels, gMusChannels, gTrgNodes, gTrgNodeCount,
    View_Frustum, Skater_ControlPtr, Skater_PhysState, Skater_RailBalance, Intro_Timer,
    Intro_State,
};

inline constexpr int game_symbol_count = 58;

struct GameSymbolAddresses {
    std::array<std::uint32_t, game_symbol_count> slot;

    std::uint32_t operator[](GameSymbol s) const { return slot[static_cast<std::size_t>(s)]; }
};
static_assert(sizeof(GameSymbolAddresses) == game_symbol_count * 4);

struct GameSymbolEntry {
    const char* name;
    int slot;
};

// All 58 entries in slot order.
std::span<const GameSymbolEntry> game_symbol_table();

// The slot of a symbol named exactly `name`, or -1.
int find_game_symbol(std::string_view name);

// The addresses of code class "us" or "eu"; null for any other class.
const GameSymbolAddresses* symbol_addresses_for_class(std::string_view code_class);

}  // namespace vurk
