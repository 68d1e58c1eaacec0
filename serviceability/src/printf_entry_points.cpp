// The message-printing entry points, defined once for both families: the
// local code page ones (kv_printf ...) and the UTF-8 ones (kv_printf_utf8
// ...), each as console, stream and string forms, with and without the
// program name in front.
#include <stdarg.h>
#include <stdio.h>

#include "kv/kv_printf.h"
#include "msg_internal.h"

#define KV_PRINTF_ENTRY_POINTS(SUFFIX, PRINT, STRING)                                                               \
    int kv_vfprintf##SUFFIX(FILE* stream, unsigned long code, va_list ap) { return PRINT(stream, false, code, ap); }  \
    int kv_vprintf##SUFFIX(unsigned long code, va_list ap) { return PRINT(stdout, false, code, ap); }               \
    char* kv_vsprintf##SUFFIX(unsigned long code, va_list ap) { return STRING(false, code, ap); }                   \
    int kv_pgm_vfprintf##SUFFIX(FILE* stream, unsigned long code, va_list ap) { return PRINT(stream, true, code, ap); } \
    int kv_pgm_vprintf##SUFFIX(unsigned long code, va_list ap) { return PRINT(stdout, true, code, ap); }            \
    char* kv_pgm_vsprintf##SUFFIX(unsigned long code, va_list ap) { return STRING(true, code, ap); }                 \
    int kv_printf##SUFFIX(unsigned long code, ...) {                                                                \
        va_list ap;                                                                                                 \
        va_start(ap, code);                                                                                         \
        const int n = PRINT(stdout, false, code, ap);                                                               \
        va_end(ap);                                                                                                 \
        return n;                                                                                                   \
    }                                                                                                               \
    int kv_fprintf##SUFFIX(FILE* stream, unsigned long code, ...) {                                                 \
        va_list ap;                                                                                                 \
        va_start(ap, code);                                                                                         \
        const int n = PRINT(stream, false, code, ap);                                                               \
        va_end(ap);                                                                                                 \
        return n;                                                                                                   \
    }                                                                                                               \
    char* kv_sprintf##SUFFIX(unsigned long code, ...) {                                                             \
        va_list ap;                                                                                                 \
        va_start(ap, code);                                                                                         \
        char* const s = STRING(false, code, ap);                                                                    \
        va_end(ap);                                                                                                 \
        return s;                                                                                                   \
    }                                                                                                               \
    int kv_pgm_printf##SUFFIX(unsigned long code, ...) {                                                            \
        va_list ap;                                                                                                 \
        va_start(ap, code);                                                                                         \
        const int n = PRINT(stdout, true, code, ap);                                                                \
        va_end(ap);                                                                                                 \
        return n;                                                                                                   \
    }                                                                                                               \
    int kv_pgm_fprintf##SUFFIX(FILE* stream, unsigned long code, ...) {                                             \
        va_list ap;                                                                                                 \
        va_start(ap, code);                                                                                         \
        const int n = PRINT(stream, true, code, ap);                                                                \
        va_end(ap);                                                                                                 \
        return n;                                                                                                   \
    }                                                                                                               \
    char* kv_pgm_sprintf##SUFFIX(unsigned long code, ...) {                                                         \
        va_list ap;                                                                                                 \
        va_start(ap, code);                                                                                         \
        char* const s = STRING(true, code, ap);                                                                     \
        va_end(ap);                                                                                                 \
        return s;                                                                                                   \
    }

extern "C" {

KV_PRINTF_ENTRY_POINTS(, kv_msg_detail::print_local, kv_msg_detail::string_local)
KV_PRINTF_ENTRY_POINTS(_utf8, kv_msg_detail::print_utf8, kv_msg_detail::string_utf8)

}  // extern "C"
