// The calling thread's stack on standard error.
#include <execinfo.h>
#include <stdio.h>
#include <stdlib.h>

#include "zkn/zkn_shlib.h"

void zkn_backtrace(int skip, void* pc) {
    void* frames[21];
    int n = backtrace(frames + 1, 20);
    if (skip < 0) skip = 0;
    if (skip > n) skip = n;
    // A given program counter stands in the place of the last frame left out.
    void** first = frames + 1 + skip;
    int count = n - skip;
    if (pc != nullptr) {
        --first;
        *first = pc;
        ++count;
    }
    char** symbols = backtrace_symbols(first, count);
    for (int i = 0; i < count; ++i)
        fprintf(stderr, "%s %s\n", i == 0 ? "  at" : "from", symbols != nullptr ? symbols[i] : "?");
    fflush(stderr);
    free(symbols);
}
