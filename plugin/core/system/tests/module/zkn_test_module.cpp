// A shared library for the loader tests.
extern "C" int zkn_test_module_answer(void) { return 42; }
