// Printing of catalog messages in the local code page: the message text of
// the code is the printf format for the caller's inserts. The entry points
// are in printf_entry_points.cpp.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kv/kv_msg.h"
#include "kv/kv_printf.h"
#include "kv/kv_svc.h"
#include "msg_internal.h"

namespace {

// Room of the string forms; longer results are cut to 4095 bytes.
constexpr size_t string_room = 4096;

}  // namespace

namespace kv_msg_detail {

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

}  // namespace kv_msg_detail
