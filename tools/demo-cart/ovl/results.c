/* q8_results: the score of the run just ended and the best run from the Controller Pak. */
#include "demo/game.h"
#include "demo/overlay.h"

static struct {
    u32 frames;
    u32 best;
} results;

static void results_Init(void) { results.frames = 0; }

static void results_Update(void) {
    results.frames++;
    results.best = Pak_Best();
}

static void results_Draw(void) {}

static void results_Exit(void) { results.frames = 0; }

OVERLAY_HEADER const OverlayHeader results_header = {DEMO_OVERLAY_MAGIC, results_Init, results_Update, results_Draw,
                                                     results_Exit};
