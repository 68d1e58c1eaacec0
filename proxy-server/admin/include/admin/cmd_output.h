// How commands write their answer text into the task's buffer: catalog
// messages in the administrator's locale, fixed strings and data.
#ifndef KX_ADMIN_CMD_OUTPUT_H
#define KX_ADMIN_CMD_OUTPUT_H

#include <string>

#include "dvweb/expbuf.h"

// Appends the text (nothing for null).
void add_output_string(const char* text, const char* locale, expbuf_s_t* buffer);
inline void add_output_string(const std::string& text, const char* locale, expbuf_s_t* buffer) {
    add_output_string(text.c_str(), locale, buffer);
}
// The catalog message formatted with printf-style inserts.
void add_output(unsigned long code, const char* locale, expbuf_s_t* buffer, ...);
// The catalog text without inserts.
void add_output_code(unsigned long code, const char* locale, expbuf_s_t* buffer);
// The same followed by a newline: the messages of the answers are
// newline-terminated lines.
void add_output_line(unsigned long code, const char* locale, expbuf_s_t* buffer, ...);
void add_output_newline(expbuf_s_t* buffer);
// A heading message, a newline, the status's catalog text and a newline.
void display_cmd_failure(unsigned long heading, unsigned long status, const char* locale, expbuf_s_t* buffer);

#endif
