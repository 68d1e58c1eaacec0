// printf into a bounded buffer.
#include <stdarg.h>
#include <stdio.h>

#include "nqe/nqe.h"

extern "C" {

int nqe_vsprintf(char* buf, size_t size, const char* fmt, va_list ap) {
    if (!fmt) return -1;
    va_list copy;
    va_copy(copy, ap);
    // Working on a copy leaves ap usable by the caller. A result of size or more means the text
    // was cut.
    int n = vsnprintf(size ? buf : nullptr, size, fmt, copy);
    va_end(copy);
    if (n < 0 && buf && size) buf[0] = '\0';
    return n;
}

}  // extern "C"
