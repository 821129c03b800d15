// A module with one entry, for the loader's tests.
extern "C" __attribute__((visibility("default"))) int hushlink_test_entry() { return 42; }
