/* Stands in for a translated game function in the game library: it stores through the pointer it
   is given, so a bad one faults inside it. */
__attribute__((visibility("default"))) void crash_game_store(volatile int* where) {
    *where = 0x1234;
}
