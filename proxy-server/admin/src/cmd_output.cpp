/*
 * Appends message texts, plain or formatted with arguments, to a command's output buffer.
 * Everything goes through append, which does nothing for a null buffer, so output can be dropped
 * by passing none.
 */
#include "admin/cmd_output.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "webcore/webmsg.h"

namespace {

void append(expbuf_s_t* buffer, const char* text, size_t length) {
    if (buffer == nullptr || text == nullptr) return;
    expbuf_append(buffer, text, length);
}

void appendFormatted(unsigned long code, const char* locale, expbuf_s_t* buffer, va_list args) {
    char* text = webmsg_oslocale_vsprintf(locale, code, args);
    // When no text comes back nothing is appended; otherwise the text belongs to this function and
    // is freed after the append.
    if (text != nullptr) {
        append(buffer, text, std::strlen(text));
        std::free(text);
    }
}

}  // namespace

void add_output_string(const char* text, const char*, expbuf_s_t* buffer) {
    // The null check in append would come too late, since strlen must not be given null.
    if (text != nullptr) append(buffer, text, std::strlen(text));
}

void add_output(unsigned long code, const char* locale, expbuf_s_t* buffer, ...) {
    va_list args;
    va_start(args, buffer);
    appendFormatted(code, locale, buffer, args);
    va_end(args);
}

void add_output_code(unsigned long code, const char* locale, expbuf_s_t* buffer) {
    // Takes no arguments to fill in, and the text is not freed here, unlike formatted text.
    const char* text = webmsg_get_msg_oslocale(locale, code);
    if (text != nullptr) append(buffer, text, std::strlen(text));
}

void add_output_line(unsigned long code, const char* locale, expbuf_s_t* buffer, ...) {
    va_list args;
    va_start(args, buffer);
    appendFormatted(code, locale, buffer, args);
    va_end(args);
    // Added even when no message text was found, which leaves an empty line.
    add_output_newline(buffer);
}

void add_output_newline(expbuf_s_t* buffer) { append(buffer, "\n", 1); }

// status is itself a message code; its text goes on a second line below the heading.
void display_cmd_failure(unsigned long heading, unsigned long status, const char* locale, expbuf_s_t* buffer) {
    add_output_code(heading, locale, buffer);
    add_output_newline(buffer);
    add_output_code(status, locale, buffer);
    add_output_newline(buffer);
}
