/* k4_intro: the legal screen. Its object keeps the timer and the state where the host's
 * skip-intro hook looks for them. */
#include "demo/game.h"
#include "demo/overlay.h"

static u8 intro_object[0x270];
static u32 intro_frames;

void intro_Update(u8* obj);

static void intro_Init(void) {
    FIELD(f32, intro_object, Intro_Timer) = 0.0f;
    FIELD(u32, intro_object, Intro_State) = 0;
    intro_frames = 0;
}

/* Adds the frame time to the timer; the legal screen is done after 9.4 s. */
ROUTED_FN void intro_Update(u8* obj) {
    FIELD(f32, obj, Intro_Timer) += gStepChosen;
    if (FIELD(f32, obj, Intro_Timer) >= 9.4f) FIELD(u32, obj, Intro_State) = 1;
}

static void intro_Frame(void) {
    intro_Update(intro_object);
    intro_frames++;
    /* The game moves on to the menu once the legal screen is done. */
    if (FIELD(u32, intro_object, Intro_State)) gSControl[SC_STATE / 4] = 3;
}

static void intro_Draw(void) {}

static void intro_Exit(void) { intro_frames = 0; }

OVERLAY_HEADER const OverlayHeader intro_header = {DEMO_OVERLAY_MAGIC, intro_Init, intro_Frame, intro_Draw, intro_Exit};
