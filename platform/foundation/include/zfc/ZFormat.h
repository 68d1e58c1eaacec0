// The foundation's allocating formatter: a printf-style text in a new
// buffer, released with zasprintf_free_7_0_0.
#ifndef ZFC_ZFORMAT_H
#define ZFC_ZFORMAT_H

#include <cstdarg>

// The formatted text, or NULL when the format fails or memory runs out.
char* zvasprintf_7_0_0(const char* format, va_list args);
char* zasprintf_7_0_0(const char* format, ...) __attribute__((format(printf, 1, 2)));
void zasprintf_free_7_0_0(char* text);

#endif
