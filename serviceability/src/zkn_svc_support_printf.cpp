// The two-step printf engine: parse checks the format and keeps the
// arguments, render may then run as often as needed (for example once to
// learn the length and once into a buffer of that size).
#include <stdio.h>
#include <string.h>

#include "kv/zkn_svc_support.h"

namespace {

// True when every conversion of format is one the C library formats.
bool format_is_valid(const char* format) {
    for (const char* p = format; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        // position "n$"
        const char* q = p;
        while (*q >= '0' && *q <= '9') ++q;
        if (*q == '$' && q != p) p = q + 1;
        while (*p && strchr("-+ #0'I", *p)) ++p;
        if (*p == '*') {
            ++p;
            while (*p >= '0' && *p <= '9') ++p;
            if (*p == '$') ++p;
        }
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                ++p;
                while (*p >= '0' && *p <= '9') ++p;
                if (*p == '$') ++p;
            }
            while (*p >= '0' && *p <= '9') ++p;
        }
        while (*p && strchr("hlLqjzZt", *p)) ++p;
        if (!*p || !strchr("diouxXeEfFgGaAcsSCpnm", *p)) return false;
    }
    return true;
}

}  // namespace

extern "C" {

int zkn_vsnprintf_parse(zkn_vsnprintf_ctx_t* ctx, const nqe_cs_t* cs, const char* format,
                        va_list args) {
    (void)cs;  // the supported code sets keep '%' and the conversion letters as in ASCII
    if (!ctx || !format) return 1;
    ctx->have_args = 0;
    ctx->format = nullptr;
    if (!format_is_valid(format)) return 1;
    ctx->format = format;
    va_copy(ctx->args, args);
    ctx->have_args = 1;
    return 0;
}

int zkn_vsnprintf_render(zkn_vsnprintf_ctx_t* ctx, char* buffer, size_t size) {
    if (!ctx || !ctx->have_args) return -1;
    va_list copy;
    va_copy(copy, ctx->args);
    int n = vsnprintf(size ? buffer : nullptr, size, ctx->format, copy);
    va_end(copy);
    if (n < 0 && buffer && size) buffer[0] = '\0';
    return n;
}

void zkn_vsnprintf_done(zkn_vsnprintf_ctx_t* ctx) {
    if (ctx && ctx->have_args) {
        va_end(ctx->args);
        ctx->have_args = 0;
    }
}

}  // extern "C"
