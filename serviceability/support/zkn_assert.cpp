// Ends the process on a broken invariant; carrying on would damage state
// other threads rely on.
#include "zkn/zkn_assert.h"

#include <stdio.h>
#include <stdlib.h>

extern "C" void zkn_assert_fail(const char* file, int line, const char* expression) {
    fprintf(stderr, "Assertion failed at %s:%d: %s\n", file, line, expression);
    fflush(stderr);
    abort();
}
