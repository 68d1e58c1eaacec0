/*
 * Formats printf-style text into an allocated buffer that the caller returns through
 * zasprintf_free_7_0_0; a null format or a failed formatting gives nullptr.
 */
#include "zfc/ZFormat.h"

#include <cstdio>
#include <cstdlib>

char* zvasprintf_7_0_0(const char* format, va_list args) {
    if (format == nullptr) return nullptr;
    char* text = nullptr;
    return vasprintf(&text, format, args) < 0 ? nullptr : text;
}

char* zasprintf_7_0_0(const char* format, ...) {
    va_list args;
    va_start(args, format);
    char* text = zvasprintf_7_0_0(format, args);
    va_end(args);
    return text;
}

void zasprintf_free_7_0_0(char* text) { std::free(text); }
