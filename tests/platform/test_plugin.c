/* Exports one function with default visibility that always returns 42. */
__attribute__((visibility("default"))) int vurk_test_answer(void) {
    return 42;
}
