// Printing of catalog messages in the local code page: the message text of
// the code is the printf format for the caller's inserts.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kv/kv_msg.h"
#include "kv/kv_printf.h"
#include "kv/kv_svc.h"
#include "msg_internal.h"

namespace {

using kv_msg_detail::NoCancel;

// Room of the string forms; longer results are cut to 4095 bytes.
constexpr size_t string_room = 4096;

int print_local(FILE* stream, bool with_program, unsigned long code, va_list ap) {
    NoCancel no_cancel;
    unsigned long st = 0;
    char* text = kv_msg_get_msg(code, &st);
    if (!text) return -1;
    if (with_program) fprintf(stream, "%s:  ", kv_svc_get_progname());
    va_list copy;
    va_copy(copy, ap);
    int n = vfprintf(stream, text, copy);
    va_end(copy);
    if (with_program) fputc('\n', stream);
    free(text);
    return n;
}

char* string_local(bool with_program, unsigned long code, va_list ap) {
    NoCancel no_cancel;
    unsigned long st = 0;
    char* text = kv_msg_get_msg(code, &st);
    if (!text) return nullptr;
    char* buffer = static_cast<char*>(malloc(string_room));
    if (!buffer) {
        free(text);
        return nullptr;
    }
    size_t used = 0;
    if (with_program) {
        int p = snprintf(buffer, string_room, "%s:  ", kv_svc_get_progname());
        used = p < 0 ? 0 : static_cast<size_t>(p) < string_room ? static_cast<size_t>(p) : string_room - 1;
    }
    va_list copy;
    va_copy(copy, ap);
    int n = nqe_vsprintf(buffer + used, string_room - used, text, copy);
    va_end(copy);
    free(text);
    if (n < 0) {
        free(buffer);
        return nullptr;
    }
    used += static_cast<size_t>(n);
    if (used > string_room - 1) used = string_room - 1;
    char* shrunk = static_cast<char*>(realloc(buffer, used + 1));
    return shrunk ? shrunk : buffer;
}

}  // namespace

extern "C" {

int kv_vfprintf(FILE* stream, unsigned long code, va_list ap) { return print_local(stream, false, code, ap); }
int kv_vprintf(unsigned long code, va_list ap) { return print_local(stdout, false, code, ap); }
char* kv_vsprintf(unsigned long code, va_list ap) { return string_local(false, code, ap); }
int kv_pgm_vfprintf(FILE* stream, unsigned long code, va_list ap) { return print_local(stream, true, code, ap); }
int kv_pgm_vprintf(unsigned long code, va_list ap) { return print_local(stdout, true, code, ap); }
char* kv_pgm_vsprintf(unsigned long code, va_list ap) { return string_local(true, code, ap); }

int kv_printf(unsigned long code, ...) {
    va_list ap;
    va_start(ap, code);
    int n = kv_vprintf(code, ap);
    va_end(ap);
    return n;
}

int kv_fprintf(FILE* stream, unsigned long code, ...) {
    va_list ap;
    va_start(ap, code);
    int n = kv_vfprintf(stream, code, ap);
    va_end(ap);
    return n;
}

char* kv_sprintf(unsigned long code, ...) {
    va_list ap;
    va_start(ap, code);
    char* s = kv_vsprintf(code, ap);
    va_end(ap);
    return s;
}

int kv_pgm_printf(unsigned long code, ...) {
    va_list ap;
    va_start(ap, code);
    int n = kv_pgm_vprintf(code, ap);
    va_end(ap);
    return n;
}

int kv_pgm_fprintf(FILE* stream, unsigned long code, ...) {
    va_list ap;
    va_start(ap, code);
    int n = kv_pgm_vfprintf(stream, code, ap);
    va_end(ap);
    return n;
}

char* kv_pgm_sprintf(unsigned long code, ...) {
    va_list ap;
    va_start(ap, code);
    char* s = kv_pgm_vsprintf(code, ap);
    va_end(ap);
    return s;
}

}  // extern "C"
