/* Three libraries in a chain of needs, top -> middle -> leaf, built from this one file. */
#define EXPORT __attribute__((visibility("default")))

#if defined(CHAIN_LEAF)
EXPORT int vurk_test_leaf(void) { return 1; }
#elif defined(CHAIN_MIDDLE)
int vurk_test_leaf(void);
EXPORT int vurk_test_middle(void) { return 10 + vurk_test_leaf(); }
#else
int vurk_test_middle(void);
EXPORT int vurk_test_top(void) { return 100 + vurk_test_middle(); }
#endif
