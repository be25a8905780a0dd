/* k4_menu: title, level select, options and the debug page. */
#include "demo/game.h"
#include "demo/overlay.h"

enum { PAGE_TITLE, PAGE_LEVELS, PAGE_OPTIONS, PAGE_DEBUG };

/* selectable is refilled by menu_CountLevels, and start_level is also written to
   game_level_request. */
static struct {
    u32 page;
    s32 cursor;
    u32 selectable[10];
    u32 start_level; /* 0: none chosen yet, else level + 1 */
} menu;

/* Refreshes the flags for levels 0 to 9 and returns their sum, which init and the level page store
   in SC_LEVELS. */
static u32 menu_CountLevels(void) {
    u32 n = 0;
    s32 i;
    for (i = 0; i < 10; i++) {
        menu.selectable[i] = (u32)Level_IsSelectable(i);
        n += menu.selectable[i];
    }
    return n;
}

static void menu_Init(void) {
    menu.page = PAGE_TITLE;
    menu.cursor = 0;
    menu.start_level = 0;
    gSControl[SC_LEVELS / 4] = menu_CountLevels();
}

static void menu_Update(void) {
    const u32 pressed = gSControl[SC_PRESSED / 4];
    if (pressed & 0x0800) menu.cursor--; /* D-pad up */
    if (pressed & 0x0400) menu.cursor++; /* D-pad down */
    /* The cursor is clamped to 0..3 on every page, so only the first four levels can be chosen.
       Cursor 2 gives start_level 3. */
    if (menu.cursor < 0) menu.cursor = 0;
    if (menu.cursor > 3) menu.cursor = 3;
    if (pressed & 0x1000) { /* START */
        if (menu.page == PAGE_TITLE) {
            menu.page = PAGE_LEVELS;
            gSControl[SC_LEVELS / 4] = menu_CountLevels();
        } else if (menu.page == PAGE_LEVELS && menu.selectable[menu.cursor]) {
            menu.start_level = (u32)menu.cursor + 1;
            game_level_request = menu.start_level;
        } else if (menu.page == PAGE_OPTIONS) {
            Pak_Delete();
        }
    }
    /* L and R are checked after START, so in a frame with START and L, START acts on the old page
       before the switch. */
    if (pressed & 0x0020) menu.page = PAGE_OPTIONS; /* L */
    if (pressed & 0x0010) menu.page = PAGE_DEBUG;   /* R */
}

static void menu_Draw(void) {}

static void menu_Exit(void) { menu.page = PAGE_TITLE; }

OVERLAY_HEADER const OverlayHeader menu_header = {DEMO_OVERLAY_MAGIC, menu_Init, menu_Update, menu_Draw, menu_Exit};
