// The four families of formatting entry points over the engine; they differ
// in the code set of "%C" and "%S" and in where the text goes.
#include <stdlib.h>

#include "kv/zkn_svc_support.h"
#include "zkn/zkn_printf.h"

namespace {

// Returns the length of the whole text without its NUL, even when it did not fit: "hello" with
// size 4 returns 5 and leaves "hel". A result of size or more therefore means the text was cut,
// and a negative one is an error.
int format_into(char* buffer, size_t size, const nqe_cs_t* cs, const char* format, va_list args) {
    zkn_vsnprintf_ctx_t ctx;
    if (zkn_vsnprintf_parse(&ctx, cs, format, args) != 0) {
        // Parsing fails before anything is rendered, so the buffer is emptied here rather than
        // left with its old content. The context holds no argument copy then and needs no done
        // call.
        if (buffer != nullptr && size > 0) buffer[0] = '\0';
        return -1;
    }
    int n = zkn_vsnprintf_render(&ctx, buffer, size);
    zkn_vsnprintf_done(&ctx);
    return n;
}

// Formats twice, once to measure and once into memory of exactly that size. On success the caller
// owns *out; on failure the result is -1 and *out is null, provided out itself is not null.
int allocate_into(char** out, const nqe_cs_t* cs, const char* format, va_list args) {
    if (out == nullptr) return -1;
    *out = nullptr;
    zkn_vsnprintf_ctx_t ctx;
    if (zkn_vsnprintf_parse(&ctx, cs, format, args) != 0) return -1;
    // Size 0 makes this pass count only. Render works on its own copy of the arguments, so the
    // second pass starts from the first one again.
    int n = zkn_vsnprintf_render(&ctx, nullptr, 0);
    char* text = n >= 0 ? static_cast<char*>(malloc(static_cast<size_t>(n) + 1)) : nullptr;
    // For "%d" with 42 the first pass gives 2, three bytes are allocated, and the second pass must
    // give 2 as well. A different count, as when a string argument changed in between, discards
    // the text.
    if (text != nullptr && zkn_vsnprintf_render(&ctx, text, static_cast<size_t>(n) + 1) == n) {
        *out = text;
    } else {
        // Also reached with a null text after a failed count or allocation, where free does
        // nothing.
        free(text);
        n = -1;
    }
    zkn_vsnprintf_done(&ctx);
    return n;
}

}  // namespace

extern "C" {

// The variadic function forwards to its va_list twin, so the code set expression stands in one
// place and is evaluated on each call.
#define ZKN_FIXED(name, vname, cs_expr)                                            \
    int vname(char* buffer, size_t size, const char* format, va_list args) {       \
        return format_into(buffer, size, cs_expr, format, args);                   \
    }                                                                              \
    int name(char* buffer, size_t size, const char* format, ...) {                 \
        va_list args;                                                              \
        va_start(args, format);                                                    \
        int n = vname(buffer, size, format, args);                                 \
        va_end(args);                                                              \
        return n;                                                                  \
    }
#define ZKN_ALLOCATING(name, vname, cs_expr)                  \
    int vname(char** out, const char* format, va_list args) { \
        return allocate_into(out, cs_expr, format, args);     \
    }                                                         \
    int name(char** out, const char* format, ...) {           \
        va_list args;                                         \
        va_start(args, format);                               \
        int n = vname(out, format, args);                     \
        va_end(args);                                         \
        return n;                                             \
    }

ZKN_FIXED(zkn_snprintf, zkn_vsnprintf, nullptr)
ZKN_FIXED(zkn_snprintf_lcp, zkn_vsnprintf_lcp, zknsvc_get_local_code_page())
ZKN_FIXED(zkn_snprintf_utf8, zkn_vsnprintf_utf8, zknsvc_get_utf8_code_page())
ZKN_ALLOCATING(zkn_asprintf, zkn_vasprintf, nullptr)
ZKN_ALLOCATING(zkn_asprintf_lcp, zkn_vasprintf_lcp, zknsvc_get_local_code_page())
ZKN_ALLOCATING(zkn_asprintf_utf8, zkn_vasprintf_utf8, zknsvc_get_utf8_code_page())

int zkn_vsnprintf_cs(char* buffer, size_t size, const nqe_cs_t* cs, const char* format, va_list args) {
    return format_into(buffer, size, cs, format, args);
}

int zkn_snprintf_cs(char* buffer, size_t size, const nqe_cs_t* cs, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = format_into(buffer, size, cs, format, args);
    va_end(args);
    return n;
}

int zkn_vasprintf_cs(char** out, const nqe_cs_t* cs, const char* format, va_list args) {
    return allocate_into(out, cs, format, args);
}

int zkn_asprintf_cs(char** out, const nqe_cs_t* cs, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = allocate_into(out, cs, format, args);
    va_end(args);
    return n;
}

// Releases text from the allocating functions with the free that matches their malloc; null is
// accepted.
void zkn_asprintf_free(char* text) { free(text); }

}  // extern "C"
