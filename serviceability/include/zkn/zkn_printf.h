/* The library's own printf engine: positional arguments, 16-bit wide
 * characters and strings ("%C", "%S") converted into a chosen code set, a
 * fixed set of conversions, and the full length as the result (-1 when the
 * format is refused). Catalog texts are formats, so anything outside the
 * set (for example "%n" or "%zu") is refused rather than executed. */
#ifndef ZKN_PRINTF_H
#define ZKN_PRINTF_H

#include <stdarg.h>
#include <stddef.h>

#include "nqe/nqe.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ZKN_FMT_LOCAL 10

typedef struct zkn_fmt_item {
    const char* start; /* the '%' */
    const char* end;   /* after the conversion letter */
    char conversion;
    char length; /* 0, 'h', 'l' or 'L' (long long / long double) */
    unsigned short flags;
    int argno;     /* argument of the value (0: none) */
    int width;     /* -1: none */
    int width_arg; /* argument giving the width (0: none) */
    int precision; /* -1: none */
    int precision_arg;
} zkn_fmt_item_t;

typedef struct zkn_fmt_arg {
    int kind;
    union {
        long long i;
        unsigned long long u;
        const void* p;
        double d;
        long double ld;
    } v;
} zkn_fmt_arg_t;

/* The work area of one call; lives on the caller's stack. */
typedef struct zkn_vsnprintf_ctx {
    const nqe_cs_t* cs;
    const char* format;
    zkn_fmt_item_t items_local[ZKN_FMT_LOCAL];
    zkn_fmt_item_t* items;
    int n_items;
    int cap_items;
    zkn_fmt_arg_t args_local[ZKN_FMT_LOCAL];
    zkn_fmt_arg_t* args;
    int n_args;
} zkn_vsnprintf_ctx_t;

/* Parses the format and fetches the arguments; 0, or -1 when refused. */
int zkn_vsnprintf_parse(zkn_vsnprintf_ctx_t* ctx, const nqe_cs_t* cs, const char* format,
                        va_list args);
/* Renders into at most size - 1 bytes and a NUL; the full length or -1. */
int zkn_vsnprintf_render(zkn_vsnprintf_ctx_t* ctx, char* buffer, size_t size);
void zkn_vsnprintf_done(zkn_vsnprintf_ctx_t* ctx);

int zkn_snprintf(char* buffer, size_t size, const char* format, ...);
int zkn_vsnprintf(char* buffer, size_t size, const char* format, va_list args);
int zkn_asprintf(char** out, const char* format, ...);
int zkn_vasprintf(char** out, const char* format, va_list args);
int zkn_snprintf_lcp(char* buffer, size_t size, const char* format, ...);
int zkn_vsnprintf_lcp(char* buffer, size_t size, const char* format, va_list args);
int zkn_asprintf_lcp(char** out, const char* format, ...);
int zkn_vasprintf_lcp(char** out, const char* format, va_list args);
int zkn_snprintf_utf8(char* buffer, size_t size, const char* format, ...);
int zkn_vsnprintf_utf8(char* buffer, size_t size, const char* format, va_list args);
int zkn_asprintf_utf8(char** out, const char* format, ...);
int zkn_vasprintf_utf8(char** out, const char* format, va_list args);
int zkn_snprintf_cs(char* buffer, size_t size, const nqe_cs_t* cs, const char* format, ...);
int zkn_vsnprintf_cs(char* buffer, size_t size, const nqe_cs_t* cs, const char* format,
                     va_list args);
int zkn_asprintf_cs(char** out, const nqe_cs_t* cs, const char* format, ...);
int zkn_vasprintf_cs(char** out, const nqe_cs_t* cs, const char* format, va_list args);
void zkn_asprintf_free(char* text);

#ifdef __cplusplus
}
#endif
#endif
