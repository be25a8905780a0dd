/* A library that a mod's library needs and ships beside itself. */
__attribute__((visibility("default"))) char vurk_test_sibling_marker(void) { return 'S'; }
